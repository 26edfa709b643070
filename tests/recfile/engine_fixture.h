#pragma once
// Shared set-up of the engine's tests: fakes installed, run time and engine
// settings fresh, helpers for record files and the console screen.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dosrt/runtime.h"
#include "fakes/test_services.h"
#include "recfile/engine_settings.h"
#include "recfile/record_file.h"
#include "screen/console.h"

namespace kestran::recfile::testing {

// The bytes of record k: its number in the first four bytes, then a pattern
// that differs from record to record.
inline std::string RecordBytes(int k, int length = 315) {
  std::string bytes(static_cast<std::size_t>(length), '\0');
  for (int i = 0; i < length; ++i) bytes[i] = static_cast<char>((k * 7 + i * 13 + 1) & 0xFF);
  for (int i = 0; i < 4 && i < length; ++i) bytes[i] = static_cast<char>((k >> (8 * i)) & 0xFF);
  return bytes;
}

inline std::string RecordsBytes(int count, int length = 315) {
  std::string all;
  for (int k = 0; k < count; ++k) all += RecordBytes(k, length);
  return all;
}

// The next record copied out of the buffer, as a reader that keeps it does:
// the record where it lies, then a copy; nothing copied when there is none.
inline void ReadNext(RecordFile& file, void* record) {
  const std::uint8_t* from = file.NextInPlace();
  if (from != nullptr) std::memcpy(record, from, static_cast<std::size_t>(file.RecordLength));
}

struct Outcome {
  bool ended = false;
  int exit_status = 0;  // ExitStatus as the run time holds it
  bool fatal = false;   // a run-time error is pending
  int ExitCode() const { return exit_status & 0xFF; }
};

// Runs the step and tells whether, and how, it ended the program.
inline Outcome RunStep(const std::function<void()>& step) {
  Outcome outcome;
  try {
    step();
  } catch (const dosrt::ProgramEnd&) {
    outcome.ended = true;
    outcome.exit_status = dosrt::runtime.ExitStatus;
    outcome.fatal = dosrt::runtime.ErrorAt.Pending();
  }
  return outcome;
}

// Another holder of a file, released from within the program's waits, so a
// test does not depend on real time: after the release_after-th wait.
class ReleasingClock : public fakes::FakeClock {
 public:
  void Sleep(int milliseconds) override {
    FakeClock::Sleep(milliseconds);
    if (on_sleep) on_sleep();
    if (sleeps == release_after && release) release();
  }
  int release_after = 0;
  std::function<void()> release;
  std::function<void()> on_sleep;  // at every wait
};

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    dosrt::ResetRuntime();
    screen::InitConsole();
    ResetEngineSettings();
  }
  ~EngineTest() override { dosrt::ResetRuntime(); }

  // The console rows from the first, trailing spaces removed, up to the last
  // row that holds anything.
  std::vector<std::string> ScreenLines() const {
    std::vector<std::string> lines;
    for (int row = 1; row <= screen::kRows; ++row) {
      std::string text = sys.screen.RowText(row);
      text.erase(text.find_last_not_of(' ') + 1);
      lines.push_back(text);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }
  // Rows 1 to n as they stand (trailing spaces removed), empty ones kept.
  std::vector<std::string> FirstRows(int n) const {
    std::vector<std::string> lines;
    for (int row = 1; row <= n; ++row) {
      std::string text = sys.screen.RowText(row);
      text.erase(text.find_last_not_of(' ') + 1);
      lines.push_back(text);
    }
    return lines;
  }

  fakes::TestServices sys;
};

}  // namespace kestran::recfile::testing
