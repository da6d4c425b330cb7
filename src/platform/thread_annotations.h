// Clang's thread-safety attributes, so the guarded fields and the lock order are checked by
// the compiler (-Wthread-safety); other compilers see nothing.
#pragma once

#if defined(__clang__)
#define CORVANE_TSA(x) __attribute__((x))
#else
#define CORVANE_TSA(x)
#endif

#define CAPABILITY(x) CORVANE_TSA(capability(x))
#define SCOPED_CAPABILITY CORVANE_TSA(scoped_lockable)
#define GUARDED_BY(x) CORVANE_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) CORVANE_TSA(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) CORVANE_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) CORVANE_TSA(acquired_after(__VA_ARGS__))
#define REQUIRES(...) CORVANE_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) CORVANE_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) CORVANE_TSA(release_capability(__VA_ARGS__))
#define EXCLUDES(...) CORVANE_TSA(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) CORVANE_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS CORVANE_TSA(no_thread_safety_analysis)
