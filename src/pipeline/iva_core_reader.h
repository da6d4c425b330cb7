// The media reader's interface: one file, opened through FFmpeg, with one chosen audio and one
// chosen video stream. The graph owns a reader and releases it with Release(). All operations
// except GetName and the hooks serialise on the reader's own lock, so the sample thread, the
// drawing thread and the seeking thread may call in concurrently.
#pragma once

#include <cstdint>
#include <memory>

#include "pipeline/media_types.h"

// What a video pull did, for the drawing's pacing.
struct VideoPull {
  bool consumed_packet = false;  // a packet (or the cover picture) was taken
  bool picture = false;          // `pixels` holds a new picture
  bool has_time = false;         // the picture carries a timestamp
  double time = 0.0;             // seconds from the container's start, when has_time
  bool dropped = false;          // the queue dropped packets since the previous pull
  const std::uint8_t* pixels = nullptr;  // BGRA, rows top first, the set-up size
};

class IVaCoreReader {
 public:
  virtual ~IVaCoreReader() = default;
  // Whole seconds of the container's length in the given unit; 0 when unknown or not open.
  virtual double GetDuration(std::int32_t unit) = 0;
  // Seek base plus whole seconds of PCM delivered since the last seek.
  virtual double GetPosition(std::int32_t unit) = 0;
  // Empties the buffers and moves the container back to the key frame at or before `time`.
  // 0 when nothing is open, for the frames unit, or when the container cannot seek.
  virtual int Seek(double time, std::int32_t unit) = 0;
  virtual int Play() = 0;
  virtual int Pause() = 0;
  virtual int Rewind() = 0;
  // 1 when the file opened and has an audio or a video stream. The second value is not used.
  virtual int Open(const char* path, std::int32_t unused) = 0;
  // Sets up decoding of one media type and fills its description (AudioFormatDescription or
  // VideoFormatDescription); 0 when that media type cannot be decoded.
  virtual int GetMediaFormat(void* description, std::int32_t media_type) = 0;
  // Audio: copies up to `bytes` bytes of float PCM to *data and returns how many.
  // Video: points *data at the next picture and returns `bytes`, or sets it null and returns 0.
  virtual std::uint32_t ReadData(void** data, std::uint32_t bytes, std::int32_t media_type,
                                 const DecodeRequest* request) = 0;
  // One video pull with its details; ReadData for video is this, reduced to a pointer.
  virtual VideoPull ReadVideo(const DecodeRequest* request) = 0;
  virtual int Unnamed11(std::int32_t a, std::int32_t b, std::int32_t c) = 0;
  virtual int Release() = 0;
  // 0 the container's name, 1 the audio decoder's, 2 the video decoder's; null when unknown.
  virtual const char* GetName(std::int32_t which) = 0;
};

struct ReaderReleaser {
  void operator()(IVaCoreReader* reader) const {
    if (reader) reader->Release();
  }
};
using ReaderPtr = std::unique_ptr<IVaCoreReader, ReaderReleaser>;

// Makes a reader that plays the audio stream with ordinal `audio_stream` (the user's setting)
// and opens `path`; none when the file cannot be opened.
ReaderPtr CreateReader(const char* path, std::int32_t audio_stream);
