// Decodes one stream of subtitles into a SubtitleEventQueue: text (ASS and SSA, SRT, WebVTT,
// mov_text and the others FFmpeg's decoders turn into ASS events) or bitmaps (DVD, DVB and
// Blu-ray PGS, which FFmpeg's decoders turn into palette pictures); and reads a whole subtitle
// file beside the played one the same way.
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

  // Bounds on what one bitmap subtitle keeps: its rects (a Blu-ray epoch holds at most 64
  // objects), each rect's side, and their pixels in all (a full 1920 x 1080 canvas twice).
  static constexpr unsigned kMaxBitmapRects = 64;
  static constexpr int kMaxBitmapSide = 8192;
  static constexpr std::size_t kMaxBitmapPixels = std::size_t{1} << 22;

  // True for a stream of text subtitles that FFmpeg decodes.
  static bool IsTextStream(const AVStream& stream);
  // True for a stream of bitmap subtitles that FFmpeg decodes.
  static bool IsBitmapStream(const AVStream& stream);

  // False when the stream's decoder cannot be opened or the stream is neither kind.
  bool SetUp(const AVStream& stream);
  // A queue for what Decode gives: with the header and `fonts` for text,
  // a bitmap queue for bitmaps; Flush tells it of each seek. Null before SetUp or out of memory.
  std::shared_ptr<SubtitleEventQueue> MakeQueue(std::vector<SubtitleFont> fonts);
  // The script header the decoder gives: the file's own for ASS, a default style for the rest.
  std::string Header() const;
  const AVCodec* codec() const { return codec_; }
  // Decodes one packet of the stream, which starts at `seconds` of the player's time (the
  // timeline's conversion of its stamp); its events or its bitmap subtitle go to `queue`; how
  // many.
  int Decode(AVPacket* packet, double seconds, SubtitleEventQueue* queue);
  // After a seek: what the decoder carried from before is gone, and its queue knows.
  void Flush();

 private:
  int PushBitmap(const AVSubtitle& decoded, std::int64_t start_ms, std::int64_t end_ms, SubtitleEventQueue* queue);

  const AVCodec* codec_ = nullptr;
  bool bitmaps_ = false;
  std::shared_ptr<SubtitleEventQueue> queue_;  // the one MakeQueue made
  CodecContextPtr context_;
};

// The fonts a container carries as attachments (Matroska's), for the subtitles to draw with.
std::vector<SubtitleFont> AttachedFonts(const AVFormatContext& format);

// What ReadSubtitleFile read.
struct SubtitleFile {
  std::shared_ptr<SubtitleEventQueue> events;  // none when the file could not be read
  const AVCodec* codec = nullptr;
  std::string language;  // the track's tag, when the file names one (an .idx does)
};

// Reads every event of the subtitle file at `utf8_path`, read as ASS (`.ass` and `.ssa`), SRT
// (`.srt`) or DVD subtitles (`.idx`, with its `.sub` beside it) by its extension and as nothing
// else, timed from `origin` as the played file's own stream would be, text drawn with `fonts`
// ahead of the system's. A file with no event in it counts as none. Files over
// kMaxSubtitleFileBytes are not read.
constexpr std::int64_t kMaxSubtitleFileBytes = 64 << 20;
SubtitleFile ReadSubtitleFile(const std::string& utf8_path, double origin, std::vector<SubtitleFont> fonts = {});
