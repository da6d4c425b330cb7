/*
 * Chooses a track's subtitle layer by whether its event queue holds bitmaps.
 */
#include "visual/subtitle_layer.h"

#include "visual/bitmap_subtitle_overlay.h"
#include "visual/subtitle_overlay.h"

std::unique_ptr<SubtitleLayer> CreateSubtitleLayer(std::shared_ptr<SubtitleEventQueue> events, int storage_width,
                                                   int storage_height) {
  // A null queue goes to the text overlay; `bitmaps()` is asked before the move.
  if (events && events->bitmaps()) return BitmapSubtitleOverlay::Create(std::move(events), storage_width, storage_height);
  return SubtitleOverlay::Create(std::move(events), storage_width, storage_height);
}
