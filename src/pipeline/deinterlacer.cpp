#include "pipeline/deinterlacer.h"

#include <algorithm>
#include <cstdio>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/cpu.h>
}

namespace {

// bwdif's slices: past four they gain little at 1080i and each is a thread per open film.
constexpr int kMostThreads = 4;

}  // namespace

Deinterlacer::Deinterlacer() : passed_(av_frame_alloc()), waiting_(av_frame_alloc()) {}

Deinterlacer::~Deinterlacer() { FreeGraph(); }

void Deinterlacer::Configure(bool on, AVRational time_base, int threads) {
  Reset();
  on_ = on;
  gave_fields_ = false;
  threads_ = threads > 0 ? threads : std::min(std::max(av_cpu_count(), 1), kMostThreads);
  Retime(time_base);
}

void Deinterlacer::Retime(AVRational time_base) {
  // A graph made on the old base would stamp its pictures in it.
  Reset();
  if (time_base.num > 0 && time_base.den > 0) time_base_ = time_base;
}

void Deinterlacer::FreeGraph() {
  avfilter_graph_free(&graph_);
  source_ = sink_ = nullptr;
  finished_ = false;
}

void Deinterlacer::Reset() {
  FreeGraph();
  if (passed_) av_frame_unref(passed_.get());
  if (waiting_) av_frame_unref(waiting_.get());
  has_passed_ = has_waiting_ = finish_waiting_ = has_last_time_ = false;
}

bool Deinterlacer::MakeGraph(const AVFrame& frame) {
  graph_ = avfilter_graph_alloc();
  if (!graph_) return false;
  graph_->nb_threads = threads_;
  // A format bwdif cannot take fails here in both builds, rather than being converted where a
  // converter happens to be built.
  avfilter_graph_set_auto_convert(graph_, AVFILTER_AUTO_CONVERT_NONE);
  char source_args[160];
  std::snprintf(source_args, sizeof source_args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                frame.width, frame.height, frame.format, time_base_.num, time_base_.den,
                std::max(frame.sample_aspect_ratio.num, 0), std::max(frame.sample_aspect_ratio.den, 1));
  AVFilterContext* bwdif = nullptr;
  // Only frames marked interlaced are filtered, each field's order as its frame says.
  const bool made =
      avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", source_args, nullptr, graph_) >= 0 &&
      avfilter_graph_create_filter(&bwdif, avfilter_get_by_name("bwdif"), "deinterlace",
                                   "mode=send_field:parity=auto:deint=interlaced", nullptr, graph_) >= 0 &&
      avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_) >= 0 &&
      avfilter_link(source_, 0, bwdif, 0) >= 0 && avfilter_link(bwdif, 0, sink_, 0) >= 0 &&
      avfilter_graph_config(graph_, nullptr) >= 0;
  if (!made) {
    FreeGraph();
    return false;
  }
  width_ = frame.width;
  height_ = frame.height;
  format_ = frame.format;
  return true;
}

bool Deinterlacer::Feed(AVFrame* frame) {
  if (av_buffersrc_add_frame(source_, frame) >= 0) return true;
  av_frame_unref(frame);
  return false;
}

void Deinterlacer::Put(AVFrame* frame) {
  if (!frame || !passed_ || !waiting_) return;
  frame->pts = frame->best_effort_timestamp;
  if (graph_) {
    if (!finished_ && frame->width == width_ && frame->height == height_ && frame->format == format_) {
      Feed(frame);
      return;
    }
    // Another shape, or decoding resumed after the end: the old graph gives up what it holds
    // first, and this frame starts a new one.
    av_frame_unref(waiting_.get());
    av_frame_move_ref(waiting_.get(), frame);
    has_waiting_ = true;
    if (!finished_) EndInput();
    return;
  }
  if (on_ && frame->interlaced_frame && frame->format != refused_format_) {
    if (MakeGraph(*frame)) {
      gave_fields_ = true;
      Feed(frame);
      return;
    }
    refused_format_ = frame->format;
  }
  av_frame_unref(passed_.get());
  av_frame_move_ref(passed_.get(), frame);
  has_passed_ = true;
}

bool Deinterlacer::Take(AVFrame* into) {
  if (!into || !passed_ || !waiting_) return false;
  for (;;) {
    if (has_passed_) {
      av_frame_unref(into);
      av_frame_move_ref(into, passed_.get());
      has_passed_ = false;
      return true;
    }
    if (graph_) {
      av_frame_unref(into);
      const int got = av_buffersink_get_frame(sink_, into);
      if (got == AVERROR(EAGAIN)) return false;
      if (got < 0) {
        // The graph is empty (or failed): a frame waiting for it goes on in a new one.
        FreeGraph();
        continue;
      }
      // The filter counts in half the stream's steps.
      if (into->pts != AV_NOPTS_VALUE && into->pts % 2 != 0) {
        av_frame_unref(into);
        continue;
      }
      if (into->pts != AV_NOPTS_VALUE) into->pts /= 2;
      // A graph given one frame only stamps its second field with the first's time.
      if (into->pts != AV_NOPTS_VALUE && has_last_time_ && into->pts == last_time_) {
        av_frame_unref(into);
        continue;
      }
      has_last_time_ = into->pts != AV_NOPTS_VALUE;
      last_time_ = into->pts;
      into->best_effort_timestamp = into->pts;
      return true;
    }
    if (!has_waiting_) return false;
    has_waiting_ = false;
    const bool finish = finish_waiting_;
    finish_waiting_ = false;
    Put(waiting_.get());
    if (finish) Finish();
  }
}

void Deinterlacer::Finish() {
  if (has_waiting_) {
    finish_waiting_ = true;
    return;
  }
  if (!graph_ || finished_) return;
  EndInput();
}

void Deinterlacer::EndInput() {
  finished_ = true;
  // A graph that cannot be told would hold its last frame for ever.
  if (av_buffersrc_add_frame(source_, nullptr) < 0) FreeGraph();
}
