// The player's service tables for unit tests that link the plugin's libraries, registered as
// the player registers them (tables 11, 0, 2, 3 and 4): the operations the plugin calls are
// there and do nothing; the playback position is 0. Process-wide, as the plugin's record of the
// tables is.
#pragma once

#include <cstdint>

#include "host/host_services.h"

namespace fake_host {

// The table procedure the core library is registered with.
HostTable CORVANE_STDCALL Tables(std::uint32_t number);

// Registers the tables with the plugin's libraries. Inline, so that the support library itself
// needs none of them: only the unit tests link them.
inline void Register() { RegisterHostTables(&Tables); }

}  // namespace fake_host
