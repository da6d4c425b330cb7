// Pictures as the tests compare them: decoded frames converted to BGRA at their own size by the
// drawing's own scaler, and pulled from a reader as the drawing takes them.
#pragma once

#include <cstdint>
#include <vector>

#include "pipeline/ffmpeg_holders.h"
#include "pipeline/media_reader.h"
#include "visual/picture_scaler.h"

// The frame's pixels as BGRA at its own size, rows top first; empty when it has none.
inline std::vector<std::uint8_t> ToBgra(const AVFrame& frame) {
  static PictureScaler scaler;
  if (!frame.data[0] || frame.width <= 0 || frame.height <= 0) return {};
  const std::size_t bytes = static_cast<std::size_t>(frame.width) * frame.height * 4;
  std::vector<std::uint8_t> pixels(bytes + PictureScaler::kOverrunBytes);
  if (!scaler.Scale(frame, frame.width, frame.height, pixels.data(), frame.width * 4)) return {};
  pixels.resize(bytes);
  return pixels;
}

// One pull in `mode`; the BGRA pixels of the picture it kept, or empty. `pull`, when given,
// receives what the pull did.
inline std::vector<std::uint8_t> PullPicture(MediaReader& reader, VideoPull* pull = nullptr,
                                             VideoPullMode mode = VideoPullMode::kHold) {
  const VideoPull made = reader.ReadVideo(mode);
  if (pull) *pull = made;
  FramePtr frame(av_frame_alloc());
  if (!made.picture || !frame || !reader.TakeVideoPicture(frame.get())) return {};
  return ToBgra(*frame);
}
