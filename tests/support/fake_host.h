// The player's service tables for unit tests that link the core library, registered as the
// player registers them (tables 11, 0, 2, 3 and 4). The fake records the length announcements
// and reports the playback position a test sets. It is process-wide, as the core library's
// record of the tables is.
#pragma once

#include <cstdint>
#include <vector>

#include "host/host_services.h"

namespace fake_host {

struct LengthAnnouncement {
  float seconds;
  std::int32_t one;
};

// The table procedure the core library is registered with.
HostTable CORVANE_STDCALL Tables(std::uint32_t number);

// Forgets the announcements and sets the position back to 0.
void Reset();

// Resets the fake and registers its tables with the core library. Inline, so that the support
// library itself needs no core library: only the unit tests link one.
inline void Register() {
  Reset();
  RegisterHostTables(&Tables);
}

// The lengths announced since the last reset, in order.
std::vector<LengthAnnouncement> Lengths();

// The position table 4 reports from now on, in seconds.
void SetPosition(double seconds);

}  // namespace fake_host
