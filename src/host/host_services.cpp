/*
 * Keeps the host's tables in an array parallel to the list of their numbers. Each operation looks
 * its table up again by number, so RegisterHostTables must have run before AnnounceLength or
 * HostPlaybackPosition.
 */
#include "host/host_services.h"

namespace {

// In the order the host is asked for them.
constexpr std::uint32_t kTableNumbers[] = {11, 0, 2, 3, 4};
constexpr int kTableCount = sizeof kTableNumbers / sizeof kTableNumbers[0];

HostTable kept_tables[kTableCount] = {};

using NotifyLoaded = std::uint32_t(CORVANE_STDCALL*)();
using SetLength = void(CORVANE_STDCALL*)(float seconds, std::int32_t one);
using GetPosition = double(CORVANE_STDCALL*)();

// The index counts from 0, so (4, 1) is the second operation of table 4. Nothing checks that
// Operation matches the host routine's signature.
template <typename Operation>
Operation HostOperation(std::uint32_t table_number, int index) {
  return reinterpret_cast<Operation>(HostServiceTable(table_number)[index]);
}

}  // namespace

void RegisterHostTables(HostTableProc table_proc) {
  for (int i = 0; i < kTableCount; ++i) kept_tables[i] = table_proc(kTableNumbers[i]);
  HostOperation<NotifyLoaded>(0, 0)();
}

HostTable HostServiceTable(std::uint32_t table_number) {
  for (int i = 0; i < kTableCount; ++i) {
    if (kTableNumbers[i] == table_number) return kept_tables[i];
  }
  return nullptr;
}

void AnnounceLength(float seconds) { HostOperation<SetLength>(11, 0)(seconds, 1); }

double HostPlaybackPosition() { return HostOperation<GetPosition>(4, 1)(); }
