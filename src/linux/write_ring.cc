#include "linux/write_ring.h"

#include <cerrno>

#ifdef KESTRAN_IO_URING
#include <liburing.h>

#include <cstdint>
#include <vector>

#include "dosrt/termination.h"
#include "linux/write_outcomes.h"
#endif

namespace kestran::platform {

#ifndef KESTRAN_IO_URING

int OpenWriteRing() { return ENOSYS; }

bool WriteThroughRing(int, std::span<BatchWrite>) { return false; }

#else

namespace {

// Room for a load's write-backs in one submission; the completion queue
// holds twice as many, so it never overflows.
constexpr unsigned kEntries = 256;
// The tag of the request that cancels a batch's writes in flight: every
// write is tagged with its place in the batch.
constexpr std::uint64_t kCancelTag = ~std::uint64_t{0} - 1;
// A submission refused for a passing reason is made again this many times
// in a row.
constexpr int kRefusalsInARow = 32;
// A wait for completions looks at termination requests this often.
constexpr long kWaitSliceNanoseconds = 10'000'000;

struct Ring {
  io_uring ring {};
  bool open = false;
  ~Ring() {
    if (open) io_uring_queue_exit(&ring);
  }
};
Ring the_ring;

// A ring whose waits with a time limit take no request of their own (since
// Linux 5.11), so every request in the queue is one of the batch's.
int SetUp(io_uring& ring) {
  // Completions are reaped only when the program asks for them anyway.
  int result = io_uring_queue_init(kEntries, &ring, IORING_SETUP_COOP_TASKRUN);
  if (result == -EINVAL) result = io_uring_queue_init(kEntries, &ring, 0);
  if (result < 0) return -result;
  if ((ring.features & IORING_FEAT_EXT_ARG) == 0) {
    io_uring_queue_exit(&ring);
    return ENOSYS;
  }
  return 0;
}

// One no-op through the ring, waited for.
int Prove(io_uring& ring) {
  io_uring_prep_nop(io_uring_get_sqe(&ring));
  int result = 0;
  for (int tries = 0; tries < 32; ++tries) {
    result = io_uring_submit_and_wait(&ring, 1);
    if (result != -EINTR && result != -EAGAIN) break;
  }
  if (result < 0) return -result;
  io_uring_cqe* cqe = nullptr;
  if (int waited = io_uring_wait_cqe(&ring, &cqe); waited < 0) return -waited;
  const int answer = cqe->res;
  io_uring_cqe_seen(&ring, cqe);
  return answer < 0 ? -answer : 0;
}

// One batch through the ring: the writes waiting to be handed over (a
// short one's rest among them), the ones in flight, and what came back.
class RingBatch {
 public:
  RingBatch(io_uring& ring, int fd, std::span<BatchWrite> writes) : ring_(ring), fd_(fd), writes_(writes) {
    interruptions_.assign(writes.size(), 0);
    for (std::size_t i = 0; i < writes.size(); ++i) {
      if (writes[i].result.outcome == WriteOutcome::kNotMade) waiting_.push_back(i);
    }
  }
  // False when the ring failed for good.
  bool Run();

 private:
  void HandOver();
  bool Submit();
  void Stop();
  void WaitForCompletions();
  void Complete(std::uint64_t tag, int result);

  io_uring& ring_;
  int fd_;
  std::span<BatchWrite> writes_;
  std::vector<int> interruptions_;
  std::vector<std::size_t> waiting_;  // from next_ on
  std::size_t next_ = 0;
  unsigned in_flight_ = 0;   // taken by the kernel, not yet completed
  unsigned prepared_ = 0;    // in the submission queue, not yet taken
  int refusals_ = 0;          // submissions refused in a row
  bool stopping_ = false;
};

bool RingBatch::Run() {
  while (true) {
    if (!stopping_ && PendingTermination() != 0) Stop();
    HandOver();
    if (prepared_ > 0 && !Submit()) return false;
    if (in_flight_ == 0 && prepared_ == 0 && next_ == waiting_.size()) return true;
    WaitForCompletions();
  }
}

// Requests for the waiting writes while the ring has room for them.
void RingBatch::HandOver() {
  while (next_ < waiting_.size() && in_flight_ + prepared_ < kEntries) {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (sqe == nullptr) return;
    const std::size_t index = waiting_[next_++];
    BatchWrite& write = writes_[index];
    const std::uint32_t done = write.result.done;
    io_uring_prep_write(sqe, fd_, static_cast<const std::uint8_t*>(write.bytes) + done, write.count - done,
                        static_cast<std::uint64_t>(write.position) + done);
    io_uring_sqe_set_data64(sqe, index);
    ++prepared_;
  }
}

// False when the kernel refuses the requests for good: nothing of them was
// taken, and the ring goes (its queue still holds them).
bool RingBatch::Submit() {
  const int taken = io_uring_submit(&ring_);
  if (taken >= 0) {
    prepared_ -= static_cast<unsigned>(taken);
    in_flight_ += static_cast<unsigned>(taken);
    refusals_ = 0;
    return true;
  }
  // Again after a wait: a signal, or a kernel short of room for a moment;
  // the writes in flight first in any case.
  const bool passing = taken == -EINTR || taken == -EAGAIN || taken == -EBUSY;
  if (in_flight_ > 0 || (passing && ++refusals_ < kRefusalsInARow)) return true;
  // Those never taken go back to waiting, for the other way.
  if (!stopping_) next_ -= prepared_;
  prepared_ = 0;
  return false;
}

// A termination request: nothing more is handed over, and the writes in
// flight are asked to stop; each still completes, done or not.
void RingBatch::Stop() {
  stopping_ = true;
  next_ = waiting_.size();
  if (in_flight_ == 0 && prepared_ == 0) return;
  if (io_uring_sqe* sqe = io_uring_get_sqe(&ring_)) {
    io_uring_prep_cancel_fd(sqe, fd_, IORING_ASYNC_CANCEL_ALL);
    io_uring_sqe_set_data64(sqe, kCancelTag);
    ++prepared_;
  }
}

void RingBatch::WaitForCompletions() {
  __kernel_timespec slice {0, kWaitSliceNanoseconds};
  io_uring_cqe* cqe = nullptr;
  const int waited = io_uring_wait_cqe_timeout(&ring_, &cqe, &slice);
  if (waited != 0) return;  // a slice gone, or a signal: look at the request
  unsigned head = 0;
  unsigned seen = 0;
  io_uring_for_each_cqe(&ring_, head, cqe) {
    Complete(cqe->user_data, cqe->res);
    ++seen;
  }
  io_uring_cq_advance(&ring_, seen);
}

void RingBatch::Complete(std::uint64_t tag, int result) {
  if (tag >= writes_.size()) {
    if (tag == kCancelTag) --in_flight_;
    return;  // the cancelling request, or liburing's own
  }
  --in_flight_;
  BatchWrite& write = writes_[tag];
  if (result > 0) {
    write.result.done += static_cast<std::uint32_t>(result);
    interruptions_[tag] = 0;
    if (write.result.done < write.count) {
      waiting_.push_back(tag);  // the rest, as a short write's always is
      return;
    }
    return SetWritten(write);
  }
  if (result == 0) return SetTookNoMore(write);
  const int error = -result;
  if (error == ECANCELED && write.result.done == 0) return;  // asked to stop before it began: not made
  if (error == EINTR || error == EAGAIN || error == ECANCELED) {
    const AfterInterruption next = WhenInterrupted(write, interruptions_[tag]);
    if (next == AfterInterruption::kAgain) {
      waiting_.push_back(tag);
      return;
    }
    if (next == AfterInterruption::kNotMade) return;
  }
  SetFailed(write, error);
}

}  // namespace

int OpenWriteRing() {
  if (the_ring.open) return 0;
  if (int refused = SetUp(the_ring.ring)) return refused;
  if (int refused = Prove(the_ring.ring)) {
    io_uring_queue_exit(&the_ring.ring);
    return refused;
  }
  the_ring.open = true;
  return 0;
}

bool WriteThroughRing(int fd, std::span<BatchWrite> writes) {
  if (OpenWriteRing() != 0) return false;
  RingBatch batch(the_ring.ring, fd, writes);
  if (batch.Run()) return true;
  io_uring_queue_exit(&the_ring.ring);
  the_ring.open = false;
  return false;
}

#endif

}  // namespace kestran::platform
