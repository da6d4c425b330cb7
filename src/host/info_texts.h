// The two information texts the host shows for the file being played. The host passes no size
// with its buffers, so each text has a fixed bound: every name is cut to kInfoNameLimit
// characters, which keeps the short text within kInfoTextBound bytes and the general text
// within kGeneralInfoBound bytes, zero byte included. FFmpeg's longest descriptive name (79
// characters) is under the limit, so no real name is ever cut.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t kInfoNameLimit = 96;
constexpr std::size_t kInfoTextBound = 128;
constexpr std::size_t kGeneralInfoBound = 512;
// The longest subtitle decoder's name, Blu-ray's ("HDMV Presentation Graphic Stream subtitles"),
// is 42 characters; a language tag is three letters.
constexpr std::size_t kSubtitleNameLimit = 42;
constexpr std::size_t kLanguageLimit = 3;

struct GeneralInfo {
  const char* container = nullptr;  // a null name is written as an empty one
  const char* audio_codec = nullptr;
  bool has_video = false;
  const char* video_codec = nullptr;
  std::int32_t video_width = 0;
  std::int32_t video_height = 0;
  // The subtitles drawn, when any: the decoder's name and the track's language (null when
  // untagged), each cut to its own limit below.
  const char* subtitle_codec = nullptr;
  const char* subtitle_language = nullptr;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
};

// "<container> <rate>hz".
void WriteInfoText(char* out, const char* container, std::uint32_t sample_rate);

// Lines separated by byte 13, a tab between label and value: Container, Audio Codec, then
// Video Codec and Video Size when there is video, Subtitles ("<decoder> (<language>)") when
// they are drawn, then Sample rate, Channels and Resolution;
// the text ends with byte 13.
void WriteGeneralInfo(char* out, const GeneralInfo& info);
