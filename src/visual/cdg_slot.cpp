#include "visual/cdg_slot.h"

#include <memory>

#include "platform/critical_section.h"

namespace {

// Defined before the slot, so it is built before and destroyed after it: a decoder destroyed
// with the slot at unload still finds its surface alive.
MemoryCdgSurface g_cdg_surface;

struct CdgSlot {
  CriticalSection lock;
  std::unique_ptr<CdgDecoder> decoder GUARDED_BY(lock);  // g_cdg_surface too
};
CdgSlot g_slot;

}  // namespace

void ClearCurrentCdgDecoder() {
  ScopedLock hold(g_slot.lock);
  g_slot.decoder.reset();
}

void InstallCdgDecoderFor(const char* cdg_path) {
  ScopedLock hold(g_slot.lock);
  g_slot.decoder.reset();
  auto decoder = std::make_unique<CdgDecoder>();
  decoder->AttachSurface(&g_cdg_surface);
  // A title without one whole packet has nothing to draw; an empty slot lets video show.
  if (decoder->Open(cdg_path) && decoder->duration() < 1) return;
  g_slot.decoder = std::move(decoder);
}

bool HasCurrentCdgDecoder() {
  ScopedLock hold(g_slot.lock);
  return g_slot.decoder != nullptr;
}

bool WithCurrentCdgDecoder(const std::function<void(CdgDecoder&, const MemoryCdgSurface&)>& use) {
  ScopedLock hold(g_slot.lock);
  if (!g_slot.decoder) return false;
  use(*g_slot.decoder, g_cdg_surface);
  return true;
}
