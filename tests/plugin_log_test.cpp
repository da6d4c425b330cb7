// The diagnostic log through the exported entries, as a user turns it on: the setting in the
// player's INI, a damaged film and a karaoke title played, sought and closed; what the log then
// holds, where it is, and that it stays within its bound. Off, nothing is written.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "memory_picture.h"
#include "plugin_fixture.h"
#include "support/cdg_writer.h"
#include "support/fixtures.h"

namespace {

using host::Playback;

// Beside the INI, in the player's folder: the current directory here.
const char kLog[] = "xmp-corvane.log";

std::string LogText() {
  std::ifstream in(kLog, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool LogExists() {
  std::FILE* file = std::fopen(kLog, "rb");
  if (file) std::fclose(file);
  return file != nullptr;
}

class PluginLog : public ::testing::Test {
 protected:
  void SetUp() override {
    std::remove(kLog);
    std::remove("xmplay.ini");
  }
  void TearDown() override {
    p.close_file();
    // The next open reads the setting again and stops the log.
    std::remove("xmplay.ini");
    ASSERT_EQ(p.open_file(FixturePath("stereo.mp3").c_str(), 0), 2u);
    p.close_file();
    std::remove(kLog);
  }
  void PlaySeekAndClose(const std::string& file) {
    Playback playback(p);
    ASSERT_TRUE(playback.Open(file));
    MemoryPicture picture;
    std::string error;
    ASSERT_TRUE(picture.Create(160, 90, &error)) << error;
    std::vector<float> some(playback.format().sample_rate * playback.format().channels / 4);
    for (int i = 0; i < 4; ++i) {
      playback.Process(some.data(), static_cast<std::uint32_t>(some.size()));
      p.vis_render_dc(picture.dc(), 160, 90, 0);
    }
    playback.Seek(1000);
    playback.Process(some.data(), static_cast<std::uint32_t>(some.size()));
    playback.Seek(0);
    playback.ProcessToEnd(4096);
    p.close_file();
  }
  const host::PluginTable& p = Plugin();
};

TEST_F(PluginLog, OffByDefaultNothingIsWritten) {
  PlaySeekAndClose(FixturePath("nolength.mkv"));
  WriteTextFile("xmplay.ini", "[XMPlay]\r\nWriteLog=0\r\n");
  PlaySeekAndClose(FixturePath("seek-stamp.flv"));
  EXPECT_FALSE(LogExists());
}

TEST_F(PluginLog, ADamagedFilmAndAKaraokeTitleLeaveTheirDecisionsInTheLog) {
  WriteTextFile("xmplay.ini", "[XMPlay]\r\nWriteLog=1\r\n");
  PlaySeekAndClose(FixturePath("nolength.mkv"));
  PlaySeekAndClose(FixturePath("seek-stamp.flv"));
  ASSERT_TRUE(CdgWriter().Add("colours 0 0xF00 0x0F0; memory 1; skip 600").WriteFile("Logged.cdg"));
  ASSERT_TRUE(WriteBinaryFile("Logged.mp3", ReadWholeFile(FixturePath("stereo.mp3"))));
  PlaySeekAndClose("Logged.cdg");
  const std::string text = LogText();
  std::printf("%s", text.c_str());
  for (const char* expected : {
           "log started",
           "nolength.mkv: matroska,webm, 1 streams; audio stream 0",
           "timeline: the timestamps' scale repaired from 1/1000000000 to 1/1000",
           "seek to 1.000 s: moved by the default stream",
           "seek to 0.000 s: moved to the start, opening the file again",
           "seek to 0.000 s: at 0.000000 s",
           "timeline: the first audio stamp is 2097.152 s off the second's",
           "video: stream 0, h264",
           "open Logged.cdg: its sound is Logged.mp3",
           "close",
       }) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  // The sample path notes nothing when all goes well: a line per decision, not per request.
  EXPECT_LT(text.size(), 16u * 1024);
  std::remove("Logged.cdg");
  std::remove("Logged.mp3");
}

TEST_F(PluginLog, ALogAlreadyFullKeepsItsNewestPartWithinTheBound) {
  // A log left by a long session, at its bound: the next lines drop its older half.
  std::string old;
  while (old.size() < 256 * 1024 - 40) old += "[    1.000] an old line of an earlier session\n";
  WriteTextFile(kLog, old);
  WriteTextFile("xmplay.ini", "[XMPlay]\r\nWriteLog=1\r\n");
  PlaySeekAndClose(FixturePath("nolength.mkv"));
  const std::string text = LogText();
  EXPECT_LE(text.size(), 256u * 1024);
  EXPECT_LT(text.size(), old.size());
  EXPECT_EQ(text.compare(0, 11, "[    1.000]"), 0);
  EXPECT_NE(text.find("timeline: the timestamps' scale repaired"), std::string::npos);
}

}  // namespace
