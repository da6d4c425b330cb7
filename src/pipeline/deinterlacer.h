// Deinterlaces the decoded frames that say they are interlaced, with libavfilter's bwdif, one
// picture per field: 25 interlaced frames a second give 50 pictures, each at its field's time,
// as the camera took them. One picture per frame would show each field pair's first half only
// and judder. Each picture is one bwdif pass (0.6 ms at 1080i natively, 0.8 ms in the DLL
// under Wine: codec_bench deinterlace), so a picture per field costs twice that a second and one
// more conversion in the drawing; a 1080i film still shows 99.8 % of its pictures in real time.
//
// Progressive frames of a film with none interlaced never meet a filter: they pass untouched
// and at once. The filter is made at the first interlaced frame and, once there, takes every
// frame (the progressive ones come out as they went in), so the order holds; it needs the frame
// after each one, so it holds one back until the next comes or Finish is called.
//
// Frames whose format bwdif cannot take (no conversion is built into the DLL) pass untouched.
// Times are the stream's time base; a field whose time that base cannot express (a base of one
// frame) is let go, so such a film gets one picture per frame, and so is the second field of a
// lone frame (a still, or the only frame after a reset before the end), which has no time of its
// own.
//
// Not locked: the decoder that owns it calls it under the reader's lock only.
#pragma once

#include <cstdint>

#include "pipeline/ffmpeg_holders.h"

struct AVFilterGraph;
struct AVFilterContext;

class Deinterlacer {
 public:
  Deinterlacer();
  ~Deinterlacer();
  Deinterlacer(const Deinterlacer&) = delete;
  Deinterlacer& operator=(const Deinterlacer&) = delete;

  // Off: every frame passes untouched. On by default. `threads` for the filter's slices (0: as
  // many as the machine has, up to 4).
  void Configure(bool on, AVRational time_base, int threads = 0);
  // The stream's time base was corrected.
  void Retime(AVRational time_base);
  // Takes the decoded frame `frame` (its picture moves in, `frame` is left empty).
  void Put(AVFrame* frame);
  // The next picture into `into`; false when none is ready.
  bool Take(AVFrame* into);
  // No frame follows: the one held back comes out next.
  void Finish();
  // Forgets every frame held (a seek, a drop, a skip): no picture from before is blended in.
  void Reset();
  // Frames held back before a picture comes out: 1 once the filter is made, else 0.
  int Delay() const { return graph_ ? 1 : 0; }
  // Whether the filter is made (an interlaced frame was met since the last reset).
  bool filtering() const { return graph_ != nullptr; }
  // Whether the stream gives a picture per field: an interlaced frame was filtered since it was
  // configured, resets included (a seek's skip decodes frames before the filter is made again).
  bool gives_fields() const { return gave_fields_; }

 private:
  bool MakeGraph(const AVFrame& frame);
  void FreeGraph();
  // Hands `frame` to the graph; false when it would not take it (the frame is let go).
  bool Feed(AVFrame* frame);
  // No frame follows in this graph: the one it holds comes out.
  void EndInput();

  bool on_ = true;
  bool gave_fields_ = false;
  int threads_ = 0;
  AVRational time_base_{1, 1};
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  // The graph's frames' shape: another one needs a new graph once this one is emptied.
  int width_ = 0, height_ = 0, format_ = -1;
  bool finished_ = false;
  // A frame let pass, or one waiting for the old graph to empty.
  FramePtr passed_;
  bool has_passed_ = false;
  FramePtr waiting_;
  bool has_waiting_ = false;
  // After Finish, a waiting frame is the last: it is finished in its own graph too.
  bool finish_waiting_ = false;
  // The time of the last picture the graph gave.
  std::int64_t last_time_ = 0;
  bool has_last_time_ = false;
  // Formats bwdif could not take: they pass untouched from then on.
  int refused_format_ = -1;
};
