#include "visual/paced_video_renderer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "pipeline/media_graph.h"

PacedVideoRenderer::PacedVideoRenderer(const Settings& settings) : settings_(settings) {}

PacedVideoRenderer::~PacedVideoRenderer() {
  closing_ = true;
  StopPriming();
  std::unique_ptr<DesktopPresentation> desktop;
  {
    ScopedLock hold(draw_lock_);
    desktop = std::move(desktop_);
  }
  // Never waits for the presentation's thread, which never takes this renderer's locks.
  desktop.reset();
}

int PacedVideoRenderer::Init(MediaGraph* graph) {
  if (!graph || !graph->reader()) return 0;
  graph_ = graph;
  VideoFormatDescription description{};
  graph_->reader()->SetDeinterlacing(settings_.deinterlace);
  has_video_ = graph_->reader()->SetUpVideo(&description) != 0;
  if (has_video_) {
    frame_rate_ = description.frame_rate;
    width_ = description.width;
    height_ = description.height;
    shape_ = graph_->reader()->VideoShape();
  }
  {
    ScopedLock hold(lock_);
    pacer_ = FramePacer(frame_rate_);
  }
  {
    ScopedLock hold(draw_lock_);
    if (settings_.show_subtitles) {
      // The script's positions go with the picture as decoded, turned upright.
      const bool quarter = shape_.clockwise_turns % 2 != 0;
      subtitles_ = CreateSubtitleLayer(graph_->reader()->SetUpSubtitles(), quarter ? height_ : width_,
                                       quarter ? width_ : height_);
    }
    has_subtitles_ = subtitles_ != nullptr;
    if (!has_video_ && !has_subtitles_) return 0;
    shown_.reset(av_frame_alloc());
    incoming_.reset(av_frame_alloc());
    if (!shown_ || !incoming_) return 0;
  }
  StartPriming();
  return 1;
}

void PacedVideoRenderer::Seek(const std::function<double()>& move) {
  // A drawing call catching up gives up at its next pull, so the seek waits for one at most.
  struct Seeking {
    std::atomic<int>& count;
    explicit Seeking(std::atomic<int>& c) : count(c) { ++count; }
    ~Seeking() { --count; }
  };
  {
    Seeking seeking(seeking_);
    StopPriming();
    ScopedLock pull(pull_lock_);
    ScopedLock hold(lock_);
    // What a call begun before the move holds is gone, whatever the move does.
    ++generation_;
    pacer_.Restart(move());
  }
  StartPriming();
}

void PacedVideoRenderer::Interrupt() { closing_ = true; }

void PacedVideoRenderer::StartPriming() {
  if (!has_video_ || !settings_.decode_ahead || primer_.joinable() || closing_) return;
  try {
    primer_ = std::thread([this] { Prime(); });
  } catch (...) {
    // Without the thread the first drawing call decodes the picture itself.
  }
}

void PacedVideoRenderer::StopPriming() {
  if (!primer_.joinable()) return;
  stop_priming_ = true;
  primer_.join();
  stop_priming_ = false;
}

void PacedVideoRenderer::Prime() {
  try {
    ScopedLock draw(draw_lock_);
    std::uint64_t generation = 0;
    FramePacer::Action action;
    {
      ScopedLock hold(lock_);
      generation = generation_;
      // Off the drawing thread and given up at a seek or a close, the primer has no bound: the
      // trim after a seek far from a key frame takes a pull a picture.
      pacer_.BeginCall(-HUGE_VAL, INT_MAX);
      action = pacer_.Next();
    }
    RunPacerLocked(action, generation, nullptr);
  } catch (...) {
    // The first drawing call decodes the picture instead.
  }
}

void PacedVideoRenderer::FinishPriming() {
  if (primer_.joinable()) primer_.join();
}

double PacedVideoRenderer::PlaybackSeconds() {
  return graph_->audio_renderer() ? graph_->audio_renderer()->PlaybackSeconds() : 0.0;
}

int PacedVideoRenderer::GetFrame(AVFrame* picture) {
  ScopedLock draw(draw_lock_);
  std::uint64_t generation = 0;
  return GetFrameLocked(picture, &generation);
}

int PacedVideoRenderer::GetFrameLocked(AVFrame* picture, std::uint64_t* generation) {
  const double now = PlaybackSeconds();
  FramePacer::Action action;
  {
    ScopedLock hold(lock_);
    *generation = generation_;
    pacer_.BeginCall(now);
    action = pacer_.Next();
  }
  return RunPacerLocked(action, *generation, picture);
}

int PacedVideoRenderer::RunPacerLocked(FramePacer::Action action, std::uint64_t generation, AVFrame* picture) {
  for (;;) {
    switch (action) {
      case FramePacer::Action::kPull:
        if (!PullLocked(generation, &action)) return 0;
        break;
      case FramePacer::Action::kTake:
        if (!picture || !TakeLocked(generation, picture, &action)) return 0;
        break;
      case FramePacer::Action::kShow:
        return 1;
      case FramePacer::Action::kCount:
        if (picture) av_frame_unref(picture);
        return 1;
      case FramePacer::Action::kNothing:
        return 0;
    }
  }
}

bool PacedVideoRenderer::PullLocked(std::uint64_t generation, FramePacer::Action* action) {
  ScopedLock pull(pull_lock_);
  VideoPullMode mode;
  double skip_before = 0.0;
  {
    ScopedLock hold(lock_);
    if (generation != generation_ || Interrupted()) return false;
    mode = pacer_.mode();
    skip_before = pacer_.skip_before();
  }
  const VideoPull result = graph_->reader()->ReadVideo(mode, skip_before);
  ScopedLock hold(lock_);
  pacer_.Pulled(result);
  *action = pacer_.Next();
  return true;
}

bool PacedVideoRenderer::TakeLocked(std::uint64_t generation, AVFrame* picture, FramePacer::Action* action) {
  ScopedLock pull(pull_lock_);
  {
    ScopedLock hold(lock_);
    if (generation != generation_) return false;
  }
  if (!graph_->reader()->TakeVideoPicture(picture)) av_frame_unref(picture);
  ScopedLock hold(lock_);
  pacer_.Taken(picture->data[0] != nullptr);
  *action = pacer_.Next();
  return true;
}

bool PacedVideoRenderer::Draw(HDC dc, int width, int height) {
  ScopedLock draw(draw_lock_);
  if (!shown_) return false;
  if (!has_video_) return DrawSubtitlesOnBlackLocked(dc, width, height);
  const bool resized = width != window_.width() || height != window_.height();
  bool new_picture = false;
  std::uint64_t generation = 0;
  if (!subtitles_) {
    new_picture = GetFrameLocked(incoming_.get(), &generation) != 0;
    if (new_picture) {
      av_frame_unref(shown_.get());
      av_frame_move_ref(shown_.get(), incoming_.get());
    }
  } else if (GetFrameLocked(incoming_.get(), &generation) != 0 && incoming_->data[0]) {
    // With subtitles the last picture stays after the film's pictures end, for the lines
    // still to come over it.
    av_frame_unref(shown_.get());
    av_frame_move_ref(shown_.get(), incoming_.get());
    new_picture = true;
  }
  if (new_picture) shown_generation_ = generation;
  // A picture from before a seek is never drawn again, for a new size or a subtitle either.
  if (shown_generation_ != generation) av_frame_unref(shown_.get());
  if (!shown_->data[0]) return false;
  // Subtitles that change between pictures (a karaoke sweep, a line coming or going over a
  // still) draw the picture on show again.
  PictureRect rect;
  bool subtitles_changed = false;
  if (subtitles_) {
    rect = WindowPicture::FrameRect(*shown_, shape_, settings_.stretch, width, height);
    subtitles_changed = subtitles_->Update(SubtitleSeconds(), rect.width, rect.height);
  }
  if (!new_picture && !resized && !subtitles_changed) return false;
  if (!window_.DrawFrame(*shown_, shape_, settings_.stretch, width, height)) return false;
  if (subtitles_) subtitles_->BlendInto(window_.mutable_pixels(), width, height, rect);
  return PutAndPresentLocked(dc);
}

bool PacedVideoRenderer::DrawSubtitlesOnBlackLocked(HDC dc, int width, int height) {
  const bool resized = width != window_.width() || height != window_.height();
  const double now = PlaybackSeconds();
  if (std::isnan(now)) return false;
  const bool changed = subtitles_->Update(now, width, height);
  if (!changed && !resized) return false;
  if (!window_.Fill(0, width, height)) return false;
  subtitles_->BlendInto(window_.mutable_pixels(), width, height, PictureRect{0, 0, width, height});
  return PutAndPresentLocked(dc);
}

double PacedVideoRenderer::SubtitleSeconds() {
  ScopedLock hold(lock_);
  const double due = pacer_.shown_due(), now = pacer_.now();
  if (std::isfinite(due) && std::isfinite(now) && now - due <= FramePacer::kLateSeconds) return due;
  return now;
}

bool PacedVideoRenderer::PutAndPresentLocked(HDC dc) {
  if (!window_.PutInto(dc)) return false;
  PresentLocked();
  return true;
}

void PacedVideoRenderer::PresentLocked() {
  if (!settings_.present_on_desktop) return;
  if (!desktop_) {
    desktop_.reset(new (std::nothrow) DesktopPresentation);
    if (!desktop_) return;
  }
  // The window's buffer goes to the presentation, and the one it gives back (or, refused, the
  // window's own) is where the next picture is drawn.
  std::vector<std::uint32_t> pixels;
  window_.ExchangeBuffer(&pixels);
  desktop_->HandOver(&pixels, window_.width(), window_.height());
  window_.ExchangeBuffer(&pixels);
}

std::uint64_t PacedVideoRenderer::frame_counter() {
  ScopedLock hold(lock_);
  return pacer_.frame_counter();
}

std::uint64_t PacedVideoRenderer::skipped_frames() {
  ScopedLock hold(lock_);
  return pacer_.skipped();
}

bool PacedVideoRenderer::has_presenter() {
  ScopedLock draw(draw_lock_);
  return desktop_ && desktop_->has_presenter();
}

void PacedVideoRenderer::FinishPresenting() {
  ScopedLock draw(draw_lock_);
  if (desktop_) desktop_->Finish();
}
