// film-mutant-player: plays one (damaged) file through the plugin's exports as the player would,
// for scripts/fuzz-films: the file's checks and texts, then the sound to the middle with a picture
// asked for after every 20 ms of it, a seek to the middle, up to 8 s more, a seek back to the
// start and half a second, and the close. Prints one line of figures: whether it opened, the
// length, the values delivered, the drawing calls (and those that drew) and the longest of them.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "memory_picture.h"
#include "plugin_host.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: film-mutant-player PLUGIN FILE\n");
    return 2;
  }
  host::PluginHost plugin_host;
  std::string error;
  if (!plugin_host.Load(argv[1], &error)) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], error.c_str());
    return 2;
  }
  const host::PluginTable* table = plugin_host.Register();
  if (!table) return 2;
  const std::string path = argv[2];
  float length = 0;
  table->check_file(path.c_str(), 0);
  table->file_info(path.c_str(), 0, &length, 0);
  host::Playback playback(*table);
  if (!playback.Open(path)) {
    std::printf("RESULT open=0 len=%.2f\n", length);
    return 0;
  }
  MemoryPicture picture;
  if (!picture.Create(320, 180, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  std::vector<char> text(65536);
  table->info_text(text.data(), 0);
  table->general_info(text.data());
  const host::FormatRecord& format = playback.format();
  if (format.sample_rate == 0 || format.channels == 0) {
    table->close_file();
    std::printf("RESULT open=1 no-format\n");
    return 0;
  }
  const std::uint32_t count = format.sample_rate / 50 * format.channels;
  std::vector<float> buffer(count);
  long long values = 0;
  int draws = 0, drawn = 0;
  double longest_ms = 0;
  const auto play = [&](double seconds) {
    const long long want = static_cast<long long>(seconds * format.sample_rate * format.channels);
    for (long long got_here = 0; got_here < want;) {
      const std::uint32_t got = playback.Process(buffer.data(), count);
      if (got == 0) break;
      got_here += got;
      values += got;
      picture.Fill(0);
      const auto started = std::chrono::steady_clock::now();
      drawn += table->vis_render_dc(picture.dc(), picture.width(), picture.height(), 0) != 0;
      ++draws;
      longest_ms = std::max(
          longest_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    }
  };
  // A length that is no number or absurd still gets a seek, to 1 s.
  const double middle = length > 0 && length < 1e6 ? length / 2 : 1.0;
  play(std::min(middle, 6.0));
  playback.Seek(static_cast<std::uint32_t>(middle * 1000));
  play(8.0);
  playback.Seek(0);
  play(0.5);
  table->close_file();
  std::printf("RESULT open=1 len=%.2f values=%lld draws=%d drawn=%d longest_ms=%.1f\n", length, values, draws,
              drawn, longest_ms);
  return 0;
}
