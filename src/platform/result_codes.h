#pragma once
// Every result code the program passes around, named once: the DOS and
// input/output result codes that file services, the engine's IoStatus and
// checked operations carry, the fatal run-time error codes, and the process
// exit codes.

namespace kestran::platform {

// DOS and input/output result codes (0 is success).
namespace dos {
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
// Sharing and lock conflicts included.
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kInsufficientMemory = 8;
inline constexpr int kInvalidBlock = 9;
inline constexpr int kInvalidAccessCode = 12;
inline constexpr int kNotSameDevice = 17;
inline constexpr int kNoMoreFiles = 18;
inline constexpr int kWriteProtected = 19;
inline constexpr int kSeekError = 25;
inline constexpr int kFileExists = 80;
inline constexpr int kReadFault = 100;
// A failed or short write (a full disk).
inline constexpr int kWriteFault = 101;
inline constexpr int kFileNotOpen = 103;
inline constexpr int kNotOpenForInput = 104;
inline constexpr int kNotOpenForOutput = 105;
// A DOS critical error is 150 plus its number.
inline constexpr int kCriticalErrorBase = 150;
inline constexpr int kGeneralFailure = kCriticalErrorBase + 12;
inline constexpr int kSharingViolation = kCriticalErrorBase + 13;
}  // namespace dos

// Fatal run-time errors raised by the program itself rather than by a file.
namespace run_error {
inline constexpr int kDivisionByZero = 200;  // SIGFPE
inline constexpr int kHeapOverflow = 203;
inline constexpr int kGeneralProtection = 216;  // SIGSEGV, SIGBUS, SIGILL
// Any other exception that leaves the program's code: a fault of the program
// itself, ended as fatally as a crash but through the whole exit chain.
inline constexpr int kUnhandledException = 217;
}  // namespace run_error

// The process exit code is the low byte of ExitStatus:
// - 0 after a completed run, after the engine's record-length abort, and
//   after --help or --version;
// - 1 after the usage screen or an error screen, and when the answer to
//   --help or --version cannot be written;
// - the I/O status after the engine's error report;
// - the error code after a fatal run-time error;
// - 128 plus the signal's number after a termination request.
namespace exit_code {
inline constexpr int kDone = 0;
inline constexpr int kStoppedEarly = 1;
inline constexpr int kSignalBase = 128;
inline constexpr int kLowByte = 0xFF;
}  // namespace exit_code

}  // namespace kestran::platform
