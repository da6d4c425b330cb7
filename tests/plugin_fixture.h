// What the whole-plugin tests share: the plugin module under test, loaded once per program
// from $CORVANE_PLUGIN and registered as the player registers it, and the facts FFmpeg itself
// gives about a media file, which the plugin's answers are checked against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin_host.h"

// The registered plugin's descriptor table; fails the test program when it cannot be loaded.
const host::PluginTable& Plugin();
host::PluginHost& LoadedPlugin();

struct MediaFacts {
  struct Audio {
    std::string decoder;  // the descriptive name of the decoder FFmpeg picks
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
  };
  bool opened = false;
  std::string container;
  double whole_seconds = 0;  // the container's length, cut to whole seconds
  std::vector<Audio> audio;  // in container order
  bool has_video = false;
  std::string video_decoder;  // of the first video stream
  int video_width = 0;
  int video_height = 0;
  std::uint64_t audio_packets = 0;  // in the whole file
  std::uint64_t video_packets = 0;  // of the first video stream
};

MediaFacts FactsOf(const std::string& path);

// The host's text for the file: "Container\t...", as the info text rules write it.
std::string ExpectedInfoText(const MediaFacts& facts, int audio_stream);
std::string ExpectedGeneralInfo(const MediaFacts& facts, int audio_stream);

// Chooses the audio stream of the next open through .\xmplay.ini; a negative value removes
// the file.
void ChooseAudioStream(int n);

