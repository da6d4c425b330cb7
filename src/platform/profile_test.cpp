// The private-profile functions as the plugin uses them. The same cases run against the real
// Win32 functions (under Wine) and against the native stand-in, which keeps the two alike.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "support/fixtures.h"

namespace {

// Runs the profile calls against a real file in the current directory, removed before and after
// each case so that none sees another's leftovers. Cases seed the file with exact text or through
// the write call, then check it through the two getters.
constexpr char kFile[] = ".\\profile_test.ini";
// The same file as kFile, spelled for the standard C calls and the fixture helpers, which don't go
// through the profile functions.
constexpr char kUnixName[] = "profile_test.ini";

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override { std::remove(kUnixName); }
  void TearDown() override { std::remove(kUnixName); }

  static std::string Text(const char* section, const char* key) {
    char out[64] = {};
    GetPrivateProfileStringA(section, key, "(default)", out, sizeof out, kFile);
    return out;
  }
};

TEST_F(ProfileTest, AMissingFileOrKeyGivesTheDefault) {
  EXPECT_EQ(GetPrivateProfileIntA("XMPlay", "DefaultAudioStream", 42, kFile), 42u);
  EXPECT_EQ(Text("XMPlay", "DefaultAudioStream"), "(default)");
  // The key now exists, but under another section, so the default must still come back.
  WriteTextFile(kUnixName, "[XMPlay]\r\nOther=1\r\n[Else]\r\nDefaultAudioStream=9\r\n");
  EXPECT_EQ(GetPrivateProfileIntA("XMPlay", "DefaultAudioStream", 42, kFile), 42u);
}

TEST_F(ProfileTest, WritingCreatesTheFileAndSectionAndReplacesTheKey) {
  ASSERT_TRUE(WritePrivateProfileStringA("XMPlay", "DefaultAudioStream", "3", kFile));
  EXPECT_EQ(GetPrivateProfileIntA("XMPlay", "DefaultAudioStream", 0, kFile), 3u);
  // A second key, to show that replacing the first leaves its neighbour alone.
  ASSERT_TRUE(WritePrivateProfileStringA("XMPlay", "Other", "x", kFile));
  ASSERT_TRUE(WritePrivateProfileStringA("XMPlay", "DefaultAudioStream", "5", kFile));
  EXPECT_EQ(GetPrivateProfileIntA("XMPlay", "DefaultAudioStream", 0, kFile), 5u);
  EXPECT_EQ(Text("XMPlay", "Other"), "x");
  // One key of that name, in one section of that name.
  const std::vector<std::uint8_t> bytes = ReadWholeFile(kUnixName);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.find("[XMPlay]"), text.rfind("[XMPlay]"));
  // The search for "=5" and the reverse search for any value must land on the same spot, so a
  // leftover "=3" line after it would fail.
  EXPECT_EQ(text.find("DefaultAudioStream=5"), text.rfind("DefaultAudioStream="));
}

TEST_F(ProfileTest, NamesAreMatchedWithoutCase) {
  WriteTextFile(kUnixName, "[xmplay]\r\ndefaultaudiostream=4\r\n");
  EXPECT_EQ(GetPrivateProfileIntA("XMPlay", "DefaultAudioStream", 0, kFile), 4u);
  // Had this added a second key instead of replacing the first, the read below could still find 4.
  ASSERT_TRUE(WritePrivateProfileStringA("XMPLAY", "DEFAULTAUDIOSTREAM", "6", kFile));
  EXPECT_EQ(GetPrivateProfileIntA("XMPlay", "DefaultAudioStream", 0, kFile), 6u);
}

TEST_F(ProfileTest, ANullValueRemovesTheKey) {
  ASSERT_TRUE(WritePrivateProfileStringA("XMPlay", "DefaultAudioStream", "3", kFile));
  ASSERT_TRUE(WritePrivateProfileStringA("XMPlay", "DefaultAudioStream", nullptr, kFile));
  EXPECT_EQ(GetPrivateProfileIntA("XMPlay", "DefaultAudioStream", 8, kFile), 8u);
}

TEST_F(ProfileTest, IntegersAreReadAsTheirLeadingDecimalDigits) {
  // "abc" expects 0 rather than the default 99, because the key is present. "-2" expects the
  // wrapped unsigned value 4294967294, and " 9 " shows that surrounding blanks are ignored.
  struct {
    const char* text;
    UINT value;
  } cases[] = {
      {"7", 7},     {"007", 7},     {"12abc", 12}, {"abc", 0},     {" 9 ", 9},
      {"-2", static_cast<UINT>(-2)}, {"0", 0},     {"2147483647", 2147483647u},
  };
  for (const auto& c : cases) {
    WriteTextFile(kUnixName, std::string("[XMPlay]\r\nDefaultAudioStream=") + c.text + "\r\n");
    EXPECT_EQ(GetPrivateProfileIntA("XMPlay", "DefaultAudioStream", 99, kFile), c.value) << '"' << c.text << '"';
  }
}

}  // namespace
