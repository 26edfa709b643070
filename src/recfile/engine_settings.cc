#include "recfile/engine_settings.h"

#include "recfile/program_heap.h"

namespace kestran::recfile {

std::int32_t MaxBufferSize = 65534;
std::uint8_t BufferSource = 0;
std::int16_t RetryTimeoutSeconds = 5;
std::uint8_t LastMemoryResult = 0;

void ResetEngineSettings() {
  MaxBufferSize = 65534;
  BufferSource = 0;
  RetryTimeoutSeconds = 5;
  LastMemoryResult = 0;
  // A new run starts with the whole of its heap free.
  ResetProgramHeap();
}

}  // namespace kestran::recfile
