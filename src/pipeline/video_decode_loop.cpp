#include "pipeline/video_decode_loop.h"

#include <algorithm>
#include <cmath>

#include "pipeline/diagnostic_log.h"

extern "C" {
#include <libavcodec/codec_desc.h>
}

namespace {

// Stamps are exact fractions; a difference of sums may be a rounding step off.
constexpr double kTimeTolerance = 1e-6;
// Packets a jump drops in one pull: each is a read, and the sound met on the way decoded.
constexpr int kDropsPerPull = 64;

}  // namespace

VideoDecodeLoop::VideoDecodeLoop()
    : picture_(av_frame_alloc()), candidate_(av_frame_alloc()), pending_(av_frame_alloc()), late_(av_frame_alloc()) {}

bool VideoDecodeLoop::SetUp(const AVStream& stream, int threads) {
  if (!picture_ || !candidate_ || !pending_ || !late_ || !decoder_.SetUp(stream, threads)) return false;
  stated_base_ = stream.time_base;
  cover_packet_ = &stream.attached_pic;
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(stream.codecpar->codec_id);
  keys_only_ = descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
  return true;
}

void VideoDecodeLoop::Retime(const Timeline& timeline) {
  timeline_ = timeline;
  decoder_.Retime(timeline_.TimeBase(stated_base_));
}

int VideoDecodeLoop::DelayPackets() const {
  return std::max(decoder_.threads(), 1) - 1 + std::max(decoder_.reorder_delay(), 0) + decoder_.filter_delay() + 1;
}

void VideoDecodeLoop::Forget() {
  decoder_.Restart();
  av_frame_unref(picture_.get());
  av_frame_unref(candidate_.get());
  av_frame_unref(pending_.get());
  av_frame_unref(late_.get());
  has_picture_ = has_candidate_ = has_pending_ = has_late_ = false;
  track_ended_ = dropping_to_key_ = false;
}

void VideoDecodeLoop::Restart() {
  Forget();
  cover_delivered_ = false;
  trim_ = false;
  has_key_time_ = false;
  key_interval_ = 0.0;
}

void VideoDecodeLoop::TrimTo(double target, double references_only_before) {
  trim_ = !decoder_.is_cover();
  trim_target_ = target;
  references_only_before_ = references_only_before;
}

bool VideoDecodeLoop::SecondsOf(std::int64_t stamp, double origin, double* seconds) const {
  const double at = timeline_.StreamSeconds(stamp, stated_base_);
  if (std::isnan(at)) return false;
  *seconds = at - origin;
  return true;
}

void VideoDecodeLoop::NotePacket(const AVPacket& packet, double origin) {
  if (!(packet.flags & AV_PKT_FLAG_KEY)) {
    saw_non_key_ = true;
    return;
  }
  ++key_packets_;
  double time = 0.0;
  if (!SecondsOf(packet.pts, origin, &time)) return;
  if (has_key_time_ && time > last_key_time_) key_interval_ = time - last_key_time_;
  last_key_time_ = time;
  has_key_time_ = true;
}

bool VideoDecodeLoop::TakeReady(bool skip, double skip_before, double origin) {
  while (decoder_.TakeReadyPicture()) {
    double time = 0.0;
    if (!skip || (SecondsOf(decoder_.picture_stamp(), origin, &time) && time >= skip_before)) return true;
    av_frame_unref(late_.get());
    has_late_ = decoder_.MovePictureTo(late_.get());
  }
  return false;
}

bool VideoDecodeLoop::DecodeNext(VideoPullMode mode, double skip_before, double origin, VideoPull* pull,
                                 VideoPacketSource* source) {
  // A jump goes on over as many pulls as its drops take, whatever the next pulls ask.
  const bool jump = mode == VideoPullMode::kSkipToKeyFrame || dropping_to_key_;
  const bool skip = mode == VideoPullMode::kSkip || jump;
  if (decoder_.is_cover()) {
    if (mode == VideoPullMode::kSkip || cover_delivered_ || !cover_packet_) return false;
    cover_delivered_ = pull->consumed_packet = true;
    return decoder_.DecodeCover(*cover_packet_);
  }
  // A packet can give more than one picture (a decoder emptying its reordering store), and a
  // threaded one hands out pictures of packets sent earlier: those come first.
  if (TakeReady(skip, skip_before, origin)) return true;
  if (track_ended_) return false;
  bool dropped_on_the_way = dropping_to_key_;
  for (int dropped = 0;; ++dropped) {
    // A pull drops a bounded number, so a seek or a close waits for no more than that.
    if (jump && dropped >= kDropsPerPull) {
      dropping_to_key_ = true;
      return false;
    }
    VideoPacketSource::Next next = source->NextVideoPacket(DelayPackets());
    if (!next.packet) {
      if (!next.at_end) return false;
      // The end of the file: the pictures the decoder held back follow.
      track_ended_ = true;
      decoder_.StartDraining();
      return TakeReady(skip, skip_before, origin);
    }
    pull->consumed_packet = true;
    const AVPacket& packet = *next.packet;
    NotePacket(packet, origin);
    const bool key = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    if (jump && !key && !next.last) {
      dropped_on_the_way = true;
      continue;
    }
    double at = 0.0;
    const bool timed = SecondsOf(packet.pts, origin, &at);
    // Deinterlaced, a frame's second field shows until the frame's end: a frame begun before a
    // target may still give the picture due there, and must go through the filter.
    double shown_until = at;
    if (timed && decoder_.gives_fields())
      shown_until = std::max(at, timeline_.PacketEndSeconds(packet.pts, packet.duration, stated_base_) - origin);
    // A key frame that follows on breaks no reference: the pictures in flight stay.
    if (dropped_on_the_way) {
      DiagnosticLog::Note("pictures: let go in a catch-up (%d in the last pull), resuming at the key frame at %.3f s",
                          dropped, timed ? at : -1.0);
      decoder_.Restart();
    }
    dropping_to_key_ = false;
    // An untimed packet counts as late in a skip, but never as before a seek's target.
    const bool late = mode == VideoPullMode::kSkip && (!timed || shown_until < skip_before);
    // Nothing refers to a late picture of a stream of key frames: it need not be decoded.
    if (late && keys_only() && !next.last) return false;
    const bool before_target = trim_ && timed && shown_until < references_only_before_ - kTimeTolerance;
    bool got = decoder_.DecodePacket(packet, late || before_target);
    if (next.last) {
      track_ended_ = true;
      decoder_.StartDraining();
      if (!got) got = TakeReady(skip, skip_before, origin);
    }
    return got;
  }
}

void VideoDecodeLoop::HandOut(double origin, VideoPull* pull) {
  has_picture_ = true;
  pull->picture = true;
  pull->has_time = TimeOf(*picture_, origin, &pull->time);
}

VideoPull VideoDecodeLoop::Pull(VideoPullMode mode, double skip_before, VideoPacketSource* source) {
  VideoPull pull;
  // The queue resumes on a key frame after a drop; what the decoder holds predates the gap.
  pull.dropped = source->TakeDropped();
  if (pull.dropped && !decoder_.is_cover()) Forget();
  av_frame_unref(picture_.get());
  has_picture_ = false;
  const double origin = source->PlaybackOrigin();
  pull.key_interval = key_interval_;
  if (has_pending_) {
    av_frame_move_ref(picture_.get(), pending_.get());
    has_pending_ = false;
    HandOut(origin, &pull);
    return pull;
  }
  // A skip that ended without a picture on time: its last late one goes first.
  if (has_late_ && mode == VideoPullMode::kHold) {
    av_frame_move_ref(picture_.get(), late_.get());
    has_late_ = false;
    HandOut(origin, &pull);
    return pull;
  }
  // After a seek the trim runs in whole pictures, one a pull, so a seek or a close waits for
  // no more than one decode: the last one at or before the target is kept until the next
  // shows it is the one due there.
  const bool got = DecodeNext(mode, skip_before, origin, &pull, source);
  pull.key_interval = key_interval_;
  if (!got) {
    if (!trim_ || !has_candidate_ || decoder_.state() != VideoStreamDecoder::State::kDrained) return pull;
    trim_ = has_candidate_ = false;
    av_frame_move_ref(picture_.get(), candidate_.get());
    HandOut(origin, &pull);
    return pull;
  }
  decoder_.MovePictureTo(picture_.get());
  double time = 0.0;
  if (mode == VideoPullMode::kSkip && (!TimeOf(*picture_, origin, &time) || time < skip_before)) {
    // Late: kept until the next shows whether it is still the one due.
    av_frame_unref(late_.get());
    av_frame_move_ref(late_.get(), picture_.get());
    has_late_ = pull.consumed_packet = true;
    return pull;
  }
  if (trim_) {
    if (TimeOf(*picture_, origin, &time) && time <= trim_target_ + kTimeTolerance) {
      av_frame_unref(candidate_.get());
      av_frame_move_ref(candidate_.get(), picture_.get());
      has_candidate_ = true;
      pull.consumed_packet = true;  // a picture went, though none is handed out
      return pull;
    }
    trim_ = false;
    if (has_candidate_) {
      HandOutBefore(&candidate_, &has_candidate_, origin, &pull);
      return pull;
    }
  }
  if (has_late_) {
    HandOutBefore(&late_, &has_late_, origin, &pull);
    return pull;
  }
  HandOut(origin, &pull);
  return pull;
}

void VideoDecodeLoop::HandOutBefore(FramePtr* first, bool* has_first, double origin, VideoPull* pull) {
  av_frame_move_ref(pending_.get(), picture_.get());
  has_pending_ = true;
  av_frame_move_ref(picture_.get(), first->get());
  *has_first = false;
  HandOut(origin, pull);
  pull->successor_known = TimeOf(*pending_, origin, &pull->successor_time);
}

bool VideoDecodeLoop::TakePicture(AVFrame* into) {
  if (!has_picture_ || !into) return false;
  av_frame_unref(into);
  av_frame_move_ref(into, picture_.get());
  has_picture_ = false;
  return true;
}
