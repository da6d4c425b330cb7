// A reader double for the graph's and the audio renderer's unit tests: a made-up stream of
// float PCM bytes with a chosen format, whose calls are logged. The graph makes readers through
// a factory function; FakeReader::Factory hands out the reader that a test put up with Offer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/media_reader.h"

class FakeReader : public MediaReader {
 public:
  struct Shared {
    std::vector<std::string> calls;  // seeks and the release, in order
    bool released = false;
    std::thread::id released_on;
    std::string opened_path;
    std::int32_t audio_stream = -1;  // the setting the factory was given
    std::uint32_t last_asked = 0;  // bytes asked for by the last ReadAudio
    std::vector<VideoPullMode> video_pulls;  // the mode of every video pull, in order
    std::vector<double> skip_before;         // and the time it gave
    std::vector<int> converted;              // the pictures taken, by number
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
  // Video, when set up: one picture per pull at these times (NaN: a picture without one), a
  // key frame every `key_every`; past the last, nothing more. Picture n's pixels all hold n.
  bool has_video = false;
  std::int32_t video_width = 4;
  std::int32_t video_height = 2;
  double frame_rate = 25.0;
  std::vector<double> picture_times;
  int key_every = 1000000;
  // Pictures come out this many pulls after their packet, as from a threaded decoder; with a
  // delay, a jump drops the packets before the next key frame and, when it dropped any, flushes
  // the pictures in flight, as a seek does.
  int decode_delay = 0;
  PictureShape shape;

  double DurationSeconds() override { return duration; }
  // The seek's landing plus the PCM delivered since, as a reader reports it.
  double PositionSeconds() override {
    const std::uint64_t second = std::uint64_t{sample_rate} * channels * 4;
    return seek_base_ + (second ? static_cast<double>(delivered_) / static_cast<double>(second) : 0.0);
  }
  int Seek(double seconds) override {
    Log("Seek " + std::to_string(seconds));
    if (seek_to_picture >= 0) next_picture_ = static_cast<std::size_t>(seek_to_picture);
    in_flight_ = 0;
    has_key_time_ = false;
    key_interval_ = 0.0;
    seek_base_ = seek_lands_at >= 0 ? seek_lands_at : seconds;
    delivered_ = 0;
    return seek_result;
  }
  void Open(const char* path) { shared_->opened_path = path ? path : ""; }
  int SetUpVideo(VideoFormatDescription* description) override {
    if (!has_video || !description) return 0;
    *description = VideoFormatDescription{};
    description->header_size = 40;
    description->width = video_width;
    description->height = video_height;
    description->planes = 1;
    description->bit_count = 32;
    description->image_size = static_cast<std::uint32_t>(video_width * video_height * 4);
    description->frame_rate = frame_rate;
    return 1;
  }
  int SetUpAudio(AudioFormatDescription* description) override {
    if (!has_audio || !description) return 0;
    *description = AudioFormatDescription{};
    description->format_tag = 1;
    description->channels = channels;
    description->samples_per_second = sample_rate;
    description->bits_per_sample = 16;
    return 1;
  }
  // Byte k of the stream is k & 0xFF.
  std::uint32_t ReadAudio(void* destination, std::uint32_t bytes) override {
    shared_->last_asked = bytes;
    const std::uint32_t n = std::min<std::uint64_t>(bytes, total_bytes - position_);
    auto* out = static_cast<std::uint8_t*>(destination);
    for (std::uint32_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(position_ + i);
    position_ += n;
    delivered_ += n;
    return n;
  }
  using MediaReader::ReadVideo;
  VideoPull ReadVideo(VideoPullMode mode, double skip_before) override {
    shared_->video_pulls.push_back(mode);
    shared_->skip_before.push_back(skip_before);
    held_ = -1;
    VideoPull pull;
    if (mode == VideoPullMode::kSkipToKeyFrame && decode_delay > 0) {
      bool dropped = false;
      while (next_picture_ < picture_times.size() && next_picture_ % static_cast<std::size_t>(key_every) != 0) {
        ++next_picture_;
        dropped = true;
      }
      if (dropped) in_flight_ = 0;
    }
    // The packets' key flags tell the key frames' spacing.
    while (next_picture_ < picture_times.size() && in_flight_ < decode_delay) {
      NoteKey(next_picture_);
      ++next_picture_;
      ++in_flight_;
      pull.consumed_packet = true;
    }
    if (next_picture_ >= picture_times.size()) {
      // The end: the decoder gives up what it holds.
      if (in_flight_ == 0) return pull;
      --in_flight_;
    } else {
      NoteKey(next_picture_);
      ++next_picture_;
    }
    pull.key_interval = key_interval_;
    const std::size_t out = next_picture_ - 1 - static_cast<std::size_t>(in_flight_);
    const double time = picture_times[out];
    held_ = static_cast<int>(out);
    pull.consumed_packet = pull.picture = true;
    pull.has_time = time == time;
    pull.time = pull.has_time ? time : 0.0;
    return pull;
  }
  // Picture n is a video_width x video_height BGRA picture whose pixels all hold n.
  bool TakeVideoPicture(AVFrame* into) override {
    if (held_ < 0) return false;
    shared_->converted.push_back(held_);
    av_frame_unref(into);
    into->format = AV_PIX_FMT_BGRA;
    into->width = video_width;
    into->height = video_height;
    if (av_frame_get_buffer(into, 0) < 0) return false;
    for (int y = 0; y < video_height; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(into->data[0] + static_cast<std::ptrdiff_t>(y) * into->linesize[0]);
      std::fill(row, row + video_width, static_cast<std::uint32_t>(held_));
    }
    held_ = -1;
    return true;
  }
  PictureShape VideoShape() override { return shape; }
  ~FakeReader() override {
    Log("Release");
    shared_->released = true;
    shared_->released_on = std::this_thread::get_id();
  }
  const char* GetName(ReaderName which) override { return which == ReaderName::kContainer ? "Fake" : nullptr; }

  // The graph's factory: yields the offered reader, opened with the path, or none.
  static ReaderPtr Factory(const char* path, std::int32_t audio_stream) {
    FakeReader* reader = offered_.release();
    if (reader) {
      reader->shared_->audio_stream = audio_stream;
      reader->Open(path);
    }
    return ReaderPtr(reader);
  }
  static void Offer(std::unique_ptr<FakeReader> reader) { offered_ = std::move(reader); }

 private:
  void Log(const std::string& call) { shared_->calls.push_back(call); }

  std::shared_ptr<Shared> shared_;
  void NoteKey(std::size_t n) {
    const double time = picture_times[n];
    if (n % static_cast<std::size_t>(key_every) != 0 || time != time) return;
    if (has_key_time_ && time > last_key_time_) key_interval_ = time - last_key_time_;
    last_key_time_ = time;
    has_key_time_ = true;
  }

  std::size_t next_picture_ = 0;  // the next packet
  int in_flight_ = 0;             // packets whose pictures have not come out
  bool has_key_time_ = false;
  double last_key_time_ = 0.0;
  double key_interval_ = 0.0;
  int held_ = -1;
  std::uint64_t position_ = 0;
  std::uint64_t delivered_ = 0;
  double seek_base_ = 0.0;
  static inline std::unique_ptr<FakeReader> offered_;
};
