// Pictures pulled from a reader as the drawing would take them: a hold, then the conversion.
#pragma once

#include <cstdint>

#include "pipeline/media_reader.h"

// One pull in `mode`; the converted pixels of the picture it kept, or null. `pull`, when given,
// receives what the pull did.
inline const std::uint8_t* PullPicture(MediaReader& reader, VideoPull* pull = nullptr,
                                       VideoPullMode mode = VideoPullMode::kHold) {
  const VideoPull made = reader.ReadVideo(mode);
  if (pull) *pull = made;
  return made.picture ? reader.ConvertVideoPicture() : nullptr;
}
