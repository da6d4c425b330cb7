// The graph's view of its video renderer, which lives with the drawing code: the graph builds
// one through a factory it is given, starts it, restarts its frame count on Stop and Seek,
// tells it where a seek landed, and destroys it. A graph without a factory has no video
// renderer.
#pragma once

#include <memory>

class IVAGraph;

class IVideoRenderer {
 public:
  virtual ~IVideoRenderer() = default;
  // Keeps the graph and sets up the reader's video; 0 when the file cannot show video.
  virtual int Init(IVAGraph* graph) = 0;
  // Frame counting starts again at 0 (under the video renderer's own lock).
  virtual void RestartFrameCount() = 0;
  // After a seek: the audio clock is zero at `seconds` of the file, and what the renderer held
  // from before is gone.
  virtual void Rebase(double seconds) = 0;
};

using VideoRendererPtr = std::unique_ptr<IVideoRenderer>;
using VideoRendererFactory = VideoRendererPtr (*)();
