#pragma once
// The record file engine's module-wide settings, constants and state.
#include <cstdint>

namespace kestran::recfile {

struct Engine {
  std::int32_t MaxBufferSize = 65534;
  std::uint8_t BufferSource = 0;  // 0 DOS block, 1 program heap
  std::int16_t RetryTimeoutSeconds = 5;
  // Result of the last DosAllocate or DosRelease.
  std::uint8_t LastMemoryResult = 0;
};
extern Engine engine;

// Access and sharing byte of a record file's open: read and write,
// compatibility sharing.
constexpr std::uint8_t OpenReadWrite = 2;

constexpr std::int32_t StatusNoRecord = -255;

// Back to the initial values (the engine's start-up; tests).
void ResetEngineSettings();

}  // namespace kestran::recfile
