// The media reader's interface: one file, opened through FFmpeg, with one chosen audio and one
// chosen video stream. The graph owns a reader and releases it with Release(). All operations
// except GetName and the hooks serialise on the reader's own lock, so the sample thread, the
// drawing thread and the seeking thread may call in concurrently.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

#include "pipeline/media_types.h"

// What a video pull asks of the reader.
enum class VideoPullMode : std::int32_t {
  kPicture,         // decode the next picture and convert it
  kHold,            // decode the next picture and keep it, unconverted (ConvertVideoPicture)
  kSkip,            // behind time: late pictures feed the decoder only (see ReadVideo)
  kSkipToKeyFrame,  // far behind: drop packets up to the next key frame, then as kHold
};

// What a video pull did, for the drawing's pacing.
struct VideoPull {
  bool consumed_packet = false;  // a packet (or the cover picture) was taken
  bool picture = false;          // a picture came out (converted for kPicture)
  bool has_time = false;         // the picture carries a timestamp
  // Seconds into the file as the player counts them (from the first audio sample of the
  // file), when has_time.
  double time = 0.0;
  bool key_frame = false;        // the picture is a key frame
  bool dropped = false;          // the queue dropped packets since the previous pull
  const std::uint8_t* pixels = nullptr;  // kPicture: BGRA, rows top first, the set-up size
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
  // One video pull with its details. ReadData for video is a kPicture pull reduced to a
  // pointer, or a kSkip pull in which every picture is late for the skip request.
  // In kSkip, a packet whose picture is due before `skip_before` (seconds, as VideoPull::time
  // counts them) is decoded for the references only, and a picture before it that the decoder
  // had ready is let go; later ones are decoded whole and kept. A threaded decoder hands a
  // picture out several packets after its own, so lateness is judged per packet by its time.
  virtual VideoPull ReadVideo(VideoPullMode mode, double skip_before) = 0;
  VideoPull ReadVideo(VideoPullMode mode) { return ReadVideo(mode, HUGE_VAL); }
  // The picture the last pull kept, converted: BGRA, rows top first, the set-up size; null when
  // no picture is kept. The pixels stay until the next video pull.
  virtual const std::uint8_t* ConvertVideoPicture() = 0;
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
