// The process-wide current CD+G decoder and the one CD+G surface that receives its picture.
//
// The slot is shared by threads: the reader's Open (of a file being played) empties it and may
// install a decoder, drop_cdg_decoder empties it, and the drawing path advances the decoder and
// reads the picture. One lock guards the slot, the decoder in it and the surface, so no use of
// a decoder overlaps its replacement or destruction. That lock is innermost: nothing done under
// it takes another lock, so it may be taken while holding any of the plugin's other locks.
#pragma once

#include <functional>

#include "visual/cdg_decoder.h"
#include "visual/memory_cdg_surface.h"

// Destroys the current decoder, if any (which clears the surface's picture to black).
void ClearCurrentCdgDecoder();

// Replaces the current decoder with one for `cdg_path`, attached to the CD+G surface and
// opened. A decoder whose Open succeeded with a duration below 1 ms is discarded at once, so
// the slot is left empty; one whose Open failed stays, showing black.
void InstallCdgDecoderFor(const char* cdg_path);

bool HasCurrentCdgDecoder();

// Calls `use` with the current decoder and the CD+G surface, under the slot's lock; false,
// without calling it, when the slot is empty. `use` must not call back into the slot nor take
// another lock, and must not keep either reference beyond the call.
bool WithCurrentCdgDecoder(const std::function<void(CdgDecoder&, const MemoryCdgSurface&)>& use);
