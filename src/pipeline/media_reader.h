// The media reader's interface: one file, opened through FFmpeg, with one chosen audio and one
// chosen video stream. Every time it takes or gives is in the file's own seconds as the player
// counts them: from the file's first audio sample. All operations serialise on the reader's
// own lock, so the sample thread, the drawing thread and the seeking thread may call in
// concurrently. The graph owns its reader.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

#include "pipeline/ffmpeg_holders.h"
#include "pipeline/media_types.h"
#include "pipeline/subtitle_events.h"

// What a video pull asks of the reader.
enum class VideoPullMode : std::int32_t {
  kHold,            // decode the next picture and keep it (TakeVideoPicture)
  kSkip,            // behind time: late pictures feed the decoder only (see ReadVideo)
  kSkipToKeyFrame,  // far behind: drop packets up to the next key frame, then as kHold
};

// What a video pull did, for the drawing's pacing.
struct VideoPull {
  bool consumed_packet = false;  // a packet (or the cover picture) was taken
  bool picture = false;          // a picture came out and is kept
  bool has_time = false;         // the picture carries a timestamp
  double time = 0.0;             // the picture's time in the file's seconds, when has_time
  bool dropped = false;          // the queue dropped packets since the previous pull
  // The key frames' spacing, from the packets' flags since the last seek; 0 while unknown.
  double key_interval = 0.0;
  // The reader holds the picture after this one already, and its time: a late picture whose
  // successor is not yet due is still the one due.
  bool successor_known = false;
  double successor_time = 0.0;
};

// Which name GetName gives.
enum class ReaderName {
  kContainer,
  kAudioDecoder,
  kVideoDecoder,
  kSubtitleDecoder,   // of the subtitles set up
  kSubtitleLanguage,  // the subtitle stream's language tag, when it has one
};

class MediaReader {
 public:
  virtual ~MediaReader() = default;
  // Whole seconds of the container's length; 0 when unknown or not open.
  virtual double DurationSeconds() = 0;
  // Where the sound handed out so far ends: where the last seek landed (0 before any) plus
  // the PCM delivered since.
  virtual double PositionSeconds() = 0;
  // Empties the buffers and moves the container back to the key frame at or before `seconds`.
  // 0 when nothing is open or the container cannot seek.
  virtual int Seek(double seconds) = 0;
  // Set up decoding of the audio or the video stream, once each, and fill its description; 0
  // when that stream cannot be decoded.
  virtual int SetUpAudio(AudioFormatDescription* description) = 0;
  virtual int SetUpVideo(VideoFormatDescription* description) = 0;
  // Whether interlaced pictures are deinterlaced (on unless told); before SetUpVideo.
  virtual void SetDeinterlacing(bool /*on*/) {}
  // Sets up the subtitles to draw over the pictures, once: a file beside the played one with
  // its name and ".ass", ".ssa" or ".srt" (in that order, any letter case), else the file's
  // first text subtitle stream, whose events are decoded as its packets are read; else bitmap
  // subtitles the same way, from a ".idx" beside it or the file's first bitmap stream. None
  // when there are none.
  virtual std::shared_ptr<SubtitleEventQueue> SetUpSubtitles() { return nullptr; }
  // Copies up to `bytes` bytes of float PCM into `destination`; how many, fewer at the end.
  virtual std::uint32_t ReadAudio(void* destination, std::uint32_t bytes) = 0;
  // One video pull; the picture it kept is taken by TakeVideoPicture. In kSkip, a
  // packet whose picture is due before `skip_before` (the file's seconds) is decoded for the
  // references only, and a picture before it that the decoder had ready is let go; later ones
  // are decoded whole and kept. A threaded decoder hands a picture out several packets after
  // its own, so lateness is judged per packet by its time.
  virtual VideoPull ReadVideo(VideoPullMode mode, double skip_before) = 0;
  VideoPull ReadVideo(VideoPullMode mode) { return ReadVideo(mode, HUGE_VAL); }
  // Hands the picture the last pull kept, as decoded, to `into` (whose own picture goes); false
  // when no picture is kept.
  virtual bool TakeVideoPicture(AVFrame* into) = 0;
  // How the video's pictures are meant to be seen; square and upright until it is set up.
  virtual PictureShape VideoShape() = 0;
  // The container's or a decoder's long name; null when unknown.
  virtual const char* GetName(ReaderName which) = 0;
};

using ReaderPtr = std::unique_ptr<MediaReader>;

// Makes a reader that plays the audio stream with ordinal `audio_stream` (the user's setting)
// and opens `path`; none when the file cannot be opened.
ReaderPtr CreateReader(const char* path, std::int32_t audio_stream);
