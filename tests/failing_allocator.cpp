/*
 * Replaces the global operator new and delete with malloc and free, and makes one counted
 * allocation fail. Both throwing and nothrow forms ask Fails before they take memory. The state is
 * per thread, so arming, allocating and asking for the result must happen on the same thread.
 */
#include "failing_allocator.h"

#include <cstdlib>
#include <new>

namespace {

thread_local long countdown = 0;  // allocations to the one that fails; 0: none armed
thread_local int fault_kind = kOutOfMemory;
thread_local bool failed = false;

// True when this allocation is the armed one.
bool Fails() {
  // Armed with 3, two allocations pass and the third brings the count to 0 and fails; at 0 later
  // ones pass again.
  if (countdown <= 0 || --countdown > 0) return false;
  failed = true;
  return true;
}

void* Allocate(std::size_t n) {
  if (Fails()) {
    if (fault_kind == kOtherFault) throw InjectedFault{};
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would look like exhausted memory.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

void* AllocateOrNull(std::size_t n) noexcept { return Fails() ? nullptr : std::malloc(n ? n : 1); }

}  // namespace

extern "C" void corvane_fail_allocation(long nth, int fault) {
  countdown = nth > 0 ? nth : 0;
  fault_kind = fault;
  failed = false;
}

extern "C" int corvane_allocation_failed() { return failed ? 1 : 0; }

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return AllocateOrNull(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return AllocateOrNull(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
