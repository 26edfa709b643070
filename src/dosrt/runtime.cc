#include "dosrt/runtime.h"

#include <cstdint>
#include <new>

#include "dosrt/failure_note.h"
#include "dosrt/text_helpers.h"
#include "platform/result_codes.h"

// Set by the GNU linker at the first byte of the program image; code
// addresses are counted from here, so a location is the same from run to run
// even when the image is loaded at a random address.
extern "C" char __executable_start;

namespace kestran::dosrt {

Runtime runtime;

namespace {

// "run-time error 216 at 0001:2A3F" for the standard-error line.
void NoteRunTimeError() {
  if (EndCauseNoted()) return;
  ShortString what = "run-time error ";
  what += IntegerText(runtime.ExitStatus);
  what += " at ";
  what += HexWord(runtime.ErrorAt.segment);
  what += ":";
  what += HexWord(runtime.ErrorAt.offset);
  if (!runtime.FailedCheckReason.empty()) {
    what += ": ";
    what += runtime.FailedCheckReason;
  }
  NoteEndCause(what);
}

OutputLineWriter output_line = nullptr;

}  // namespace

void BindOutput(OutputLineWriter write_line) { output_line = write_line; }

void ResetRuntime() { runtime = {}; }

void Halt(int code) {
  runtime.ExitStatus = static_cast<std::int16_t>(code);
  throw ProgramEnd{};
}

void RunErrorAt(int code, ErrorLocation where) {
  runtime.ErrorAt = where;
  runtime.ExitStatus = static_cast<std::int16_t>(code);
  throw ProgramEnd{};
}

// Not inlined, so that the return address is the caller's call site.
[[gnu::noinline]] void RunError(int code) {
  RunErrorAt(code, LocationOf(__builtin_return_address(0)));
}

ErrorLocation LocationOf(const void* code_address) {
  auto image_offset = reinterpret_cast<std::uintptr_t>(code_address) -
                      reinterpret_cast<std::uintptr_t>(&__executable_start);
  ErrorLocation where;
  where.segment = static_cast<std::uint16_t>(image_offset >> 16);
  where.offset = static_cast<std::uint16_t>(image_offset);
  // Both words zero means "no error pending"; a real error never reads so.
  if (!where.Pending()) where.offset = 1;
  return where;
}

int IoResult() {
  int result = runtime.InOutRes;
  runtime.InOutRes = 0;
  return result;
}

// Not inlined: the error is placed at the checked operation's caller.
[[gnu::noinline]] void CheckIo(int code) {
  if (code != 0) {
    runtime.FailedCheckReason.clear();
    RunErrorAt(code, LocationOf(__builtin_return_address(0)));
  }
}

[[gnu::noinline]] void CheckIo(const platform::FileResult& result) {
  if (!result.ok()) {
    runtime.FailedCheckReason = result.reason();
    RunErrorAt(result.code(), LocationOf(__builtin_return_address(0)));
  }
}

void RunToEnd(void (*body)()) {
  try {
    body();
  } catch (const ProgramEnd&) {
    // Halt or a fatal error has recorded itself.
  } catch (const std::bad_alloc&) {
    runtime.ExitStatus = platform::run_error::kHeapOverflow;
    runtime.ErrorAt = LocationOf(reinterpret_cast<const void*>(body));
  } catch (...) {
    // Without this the program would end in std::terminate, with the
    // terminal still raw and the change log's lines unwritten.
    runtime.ExitStatus = platform::run_error::kUnhandledException;
    runtime.ErrorAt = LocationOf(reinterpret_cast<const void*>(body));
  }
}

int RunExitChain() {
  if (runtime.ErrorAt.Pending()) NoteRunTimeError();
  while (runtime.ExitProc != nullptr) {
    ExitHandler handler = runtime.ExitProc;
    runtime.ExitProc = nullptr;  // a handler that wants the next one puts it back
    runtime.InOutRes = 0;
    // A fatal error inside a handler records itself; the handlers still in
    // the chain run on.
    RunToEnd(handler);
  }
  if (runtime.ErrorAt.Pending()) {
    NoteRunTimeError();
    // The report of the error stands; a console that cannot take it must
    // neither end the program here nor change what is reported.
    std::int16_t status = runtime.ExitStatus;
    ErrorLocation where = runtime.ErrorAt;
    try {
      WriteStandardReport();
    } catch (const ProgramEnd&) {
      runtime.ExitStatus = status;
      runtime.ErrorAt = where;
    }
  }
  return runtime.ExitStatus & platform::exit_code::kLowByte;
}

void WriteStandardReport() {
  // Three digits, zeros in front: "Runtime error 002".
  ShortString code = IntegerText(runtime.ExitStatus & platform::exit_code::kLowByte);
  ShortString report = "Runtime error ";
  for (std::size_t width = code.size(); width < 3; ++width) report += '0';
  report += code;
  report += " at ";
  report += HexWord(runtime.ErrorAt.segment);
  report += ":";
  report += HexWord(runtime.ErrorAt.offset);
  report += ".";
  if (output_line != nullptr) output_line(report);
}

}  // namespace kestran::dosrt
