// The graph of the file being played, shared by the entries that the host calls from several
// threads. An entry that uses the graph holds a reference for the length of its call, so a
// graph replaced or closed on another thread is destroyed only once the last such call is
// done: no call ever uses a graph that is being destroyed.
//
// The slot's own lock guards only the pointer and is never held while a graph is used, built
// or destroyed; it comes after the entry lock in the lock order and before every other lock.
#pragma once

#include <memory>

#include "pipeline/media_graph.h"
#include "platform/critical_section.h"

class ActiveGraph {
 public:
  // The process-wide slot; it lives as long as the module.
  static ActiveGraph& Instance();

  // The graph of the file being played, or null. Takes no allocation.
  std::shared_ptr<MediaGraph> Get();
  // Puts `graph` in the slot and hands back the one it held.
  std::shared_ptr<MediaGraph> Exchange(std::shared_ptr<MediaGraph> graph);

  // Destroys a graph taken out of the slot on the calling thread, once every call still using
  // it on other threads has returned: when this returns, the file is closed.
  static void Retire(std::shared_ptr<MediaGraph> graph);

 private:
  ActiveGraph() = default;

  CriticalSection lock_;
  std::shared_ptr<MediaGraph> graph_ GUARDED_BY(lock_);
};
