// Registration through the module's one export, loaded by file as the player loads it (a real
// LoadLibrary in the Win32 build).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin_fixture.h"

namespace {

using host::HostCall;
using host::PluginHost;
using host::Word;

const Word* Words(const host::PluginTable* table) { return reinterpret_cast<const Word*>(table); }

std::vector<std::string> Split(const std::string& s, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = s.find(separator, start)) != std::string::npos; start = at + 1)
    parts.push_back(s.substr(start, at - start));
  parts.push_back(s.substr(start));
  return parts;
}

TEST(Registration, OtherInterfaceVersionsGetNothingAndCauseNoCall) {
  PluginHost& plugin = LoadedPlugin();
  for (std::uint32_t version : {0u, 2u, 4u, 0xFFFFFFFFu}) {
    PluginHost::ClearCalls();
    EXPECT_EQ(plugin.Register(version), nullptr) << version;
    EXPECT_TRUE(PluginHost::Calls().empty()) << version;
  }
}

TEST(Registration, VersionThreeFetchesTheTablesInOrderThenNotifiesOnce) {
  PluginHost& plugin = LoadedPlugin();
  const host::PluginTable* first = nullptr;
  for (int round = 0; round < 2; ++round) {  // a second registration repeats the steps
    PluginHost::ClearCalls();
    const host::PluginTable* table = plugin.Register(3);
    ASSERT_NE(table, nullptr);
    if (round == 0) first = table;
    EXPECT_EQ(table, first);
    const std::vector<HostCall> calls = PluginHost::Calls();
    ASSERT_EQ(calls.size(), 6u);
    const std::uint32_t numbers[] = {11, 0, 2, 3, 4};
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(calls[i].kind, HostCall::kTable);
      EXPECT_EQ(calls[i].table, numbers[i]);
    }
    EXPECT_EQ(calls[5].kind, HostCall::kLoaded);
  }
}

TEST(Registration, TheTablesFixedWordsAndTexts) {
  const host::PluginTable* table = LoadedPlugin().Register(3);
  ASSERT_NE(table, nullptr);
  const Word* words = Words(table);
  EXPECT_EQ(words[0], 4u);
  // Read through the raw words, so that the slot positions are checked, not the host's struct.
  EXPECT_STREQ(reinterpret_cast<const char*>(words[1]), "Corvane Supported Files");
  EXPECT_EQ(reinterpret_cast<const char*>(words[2]), table->extensions);
  EXPECT_STREQ(reinterpret_cast<const char*>(words[24]), "Video Display");
  for (int slot : {9, 17, 19, 20, 21, 23, 31, 32, 33}) EXPECT_EQ(words[slot], 0u) << slot;
  for (int slot : {3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 18, 22, 25, 26, 27, 28, 29, 30})
    EXPECT_NE(words[slot], 0u) << slot;

  // The description ends at the first zero byte; the extensions follow up to the second.
  const char* description = table->extensions;
  EXPECT_STREQ(description, "VUZUV");
  const std::string list = description + std::strlen(description) + 1;
  const std::vector<std::string> expected = {
      "avi", "mp4", "mkv", "m2ts", "ts",  "flv", "mpg",  "mpeg", "mka", "mp3", "wma", "flac", "aac",
      "wav", "3gp", "mks", "m2p",  "ps",  "ogg", "rmvb", "vob",  "mov", "amr", "m4a", "wmv",  "dts",
      "webm", "m4v", "ogv", "mts"};
  EXPECT_EQ(Split(list, '/'), expected);
}

TEST(Registration, EntriesWithFixedResults) {
  const host::PluginTable& p = Plugin();
  PluginHost::ClearCalls();
  EXPECT_EQ(p.entry_11(7), 1u);
  EXPECT_EQ(p.entry_16(), 0.001);
  EXPECT_EQ(p.entry_22(), 0u);
  EXPECT_EQ(p.entry_25(7), 1u);
  EXPECT_EQ(p.entry_28(1, 2, 3, 4), 1u);
  p.entry_14(7);
  p.entry_27(1, 2);
  p.entry_30(1, 2);
  EXPECT_EQ(p.vis_render_dc(nullptr, 64, 48, 0), 0u);  // nothing to draw: no file, no CD+G
  EXPECT_TRUE(PluginHost::Calls().empty());
}

#if defined(_WIN32) && defined(__i386__)
// Calls `entry` with `words` zero words on the stack and returns the bytes the entry removed
// from it: a standard-call routine removes exactly its own arguments. `x87` pops a
// floating-point result.
extern "C" int CalleeRemoved(const void* entry, int words, int x87);
asm(R"(
  .text
  .globl _CalleeRemoved
_CalleeRemoved:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  movl 12(%ebp), %ecx
1:
  testl %ecx, %ecx
  jz 2f
  pushl $0
  decl %ecx
  jmp 1b
2:
  movl %esp, %ebx
  call *8(%ebp)
  cmpl $0, 16(%ebp)
  je 3f
  fstp %st(0)
3:
  movl %esp, %eax
  subl %ebx, %eax
  leal -4(%ebp), %esp
  popl %ebx
  popl %ebp
  ret
)");

TEST(Registration, EachEntryRemovesItsArgumentWords) {
  const Word* words = Words(&Plugin());
  // With zero words every entry has nothing to work on; the dialogs (3, 4) would open windows.
  struct Slot {
    int slot, words;
    bool x87;
  };
  const Slot slots[] = {{5, 2, false},  {6, 4, false},  {7, 2, false},  {8, 0, false},
                        {10, 1, false}, {11, 1, false}, {12, 2, false}, {13, 1, false},
                        {14, 1, false}, {15, 1, true},  {16, 0, true},  {18, 2, false},
                        {22, 0, false}, {25, 1, false}, {26, 0, false}, {27, 2, false},
                        {28, 4, false}, {29, 4, false}, {30, 2, false}};
  for (const Slot& s : slots) {
    EXPECT_EQ(CalleeRemoved(reinterpret_cast<const void*>(words[s.slot]), s.words, s.x87),
              4 * s.words)
        << "slot " << s.slot;
  }
}
#endif

}  // namespace
