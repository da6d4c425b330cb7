// The graph's view of its video renderer, which lives with the drawing code: the graph builds
// one through a factory it is given, has it hold still around each seek, and destroys it. A graph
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
  // Runs `move`, which moves the reader and gives where it landed in the file's seconds, with
  // no picture pulled from the reader meanwhile; what the renderer held from before is gone
  // after it.
  virtual void Seek(const std::function<double()>& move) = 0;
  // The graph is about to go: pictures being pulled are given up, and no more are pulled.
  virtual void Interrupt() {}
};

using VideoRendererPtr = std::unique_ptr<VideoRenderer>;
using VideoRendererFactory = std::function<VideoRendererPtr()>;
