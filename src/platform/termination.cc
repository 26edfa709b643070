#include "platform/termination.h"

#include <atomic>

namespace kestran::platform {

namespace {
std::atomic<int> pending{0};
}

int PendingTermination() { return pending.load(std::memory_order_relaxed); }
void RequestTermination(int signal_number) { pending.store(signal_number, std::memory_order_relaxed); }
void ClearTermination() { pending.store(0, std::memory_order_relaxed); }

}  // namespace kestran::platform
