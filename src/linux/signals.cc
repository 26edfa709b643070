#include "screen/screen_catch_up.h"
#include "linux/signals.h"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstddef>

#include "dosrt/failure_note.h"
#include "dosrt/runtime.h"
#include "dosrt/termination.h"
#include "platform/result_codes.h"
#include "platform/services.h"
#include "screen/screen.h"

namespace kestran::linux {

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT};

// A crash may come from an exhausted stack, so its handler needs its own.
alignas(16) char crash_stack[512 * 1024];

// The code of the crash being handled; a second crash while the exit chain
// runs ends the process at once with it.
volatile sig_atomic_t crash_code = 0;

// Seconds the exit chain may take after a crash before the process is ended
// anyway: code that crashed may hold a lock the chain needs.
constexpr unsigned kCrashChainSeconds = 5;

[[noreturn]] void EndAtOnce(int) { _exit(crash_code); }

// The faulting instruction: the program counter of the interrupted context,
// or the address the kernel reports.
const void* FaultAddress(siginfo_t* info, void* context) {
  if (context != nullptr) {
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
#else
    (void)uc;
#endif
  }
  return info != nullptr ? info->si_addr : nullptr;
}

void StartWatchdog() {
  struct sigaction action {};
  action.sa_handler = EndAtOnce;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  alarm(kCrashChainSeconds);
}

// A crash is a fatal run-time error: the exit chain restores the terminal and
// writes the error log, the last frame goes out, and the process ends.
void OnCrash(int signal_number, siginfo_t* info, void* context) {
  const int code = signal_number == SIGFPE ? platform::run_error::kDivisionByZero : platform::run_error::kGeneralProtection;
  if (crash_code != 0) _exit(crash_code);
  crash_code = code;
  StartWatchdog();
  dosrt::runtime.ExitStatus = static_cast<std::int16_t>(code);
  dosrt::runtime.ErrorAt = dosrt::LocationOf(FaultAddress(info, context));
  platform::Services& services = platform::Sys();
  // A console tone outlives the process: a crash during the alarm must not
  // leave it sounding, whatever happens to the chain.
  if (services.speaker != nullptr) services.speaker->Off();
  int exit_code = code;
  try {
    exit_code = dosrt::RunExitChain();
    if (services.display != nullptr && services.screen != nullptr) {
      screen::CatchUpScreen();
      services.display->End(*services.screen);
    }
    dosrt::WriteFailureLine(services.error_output_fd, exit_code);
  } catch (...) {
    // Nothing more can be saved; end with what the chain decided.
  }
  _exit(exit_code);
}

// SIGINT that the terminal sends for Ctrl-C comes from the kernel; one sent
// with kill comes from a process.
void OnTerminationRequest(int signal_number, siginfo_t* info, void*) {
  if (signal_number == SIGINT && info != nullptr && info->si_code == SI_KERNEL) {
    dosrt::RequestTerminationFromKeyboard();
  } else {
    dosrt::RequestTermination(signal_number);
  }
}

void InstallCrashHandlers() {
  stack_t stack{};
  stack.ss_sp = crash_stack;
  stack.ss_size = sizeof crash_stack;
  stack.ss_flags = 0;
  sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = OnCrash;
  // SA_NODEFER lets a second crash inside the handler reach it (and end at
  // once) instead of killing the process with the signal's default action.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int s : kTerminationSignals) sigaddset(&action.sa_mask, s);
  for (int s : kCrashSignals) sigaction(s, &action, nullptr);
}

// A signal the program was started with ignored (nohup, a background job)
// stays ignored: whoever started it asked for the run not to end by it.
bool StartedIgnored(int signal_number) {
  struct sigaction current {};
  return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void InstallTerminationHandlers() {
  struct sigaction action {};
  action.sa_sigaction = OnTerminationRequest;
  action.sa_flags = SA_SIGINFO;  // no SA_RESTART: a sleep or a read wakes up to look at the request
  sigemptyset(&action.sa_mask);
  for (int s : kTerminationSignals) {
    if (!StartedIgnored(s)) sigaction(s, &action, nullptr);
  }
}

}  // namespace

void InstallSignalHandlers() {
  InstallCrashHandlers();
  InstallTerminationHandlers();
  // A closed output (a pipe whose reader went away) must be an I/O error of
  // the write, not the end of the process.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace kestran::linux
