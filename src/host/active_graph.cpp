#include "host/active_graph.h"

#include <utility>

ActiveGraph& ActiveGraph::Instance() {
  // Never destroyed: entries may still run on host threads while the process exits.
  static ActiveGraph* slot = new ActiveGraph;
  return *slot;
}

std::shared_ptr<IVAGraph> ActiveGraph::Get() {
  ScopedLock hold(lock_);
  return graph_;
}

std::shared_ptr<IVAGraph> ActiveGraph::Exchange(std::shared_ptr<IVAGraph> graph) {
  ScopedLock hold(lock_);
  std::swap(graph_, graph);
  return graph;
}
