// The diagnostic log as a user's file: nothing while off, FFmpeg's warnings and errors and the
// plugin's notes while on, and never more than its bound, the newest lines kept.
#include "pipeline/diagnostic_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// A relative path, so the file lies in the directory the test runs in.
const char kPath[] = "diagnostic-log-test.log";

// Gives an empty string when the file is missing. Binary mode keeps the byte count comparable with
// the log's bound.
std::string Contents() {
  std::ifstream in(kPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The log is process-wide, so each test stops it and removes the file both before and after: lines
// are appended, and a file left over would add its own to the next test.
class DiagnosticLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DiagnosticLog::Stop();
    std::remove(kPath);
  }
  void TearDown() override {
    DiagnosticLog::Stop();
    std::remove(kPath);
  }
};

// The fixture's Stop has already set FFmpeg's level to quiet, though no log was running.
TEST_F(DiagnosticLogTest, OffWritesNothingAndSilencesFfmpeg) {
  DiagnosticLog::Note("seek to %d", 5);
  av_log(nullptr, AV_LOG_ERROR, "an error nobody asked for\n");
  std::FILE* file = std::fopen(kPath, "rb");
  EXPECT_EQ(file, nullptr);
  if (file) std::fclose(file);
  EXPECT_EQ(av_log_get_level(), AV_LOG_QUIET);
}

TEST_F(DiagnosticLogTest, OnHoldsTheNotesAndFfmpegsWarningsAndErrorsOnly) {
  ASSERT_TRUE(DiagnosticLog::Start(kPath));
  EXPECT_TRUE(DiagnosticLog::Start(kPath));  // the same file again changes nothing
  DiagnosticLog::Note("seek to %.3f s", 1.5);
  av_log(nullptr, AV_LOG_ERROR, "damaged chunk at %d\n", 42);
  av_log(nullptr, AV_LOG_WARNING, "odd timestamp\n");
  av_log(nullptr, AV_LOG_INFO, "stream info\n");
  DiagnosticLog::Stop();
  DiagnosticLog::Note("after the stop");
  const std::string text = Contents();
  // The bracket closes the time stamp, whose digits vary from run to run.
  EXPECT_NE(text.find("] seek to 1.500 s\n"), std::string::npos) << text;
  EXPECT_NE(text.find("damaged chunk at 42\n"), std::string::npos) << text;
  EXPECT_NE(text.find("odd timestamp\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("stream info"), std::string::npos) << text;
  EXPECT_EQ(text.find("after the stop"), std::string::npos) << text;
  EXPECT_EQ(av_log_get_level(), AV_LOG_QUIET);
}

TEST_F(DiagnosticLogTest, ALongSessionKeepsTheNewestLinesWithinTheBound) {
  ASSERT_TRUE(DiagnosticLog::Start(kPath));
  // Each line takes 42 bytes: a stamp of 12, a text of 29 and the line break. That makes 840000
  // bytes against a bound of 262144.
  const int lines = 20000;  // about three times the bound
  for (int i = 0; i < lines; ++i) DiagnosticLog::Note("line %06d of a long session", i);
  DiagnosticLog::Stop();
  const std::string text = Contents();
  EXPECT_LE(text.size(), DiagnosticLog::kMostBytes);
  // A drop leaves a little under half the bound, so a third is a floor that holds even when the
  // last drop came just before the end.
  EXPECT_GE(text.size(), DiagnosticLog::kMostBytes / 3);
  EXPECT_EQ(text.find("line 000000 "), std::string::npos);
  EXPECT_NE(text.find("line 019999 "), std::string::npos);
  // Whole lines only: the kept part starts at a line's start.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text[0], '[');
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(DiagnosticLogTest, AFileThatCannotBeOpenedLeavesTheLogOff) {
  // The missing folder makes the open fail; the null and empty paths below are refused before any
  // open.
  EXPECT_FALSE(DiagnosticLog::Start("no-such-folder/at-all/x.log"));
  EXPECT_FALSE(DiagnosticLog::on());
  EXPECT_FALSE(DiagnosticLog::Start(nullptr));
  EXPECT_FALSE(DiagnosticLog::Start(""));
}

}  // namespace
