#include "recfile/engine_settings.h"

#include "recfile/program_heap.h"

namespace kestran::recfile {

Engine engine;

void ResetEngineSettings() {
  engine = {};
  // A new run starts with the whole of its heap free.
  ResetProgramHeap();
}

}  // namespace kestran::recfile
