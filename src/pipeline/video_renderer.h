// The graph's view of its video renderer, which lives with the drawing code: the graph builds
// one through a factory it is given, tells it where each seek landed, and destroys it. A graph
// without a factory has no video renderer.
#pragma once

#include <functional>
#include <memory>

class MediaGraph;

class VideoRenderer {
 public:
  virtual ~VideoRenderer() = default;
  // Keeps the graph and sets up the reader's video; 0 when the file cannot show video.
  virtual int Init(MediaGraph* graph) = 0;
  // A seek landed at `seconds` of the file: what the renderer held from before is gone.
  virtual void SeekedTo(double seconds) = 0;
};

using VideoRendererPtr = std::unique_ptr<VideoRenderer>;
using VideoRendererFactory = std::function<VideoRendererPtr()>;
