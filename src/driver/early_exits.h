#pragma once
// The two screens that end a run early, each with exit code 1.
#include <cstdint>

namespace kestran::driver {

// Error-screen kinds.
inline constexpr std::uint8_t kErrorReading = 1;  // "An error occurred reading OVUSERS.DAT!"
inline constexpr std::uint8_t kErrorWriting = 2;  // "An error occurred writing OVUSERS.DAT!"
inline constexpr std::uint8_t kErrorMissing = 3;  // "Unable to find OVUSERS.DAT!"
inline constexpr std::uint8_t kErrorBackup = 4;   // "Unable to back up OVUSERS.DAT!"
inline constexpr std::uint8_t kErrorJournal = 5;  // "An error occurred writing OVUSERS.JNL!"
inline constexpr std::uint8_t kErrorNoRun = 6;    // "Nothing to take back in OVUSERS.JNL!"
inline constexpr std::uint8_t kErrorNotOurs = 7;  // "OVUSERS.JNL is not OVUSERS.DAT's journal!"

// The message of a kind under the title box, the bell, exit code 1.
[[noreturn]] void ShowErrorScreen(std::uint8_t kind);
// How to call the program, under the title box; exit code 1.
[[noreturn]] void ShowUsageScreen();
}  // namespace kestran::driver
