#pragma once
// The run-time core: the exit status, the place of a pending fatal error, the
// exit chain and the single path by which the program ends.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_result.h"

namespace kestran::dosrt {

struct ErrorLocation {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  bool Pending() const { return segment != 0 || offset != 0; }
};

using ExitHandler = void (*)();

// The run-time's module-wide state, as a run finds it.
struct Runtime {
  std::int16_t ExitStatus = 0;
  ErrorLocation ErrorAt;
  // The handler that runs first at the end of the program; a module hooks in
  // by remembering this value and storing its own handler here.
  ExitHandler ExitProc = nullptr;
  // The pending input/output result of unchecked text-file operations.
  int InOutRes = 0;
  // The system's words for the checked operation whose failure raised the
  // pending run-time error, for the error's line.
  std::string FailedCheckReason;
};
extern Runtime runtime;

// A module's place in the exit chain. Hook puts the module's handler first
// and keeps the one it displaced; the handler hands on as its first act, so
// the rest of the chain runs whatever happens in it. Handlers so run newest
// first.
class ExitHook {
 public:
  void Hook(ExitHandler handler) {
    next_ = runtime.ExitProc;
    runtime.ExitProc = handler;
  }
  void HandOn() const { runtime.ExitProc = next_; }

 private:
  ExitHandler next_ = nullptr;
};

// Thrown by Halt and RunError; caught only at the program entry, which then
// runs the exit chain.
struct ProgramEnd {};

// Resets the run-time state for a new run (the program entry and tests).
void ResetRuntime();

// Ends the program with an exit code: sets ExitStatus only.
[[noreturn]] void Halt(int code);

// Raises a fatal run-time error: sets ExitStatus to the code and ErrorAt to the
// place of the call (the return address as an offset into the program image,
// never both words zero), then ends the program.
[[noreturn]] void RunError(int code);
// As RunError, at a place given by the caller (crash handlers).
[[noreturn]] void RunErrorAt(int code, ErrorLocation where);

// The location that RunError gives for a code address.
ErrorLocation LocationOf(const void* code_address);

// Returns and clears the pending input/output result.
int IoResult();

// Raises RunError(code) when code is not 0: the form of a checked operation.
void CheckIo(int code);
// The same for a call of the file services, whose words the error's line
// gives.
void CheckIo(const platform::FileResult& result);

// Runs a piece of the program until it ends: a ProgramEnd stops it, and
// memory that cannot be had is the fatal heap overflow (203), placed at the
// piece's code.
void RunToEnd(void (*body)());

// Runs the exit handlers newest first (each taken off before it runs, the
// pending I/O result cleared before each, a fatal error inside one recorded
// and the chain carried on), writes the standard report when an error is
// still pending, and returns the process exit code: the low byte of
// ExitStatus.
int RunExitChain();

// "Runtime error NNN at SSSS:OOOO." for the current state, on the run-time's
// Output channel.
void WriteStandardReport();

// The Output channel, as far as the standard report needs it: the console
// binds it when it starts, as a console replacement on DOS reassigns
// Output; unbound, the report goes nowhere.
using OutputLineWriter = void (*)(std::string_view line);
void BindOutput(OutputLineWriter write_line);

}  // namespace kestran::dosrt
