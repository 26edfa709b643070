/*
 * Keeps one process-wide number for a requested termination, with 0 meaning none. A later request
 * overwrites an earlier one, and relaxed ordering carries the number alone, publishing no other
 * data between threads.
 */
#include "platform/termination.h"

#include <atomic>
#include <csignal>

namespace kestran::platform {

namespace {
std::atomic<int> pending{0};
}

int PendingTermination() { return pending.load(std::memory_order_relaxed); }
void RequestTermination(int signal_number) { pending.store(signal_number, std::memory_order_relaxed); }
void ClearTermination() { pending.store(0, std::memory_order_relaxed); }

const char* TerminationName(int signal_number) {
  switch (signal_number) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    default: return "a termination request";
  }
}

}  // namespace kestran::platform
