// The container of one file: opening it (and opening it again), choosing its streams, reading
// its packets one at a time, telling a damaged stretch from the end, and moving it for a seek.
// It decodes nothing and knows no decoder; what is read is the reader's to route.
//
// After the file was opened again, the first opening stays for as long as the demuxer: the
// decoders were set up from its streams' records and keep pointing at them.
//
// Not locked: the reader that owns it calls it under the reader lock only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "pipeline/ffmpeg_holders.h"
#include "pipeline/timeline.h"

class Demuxer {
 public:
  static constexpr int kMaxAudioStreams = 100;
  // Demuxers report one error per damaged chunk and then carry on, some several times at one
  // read position (an MP4 audio chunk offset past the end of the file fails three times there),
  // and neither the error nor the position tells that from the end. Where the sound's packets
  // read have reached the length the header states, two failed reads in a row are the end;
  // short of it (or without a length), this many. Past the end a read fails at once, at the
  // cost of a few allocations in some demuxers, so the long count is kept for where it is needed.
  static constexpr int kFailedReadsAtEnd = 256;
  static constexpr int kFailedReadsAtStatedEnd = 2;
  static constexpr double kStatedEndSlackSeconds = 0.5;

  // Opens the file (a UTF-8 path) and reads its streams' parameters; false when it cannot.
  bool Open(const std::string& utf8_path);
  // Picks the first video stream and the audio stream with ordinal `audio_setting` (the last
  // one when there are fewer, the first for a negative setting).
  void ChooseStreams(std::int32_t audio_setting);
  // Opens the file again at its start; false, and the opening in use kept, when it cannot or
  // its streams differ.
  bool OpenAgain();

  // The next packet into packet(); false at the end of the file (see kFailedReadsAtEnd).
  // `timeline` places the sound read against the stated length.
  bool ReadPacket(const Timeline& timeline);
  // Moves the container before the stamp `at` of `stream`; false when the demuxer cannot.
  bool MoveBefore(int stream, std::int64_t at);
  // Nothing read since a move: the end is not known any more.
  void ForgetEnd() { at_end_ = false; }
  // A record that takes over packet()'s data; none when out of memory. packet() is emptied.
  PacketPtr TakePacket();

  AVFormatContext* format() const { return format_.get(); }
  AVPacket* packet() const { return packet_.get(); }
  const AVStream* stream(int index) const { return format_->streams[index]; }
  int audio_index() const { return audio_index_; }
  int video_index() const { return video_index_; }
  bool at_end() const { return at_end_; }

 private:
  // After a packet was read: where the sound's reading has got to, for AtStatedEnd.
  void NoteReadTo(const Timeline& timeline);
  bool AtStatedEnd(const Timeline& timeline) const;

  std::string path_;  // UTF-8, for opening again
  FormatContextPtr format_;
  FormatContextPtr first_opening_;
  PacketPtr packet_;
  int video_index_ = -1;
  int audio_index_ = -1;
  bool at_end_ = false;
  // The end of the last packet of the sound (or, without it, the video) read, stream seconds;
  // NaN before one.
  double read_to_seconds_ = 0.0 / 0.0;
};
