#include "pipeline/media_graph.h"

#include <new>

MediaGraph::MediaGraph(const Parts& parts) : parts_(parts) {}

MediaGraph::~MediaGraph() {
  ScopedLock hold(lock_);
  audio_renderer_.reset();
  video_renderer_.reset();
  reader_.reset();
}

int MediaGraph::Build(const char* path, std::int32_t audio_stream) {
  reader_ = parts_.make_reader(path, audio_stream);
  if (!reader_) return 0;

  std::unique_ptr<AudioRenderer> audio(new (std::nothrow) AudioRenderer);
  if (audio && audio->Init(this)) audio_renderer_ = std::move(audio);

  // A file whose video cannot be shown still plays its sound.
  if (parts_.make_video_renderer) {
    video_renderer_ = parts_.make_video_renderer();
    if (video_renderer_ && !video_renderer_->Init(this)) video_renderer_.reset();
  }

  return audio_renderer_ ? 1 : 0;
}

int MediaGraph::Seek(double seconds) {
  if (!reader_) return 0;
  ScopedLock hold(lock_);
  int moved = 0;
  // The clock's landing is set before any picture is pulled again, or the pictures after the
  // landing would be judged by the position from before the seek.
  const auto move = [&] {
    // One that throws is a failed seek: the renderers still learn where the reader now is.
    try {
      moved = reader_->Seek(seconds);
    } catch (...) {
      moved = 0;
    }
    const double landed = reader_->PositionSeconds();
    if (audio_renderer_) audio_renderer_->SeekedTo(landed);
    return landed;
  };
  if (video_renderer_)
    video_renderer_->Seek(move);
  else
    move();
  return moved;
}

void MediaGraph::Interrupt() {
  if (video_renderer_) video_renderer_->Interrupt();
}
