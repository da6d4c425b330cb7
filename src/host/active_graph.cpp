#include "host/active_graph.h"

#include <chrono>
#include <thread>
#include <utility>

ActiveGraph& ActiveGraph::Instance() {
  // Never destroyed: entries may still run on host threads while the process exits.
  static ActiveGraph* slot = new ActiveGraph;
  return *slot;
}

std::shared_ptr<MediaGraph> ActiveGraph::Get() {
  ScopedLock hold(lock_);
  return graph_;
}

std::shared_ptr<MediaGraph> ActiveGraph::Exchange(std::shared_ptr<MediaGraph> graph) {
  ScopedLock hold(lock_);
  std::swap(graph_, graph);
  return graph;
}

void ActiveGraph::Retire(std::shared_ptr<MediaGraph> graph) {
  if (graph) graph->Interrupt();
  // Out of the slot, nobody can take a new reference, so the count only falls. The calls that
  // hold one are a pull, a seek or a drawing call: short, so a light wait will do.
  for (int spins = 0; graph && graph.use_count() > 1; ++spins) {
    if (spins < 64)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  graph.reset();
}
