// A reader double for the graph's and the audio renderer's unit tests: a made-up stream of
// float PCM bytes with a chosen format, whose calls are logged. The graph makes readers through
// a factory function; FakeReader::Factory hands out the reader that a test put up with Offer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/iva_core_reader.h"

class FakeReader : public IVaCoreReader {
 public:
  struct Shared {
    std::vector<std::string> calls;  // hooks, seeks and releases, in order
    bool released = false;
    std::thread::id released_on;
    std::string opened_path;
    std::int32_t audio_stream = -1;  // the setting the factory was given
    std::uint32_t last_asked = 0;  // bytes asked for by the last audio ReadData
    std::vector<VideoPullMode> video_pulls;  // the mode of every video pull, in order
    std::vector<double> skip_before;         // and the time it gave
    std::vector<int> converted;              // the pictures converted, by number
  };

  explicit FakeReader(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  // What the reader claims.
  bool has_audio = true;
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 44100;
  std::uint32_t total_bytes = 1 << 20;  // PCM bytes up to the end of the stream
  int seek_result = 1;
  // Where a seek lands, as the key frame before the target would; negative: on the target.
  double seek_lands_at = -1.0;
  int seek_to_picture = -1;  // the picture a seek moves the video to; negative: unchanged
  double duration = 4.0;
  std::function<void()> on_pause;  // runs inside Pause, for tests that stall a transition
  // Video, when set up: one picture per pull at these times (NaN: a picture without one), a
  // key frame every `key_every`; past the last, nothing more. Picture n's pixels all hold n.
  bool has_video = false;
  std::int32_t video_width = 4;
  std::int32_t video_height = 2;
  double frame_rate = 25.0;
  std::vector<double> picture_times;
  int key_every = 1000000;

  double GetDuration(std::int32_t) override { return duration; }
  // The seek target plus whole seconds delivered, as a reader reports it.
  double GetPosition(std::int32_t) override {
    const std::uint64_t second = std::uint64_t{sample_rate} * channels * 4;
    return seek_base_ + (second ? static_cast<double>(delivered_ / second) : 0.0);
  }
  int Seek(double time, std::int32_t unit) override {
    Log("Seek " + std::to_string(time) + " " + std::to_string(unit));
    if (seek_to_picture >= 0) next_picture_ = static_cast<std::size_t>(seek_to_picture);
    seek_base_ = seek_lands_at >= 0 ? seek_lands_at : time;
    delivered_ = 0;
    return seek_result;
  }
  int Play() override {
    Log("Play");
    return 1;
  }
  int Pause() override {
    Log("Pause");
    if (on_pause) on_pause();
    return 1;
  }
  int Rewind() override { return Seek(0.0, kTimeSeconds); }
  int Open(const char* path, std::int32_t) override {
    shared_->opened_path = path ? path : "";
    return 1;
  }
  int GetMediaFormat(void* description, std::int32_t media_type) override {
    if (media_type == kMediaVideo && has_video && description) {
      VideoFormatDescription d{};
      d.header_size = 40;
      d.width = video_width;
      d.height = video_height;
      d.planes = 1;
      d.bit_count = 32;
      d.image_size = static_cast<std::uint32_t>(video_width * video_height * 4);
      d.frame_rate = frame_rate;
      std::memcpy(description, &d, sizeof d);
      return 1;
    }
    if (media_type != kMediaAudio || !has_audio || !description) return 0;
    AudioFormatDescription d{};
    d.format_tag = 1;
    d.channels = channels;
    d.samples_per_second = sample_rate;
    d.bits_per_sample = 16;
    std::memcpy(description, &d, sizeof d);
    return 1;
  }
  // Byte k of the stream is k & 0xFF.
  std::uint32_t ReadData(void** data, std::uint32_t bytes, std::int32_t media_type,
                         const DecodeRequest*) override {
    if (media_type != kMediaAudio) return 0;
    shared_->last_asked = bytes;
    const std::uint32_t n = std::min<std::uint64_t>(bytes, total_bytes - position_);
    auto* out = static_cast<std::uint8_t*>(*data);
    for (std::uint32_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(position_ + i);
    position_ += n;
    delivered_ += n;
    return n;
  }
  using IVaCoreReader::ReadVideo;
  VideoPull ReadVideo(VideoPullMode mode, double skip_before) override {
    shared_->video_pulls.push_back(mode);
    shared_->skip_before.push_back(skip_before);
    held_ = -1;
    VideoPull pull;
    if (next_picture_ >= picture_times.size()) return pull;
    const double time = picture_times[next_picture_];
    held_ = static_cast<int>(next_picture_++);
    pull.consumed_packet = pull.picture = true;
    pull.has_time = time == time;
    pull.time = pull.has_time ? time : 0.0;
    pull.key_frame = held_ % key_every == 0;
    return pull;
  }
  const std::uint8_t* ConvertVideoPicture() override {
    if (held_ < 0) return nullptr;
    shared_->converted.push_back(held_);
    pixels_.assign(static_cast<std::size_t>(video_width) * video_height, static_cast<std::uint32_t>(held_));
    return reinterpret_cast<const std::uint8_t*>(pixels_.data());
  }
  int Unnamed11(std::int32_t a, std::int32_t, std::int32_t) override { return a == 1; }
  int Release() override {
    Log("Release");
    shared_->released = true;
    shared_->released_on = std::this_thread::get_id();
    delete this;
    return 1;
  }
  const char* GetName(std::int32_t which) override { return which == 0 ? "Fake" : nullptr; }

  // The graph's factory: yields the offered reader, opened with the path, or none.
  static ReaderPtr Factory(const char* path, std::int32_t audio_stream) {
    FakeReader* reader = offered_.release();
    if (reader) {
      reader->shared_->audio_stream = audio_stream;
      reader->Open(path, 0);
    }
    return ReaderPtr(reader);
  }
  static void Offer(std::unique_ptr<FakeReader> reader) { offered_ = std::move(reader); }

 private:
  void Log(const std::string& call) { shared_->calls.push_back(call); }

  std::shared_ptr<Shared> shared_;
  std::size_t next_picture_ = 0;
  int held_ = -1;
  std::vector<std::uint32_t> pixels_;
  std::uint64_t position_ = 0;
  std::uint64_t delivered_ = 0;
  double seek_base_ = 0.0;
  static inline std::unique_ptr<FakeReader> offered_;
};
