// Makes one chosen C++ allocation of the calling thread throw, so a test can make the plugin
// throw at each point where it allocates. Natively the program under test links this and
// exports it, and the plugin's module binds its allocations to it; the Win32 build links it
// into a copy of the DLL made for this test alone, which exports the controls. The DLL that
// ships has none of it.
#pragma once

#ifdef _WIN32
#define CORVANE_FAULT_EXPORT __declspec(dllexport)
#else
#define CORVANE_FAULT_EXPORT __attribute__((visibility("default")))
#endif

// What the failing allocation throws.
enum AllocationFault : int {
  kOutOfMemory = 0,  // std::bad_alloc; a nothrow allocation gives null instead
  kOtherFault = 1,   // an InjectedFault, which nothing in the plugin names
};
struct InjectedFault {};

extern "C" {
// The `nth` allocation of the calling thread from now on fails with `fault`, once; 0 disarms.
CORVANE_FAULT_EXPORT void corvane_fail_allocation(long nth, int fault);
// Whether the armed allocation has failed since the last corvane_fail_allocation.
CORVANE_FAULT_EXPORT int corvane_allocation_failed();
}
