// The player calls the descriptor table's entries (and Windows calls the dialog procedure)
// from frames that have no handler for a C++ exception: one that unwinds out of the plugin ends
// the player's process. Each such entry runs its work through Guarded, which gives the
// interface's answer for a failed call instead (0, nothing drawn, the buffer left alone).
#pragma once

// `work()`, or `failure` when it throws anything.
template <typename Result, typename Work>
Result Guarded(Result failure, Work&& work) noexcept {
  try {
    return work();
  } catch (...) {
    return failure;
  }
}

// `work()` for an entry that gives nothing back.
template <typename Work>
void Guarded(Work&& work) noexcept {
  try {
    work();
  } catch (...) {
  }
}
