// Ownership and scoping for Win32 critical sections, so a lock is never left held on an early
// return and is initialised and deleted exactly once. A critical section is recursive for the
// thread that holds it; the analysis treats it as exclusive, so code that would re-enter a
// lock it holds calls the `Locked` form of the operation instead.
#pragma once

#include "platform/platform.h"
#include "platform/thread_annotations.h"

class CAPABILITY("mutex") CriticalSection {
 public:
  CriticalSection() { InitializeCriticalSection(&cs_); }
  ~CriticalSection() { DeleteCriticalSection(&cs_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter() ACQUIRE() { EnterCriticalSection(&cs_); }
  void Leave() RELEASE() { LeaveCriticalSection(&cs_); }
  // For std::condition_variable_any, which leaves the section for its wait and enters it again.
  void lock() ACQUIRE() { Enter(); }
  void unlock() RELEASE() { Leave(); }

 private:
  CRITICAL_SECTION cs_;
};

class SCOPED_CAPABILITY ScopedLock {
 public:
  explicit ScopedLock(CriticalSection& cs) ACQUIRE(cs) : cs_(cs) { cs_.Enter(); }
  ~ScopedLock() RELEASE() { cs_.Leave(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  CriticalSection& cs_;
};
