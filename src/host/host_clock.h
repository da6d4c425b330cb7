// The player's playback position as the pipeline's clock: table 4's position operation.
#pragma once

#include "pipeline/playback_clock.h"

// The one clock every graph of the entry layer is made with; it lives as long as the module.
PlaybackClock& HostClock();
