// The player may unload the plugin right after closing a film that it drew: the desktop
// presentation's thread, which outlives the close, keeps the module loaded until it has let go
// of its device, and then unloads it without running any more of its code.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "memory_picture.h"
#include "plugin_fixture.h"
#include "support/fixtures.h"

namespace {

// Whether the module is loaded in this process, by its file.
bool Loaded(const std::string& path) { return GetModuleHandleA(path.c_str()) != nullptr; }

TEST(PluginUnload, TheModuleGoesOnceThePresentationHasLetGoOfItsDevice) {
  const char* path = std::getenv("CORVANE_PLUGIN");
  ASSERT_NE(path, nullptr);
  const std::string film = FixturePath("h264.mp4");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_FALSE(Loaded(path));
    {
      host::PluginHost plugin;
      std::string error;
      ASSERT_TRUE(plugin.Load(path, &error)) << error;
      ASSERT_NE(plugin.Register(3), nullptr);
      const host::PluginTable& p = *plugin.table();
      MemoryPicture picture;
      ASSERT_TRUE(picture.Create(320, 240, &error)) << error;
      host::Playback playback(p);
      ASSERT_TRUE(playback.Open(film));
      float samples[4410];
      int drawn = 0;
      for (int step = 0; step < 5; ++step) {
        playback.Process(samples, 4410);
        drawn += static_cast<int>(p.vis_render_dc(picture.dc(), 320, 240, 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
      EXPECT_GT(drawn, 0);
      p.close_file();
    }
    // The player's reference goes; the presentation's thread, started by the first picture,
    // holds the module a while longer and lets go of it by itself.
    ASSERT_TRUE(FreeLibrary(GetModuleHandleA(path)));
    EXPECT_TRUE(Loaded(path)) << "nothing held the module past the player's reference";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Loaded(path) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(Loaded(path)) << "the module is still loaded a minute after the close";
  }
}

}  // namespace
