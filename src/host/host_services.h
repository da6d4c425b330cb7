// The host's side of the interface as the plugin uses it: the five service tables the host
// hands out at registration, and the two host operations the plugin calls. The table addresses
// are written only by RegisterHostTables (during XMPIN_GetInterface) and read without a lock:
// the host registers the plugin before it calls any entry.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// One word of a host service table or of the descriptor table: 32 bits in the DLL,
// pointer-sized natively.
using HostWord = std::uintptr_t;
// A host-owned table of operation addresses; the plugin never copies, changes or frees one.
using HostTable = const HostWord*;
// The host's table procedure: the table of the given number.
using HostTableProc = HostTable(CORVANE_STDCALL*)(std::uint32_t table_number);

// Asks the procedure for tables 11, 0, 2, 3 and 4 in that order, keeps them (replacing any
// kept before), then calls the first operation of table 0 once. The results are not tested.
void RegisterHostTables(HostTableProc table_proc);

// The kept table of that number; null before registration or for a number the plugin does
// not use.
HostTable HostServiceTable(std::uint32_t table_number);

// Table 11, first operation: tells the host the length of the file being opened, in seconds.
void AnnounceLength(float seconds);

// Table 4, second operation: the host's playback position within the file, in seconds.
double HostPlaybackPosition();
