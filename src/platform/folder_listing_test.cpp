// Listing a folder as the plugin does. The same cases run against the real Win32 functions
// (under Wine) and against the native stand-in, which keeps the two alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/platform.h"
#include "support/fixtures.h"

namespace {

// Builds a small folder on disk once for the suite, then lists it with different patterns and
// compares the result with an exact map of names to folder flags. Each case goes through List,
// which runs a whole search from first entry to close. The path is relative, so the tests create
// and delete "listing" in the current directory.
const std::string kDir = "listing";

// Each name the pattern lists, with whether it is a folder; absent when nothing matched.
std::map<std::string, bool> List(const std::string& pattern, bool* matched) {
  std::map<std::string, bool> entries;
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA(pattern.c_str(), &entry);
  *matched = find != INVALID_HANDLE_VALUE;
  // Nothing was opened on this path, so there is no handle to close.
  if (!*matched) return entries;
  // The first call has already filled entry, so it is stored before asking for the next.
  do {
    // Keying by name discards the listing order, which is unspecified, but also merges a name
    // reported twice.
    entries[entry.cFileName] = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  } while (FindNextFileA(find, &entry));
  EXPECT_FALSE(FindNextFileA(find, &entry)) << "the end stays the end";
  EXPECT_TRUE(FindClose(find));
  return entries;
}

class FolderListingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leftovers from an interrupted run would break the exact comparisons.
    std::filesystem::remove_all(kDir);
    // A folder with a file-like name shows that "*.MP3" picks up folders too.
    std::filesystem::create_directories(kDir + "/inner.mp3");
    for (const char* name : {"song.mp3", "Notes.TXT", "b.txt"}) ASSERT_TRUE(WriteBinaryFile(kDir + "/" + name, {}));
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(kDir); }
};

TEST_F(FolderListingTest, AStarListsEveryEntryAndMarksFolders) {
  const std::map<std::string, bool> all = {{".", true},          {"..", true},       {"inner.mp3", true},
                                           {"song.mp3", false}, {"Notes.TXT", false}, {"b.txt", false}};
  for (const std::string& pattern : {kDir + "\\*", kDir + "/*"}) {
    SCOPED_TRACE(pattern);
    bool matched = false;
    EXPECT_EQ(List(pattern, &matched), all);
    EXPECT_TRUE(matched);
  }
}

TEST_F(FolderListingTest, NamesMatchInAnyLetterCase) {
  struct {
    const char* pattern;
    std::map<std::string, bool> listed;
  } cases[] = {
      {"SONG.MP3", {{"song.mp3", false}}},
      {"*.txt", {{"Notes.TXT", false}, {"b.txt", false}}},
      {"?OTES.txt", {{"Notes.TXT", false}}},
      {"*.MP3", {{"song.mp3", false}, {"inner.mp3", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    bool matched = false;
    EXPECT_EQ(List(kDir + "\\" + c.pattern, &matched), c.listed);
    EXPECT_TRUE(matched);
  }
}

TEST_F(FolderListingTest, NothingToListIsAnInvalidHandle) {
  // In turn: a wildcard without a match, a mere prefix of song.mp3, and a folder that does not
  // exist.
  for (const std::string& pattern : {kDir + "\\nothing*", kDir + "\\song.mp", std::string("missing\\*")}) {
    SCOPED_TRACE(pattern);
    // Starts as true so that only List can make it false.
    bool matched = true;
    EXPECT_TRUE(List(pattern, &matched).empty());
    EXPECT_FALSE(matched);
  }
}

}  // namespace
