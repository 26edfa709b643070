#include "dosrt/termination.h"

#include <atomic>
#include <csignal>

namespace kestran::dosrt {

namespace detail {
std::atomic<int> pending_termination{0};
}

namespace {
std::atomic<bool> from_keyboard{false};
}

void RequestTermination(int signal_number) {
  from_keyboard.store(false, std::memory_order_relaxed);
  detail::pending_termination.store(signal_number, std::memory_order_relaxed);
}

void RequestTerminationFromKeyboard() {
  from_keyboard.store(true, std::memory_order_relaxed);
  detail::pending_termination.store(SIGINT, std::memory_order_relaxed);
}

bool TerminationFromKeyboard() {
  return PendingTermination() != 0 && from_keyboard.load(std::memory_order_relaxed);
}

void ClearTermination() {
  detail::pending_termination.store(0, std::memory_order_relaxed);
  from_keyboard.store(false, std::memory_order_relaxed);
}

const char* TerminationName(int signal_number) {
  // Reads the keyboard flag without asking for a pending request, so take the name before
  // ClearTermination: afterwards a Ctrl-C reads "SIGINT".
  if (signal_number == SIGINT && from_keyboard.load(std::memory_order_relaxed)) return "Ctrl-C";
  switch (signal_number) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    default: return "a termination request";
  }
}

}  // namespace kestran::dosrt
