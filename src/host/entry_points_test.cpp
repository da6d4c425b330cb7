// The entries' use of the current CD+G decoder, seen from inside the module: a title opened
// for playback installs one, testing or measuring another file leaves it alone, and
// drop_cdg_decoder and ordinary opens empty the slot.
#include "host/entry_points.h"

#include <chrono>
#include <thread>
#include <gtest/gtest.h>

#include <cstdio>

#include "host/stream_setting.h"
#include "pipeline/media_graph.h"
#include "support/cdg_writer.h"
#include "support/fake_clock.h"
#include "support/fake_host.h"
#include "support/fake_reader.h"
#include "support/fixtures.h"
#include "visual/cdg_slot.h"
#include "visual/desktop_presentation.h"

namespace {

// The decoder in the slot, or null.
const CdgDecoder* Current() {
  const CdgDecoder* current = nullptr;
  WithCurrentCdgDecoder([&](CdgDecoder& decoder, const MemoryCdgSurface&) { current = &decoder; });
  return current;
}

// A karaoke title: a second of graphics beside a copy of an audio fixture.
void MakeTitle(const std::string& name, const char* audio_fixture, const char* extension) {
  ASSERT_TRUE(CdgWriter().Add("colours 0 0xF00; memory 0; skip 298").WriteFile(name + ".CdG"));
  ASSERT_TRUE(WriteBinaryFile(name + "." + extension, ReadWholeFile(FixturePath(audio_fixture))));
}

TEST(EntryPoints, OnlyTheFileBeingPlayedOwnsTheCdgDecoder) {
  fake_host::Register();
  MakeTitle("EntriesSong", "vorbis.ogg", "ogg");
  MakeTitle("EntriesOther", "stereo.mp3", "mp3");
  const std::string ordinary = FixturePath("mono.flac");

  ASSERT_EQ(open_file("EntriesSong.CdG", 0), 2u);
  HostFormat format{};
  set_format(&format);
  EXPECT_EQ(format.sample_rate, 44100u);  // the companion Ogg file plays
  const CdgDecoder* playing = Current();
  ASSERT_NE(playing, nullptr);

  float length = 0;
  EXPECT_EQ(check_file("EntriesOther.CdG", 0), 1u);
  EXPECT_EQ(file_info("EntriesOther.CdG", 0, &length, 0), 1u);
  EXPECT_EQ(check_file(ordinary.c_str(), 0), 1u);
  EXPECT_EQ(Current(), playing);

  drop_cdg_decoder();
  EXPECT_EQ(Current(), nullptr);
  EXPECT_EQ(vis_render_dc(nullptr, 300, 216, 0), 0u);
  drop_cdg_decoder();  // nothing left to drop
  EXPECT_EQ(Current(), nullptr);

  ASSERT_EQ(open_file("EntriesSong.CdG", 0), 2u);
  EXPECT_NE(Current(), nullptr);
  ASSERT_EQ(open_file(ordinary.c_str(), 0), 2u);
  EXPECT_EQ(Current(), nullptr);
  close_file();
}

TEST(EntryPoints, ATitleThatCannotPlayLeavesNoGraphics) {
  fake_host::Register();
  // The companion opens, but holds only video: the title fails to open.
  MakeTitle("EntriesMute", "videoonly.mkv", "mp3");
  MakeTitle("EntriesSong", "vorbis.ogg", "ogg");
  ASSERT_EQ(open_file("EntriesSong.CdG", 0), 2u);
  ASSERT_NE(Current(), nullptr);
  EXPECT_EQ(open_file("EntriesMute.CdG", 0), 0u);
  EXPECT_EQ(Current(), nullptr);
  close_file();
}

TEST(EntryPoints, ValuesAreFourBytesAndPartialValuesDoNotCount) {
  struct {
    std::uint32_t stream_bytes, count, asked_bytes, values;
  } cases[] = {
      {1 << 20, 4096, 16384, 4096},  // a full pull
      {10, 4096, 16384, 2},          // the end: 10 bytes are two values
      {0, 4096, 16384, 0},
      {1 << 20, 0, 0, 0},
      {10, 0x40000001u, 0xFFFFFFFCu, 2},  // too many values for 32-bit bytes: as many as fit
  };
  for (const auto& c : cases) {
    auto shared = std::make_shared<FakeReader::Shared>();
    auto reader = std::make_unique<FakeReader>(shared);
    reader->total_bytes = c.stream_bytes;
    FakeReader::Offer(std::move(reader));
    MediaGraph graph(FakeGraphParts());
    ASSERT_EQ(graph.Build("a.mp3", 0), 1);
    std::vector<float> buffer(4096);
    EXPECT_EQ(PullValues(graph, buffer.data(), c.count), c.values) << c.stream_bytes << " " << c.count;
    EXPECT_EQ(shared->last_asked, c.asked_bytes) << c.count;
  }
}

#ifndef _WIN32
// A player testing a folder of films, or playing a folder of songs with covers, must not set up
// a Direct3D device per file: only a film being drawn presents its pictures, and only while
// the setting says so.
TEST(EntryPoints, ADesktopDeviceOnlyOnceAFilmIsDrawn) {
  fake_host::Register();
  DesktopPresentation::SetLinger(0);
  DesktopPresentation::AwaitTheEnd();
  d3d9_stand_in::Reset();
  std::remove("xmplay.ini");
  const std::string film = FixturePath("h264.mp4");
  const std::string song = FixturePath("cover.mp3");
  float length = 0;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(check_file(film.c_str(), 0), 1u);
    EXPECT_EQ(file_info(film.c_str(), 0, &length, 0), 1u);
  }
  for (int i = 0; i < 20; ++i) ASSERT_EQ(open_file(song.c_str(), 0), 2u);
  close_file();
  EXPECT_EQ(d3d9_stand_in::DevicesCreated(), 0);
  EXPECT_EQ(d3d9_stand_in::DesktopInvalidations(), 0);

  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 64, -36, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ previous = SelectObject(dc, bitmap);
  ASSERT_EQ(open_file(film.c_str(), 0), 2u);
  EXPECT_EQ(d3d9_stand_in::DevicesCreated(), 0);
  EXPECT_EQ(vis_render_dc(dc, 64, 36, 0), 1u);
  // The device is made on the presentation's own thread, soon after the drawing call.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (d3d9_stand_in::DevicesCreated() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(d3d9_stand_in::DevicesCreated(), 1);
  close_file();
  // The close leaves the device to the presentation's thread, which lets go of it at once here.
  DesktopPresentation::AwaitTheEnd();
  EXPECT_EQ(d3d9_stand_in::LiveObjectCount(), 0);
  EXPECT_EQ(d3d9_stand_in::DesktopInvalidations(), 1);

  // Turned off, a film drawn makes none.
  d3d9_stand_in::Reset();
  SavePictureSetting(kSettingsFile, kDesktopKey, false);
  ASSERT_EQ(open_file(film.c_str(), 0), 2u);
  EXPECT_EQ(vis_render_dc(dc, 64, 36, 0), 1u);
  close_file();
  EXPECT_EQ(d3d9_stand_in::DevicesCreated(), 0);
  std::remove("xmplay.ini");
  SelectObject(dc, previous);
  DeleteObject(bitmap);
  DeleteDC(dc);
  d3d9_stand_in::Reset();
}
#endif

}  // namespace
