// Decodes one stream of text subtitles (ASS and SSA, SRT, WebVTT, mov_text and the others
// FFmpeg's decoders turn into ASS events) into a SubtitleEventQueue, and reads a whole
// subtitle file beside the played one the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pipeline/ffmpeg_holders.h"
#include "pipeline/subtitle_events.h"

class SubtitleStreamDecoder {
 public:
  // An event whose packet states no length shows this long.
  static constexpr std::int64_t kUnstatedDurationMs = 5000;

  // True for a stream of text subtitles that FFmpeg decodes; bitmap subtitles are not drawn.
  static bool IsTextStream(const AVStream& stream);

  // False when the stream's decoder cannot be opened.
  bool SetUp(const AVStream& stream);
  // The script header the decoder gives: the file's own for ASS, a default style for the rest.
  std::string Header() const;
  const AVCodec* codec() const { return codec_; }
  // Decodes one packet of the stream, whose timestamps are in `time_base`; its events, timed
  // from `origin` (seconds of the stream's timestamps), go to `queue`; how many.
  int Decode(AVPacket* packet, AVRational time_base, double origin, SubtitleEventQueue* queue);
  // After a seek: what the decoder carried from before is gone.
  void Flush();

 private:
  const AVCodec* codec_ = nullptr;
  CodecContextPtr context_;
};

// The fonts a container carries as attachments (Matroska's), for the subtitles to draw with.
std::vector<SubtitleFont> AttachedFonts(const AVFormatContext& format);

// What ReadSubtitleFile read.
struct SubtitleFile {
  std::shared_ptr<SubtitleEventQueue> events;  // none when the file could not be read
  const AVCodec* codec = nullptr;
};

// Reads every event of the subtitle file at `utf8_path`, read as ASS (`.ass` and `.ssa`) or
// SRT (`.srt`) by its extension and as nothing else, timed from `origin` as the played file's
// own stream would be, drawn with `fonts` ahead of the system's. A file with no event in it
// counts as none. Files over kMaxSubtitleFileBytes are not read.
constexpr std::int64_t kMaxSubtitleFileBytes = 64 << 20;
SubtitleFile ReadSubtitleFile(const std::string& utf8_path, double origin, std::vector<SubtitleFont> fonts = {});
