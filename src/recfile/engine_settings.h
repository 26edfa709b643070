#pragma once
// The record file engine's module-wide settings, constants and state.
#include <cstdint>

namespace kestran::recfile {

extern std::int32_t MaxBufferSize;        // 65534
extern std::uint8_t BufferSource;         // 0 DOS block, 1 program heap
extern std::int16_t RetryTimeoutSeconds;  // 5
// Result of the last DosAllocate or DosRelease.
extern std::uint8_t LastMemoryResult;

// Access and sharing byte of a record file's open: read and write,
// compatibility sharing.
constexpr std::uint8_t OpenReadWrite = 2;

constexpr std::int32_t StatusNoRecord = -255;

// Back to the initial values (the engine's start-up; tests).
void ResetEngineSettings();

}  // namespace kestran::recfile
