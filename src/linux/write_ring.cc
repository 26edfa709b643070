#include "linux/write_ring.h"

#include <cerrno>

#ifdef KESTRAN_IO_URING
#include <liburing.h>

#include <cstdint>
#include <vector>

#include "dosrt/termination.h"
#include "linux/write_outcomes.h"
#endif

namespace kestran::linux {

#ifndef KESTRAN_IO_URING

int OpenWriteRing() { return ENOSYS; }

bool WriteThroughRing(int, std::span<BatchWrite>) { return false; }

void CloseWriteRing() {}
bool WriteRingIsOpen() { return false; }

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
  // A batch's bookkeeping, kept from batch to batch: no allocation per load.
  std::vector<int> interruptions;
  std::vector<std::size_t> waiting;
  ~Ring() {
    if (open) io_uring_queue_exit(&ring);
  }
};
Ring the_ring;

// A ring whose waits with a time limit take no request of their own (since
// Linux 5.11), so every request in the queue is one of the batch's.
int SetUp(io_uring& ring) {
  // Completions are reaped only when the program waits for them anyway, and
  // by the one thread that submits: on a local disk the cheapest way a
  // kernel offers (Linux 6.1 on; a quarter of a write's cost), else the
  // next cheapest.
  int result = -EINVAL;
  for (unsigned flags : {IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN, IORING_SETUP_COOP_TASKRUN, 0u}) {
    result = io_uring_queue_init(kEntries, &ring, flags);
    if (result != -EINVAL) break;
  }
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
  RingBatch(Ring& ring, int fd, std::span<platform::BatchWrite> writes)
      : ring_(ring.ring), fd_(fd), writes_(writes), interruptions_(ring.interruptions), waiting_(ring.waiting) {
    interruptions_.assign(writes.size(), 0);
    waiting_.clear();
    for (std::size_t i = 0; i < writes.size(); ++i) {
      if (writes[i].result.outcome == platform::WriteOutcome::kNotMade) waiting_.push_back(i);
    }
  }
  // False when the ring failed for good.
  bool Run();

 private:
  void HandOver();
  bool SubmitAndWait();
  void Stop();
  void Reap();
  void Complete(std::uint64_t tag, int result);

  io_uring& ring_;
  int fd_;
  std::span<platform::BatchWrite> writes_;
  std::vector<int>& interruptions_;
  std::vector<std::size_t>& waiting_;  // from next_ on
  std::size_t next_ = 0;
  unsigned in_flight_ = 0;   // taken by the kernel, not yet completed
  unsigned prepared_ = 0;    // in the submission queue, not yet taken
  int refusals_ = 0;          // submissions refused in a row
  bool stopping_ = false;
};

bool RingBatch::Run() {
  while (true) {
    if (!stopping_ && dosrt::PendingTermination() != 0) Stop();
    HandOver();
    if (in_flight_ == 0 && prepared_ == 0 && next_ == waiting_.size()) return true;
    if (!SubmitAndWait()) return false;
    Reap();
  }
}

// Requests for the waiting writes while the ring has room for them.
void RingBatch::HandOver() {
  while (next_ < waiting_.size() && in_flight_ + prepared_ < kEntries) {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (sqe == nullptr) return;
    const std::size_t index = waiting_[next_++];
    platform::BatchWrite& write = writes_[index];
    const std::uint32_t done = write.result.done;
    io_uring_prep_write(sqe, fd_, static_cast<const std::uint8_t*>(write.bytes) + done, write.count - done,
                        static_cast<std::uint64_t>(write.position) + done);
    io_uring_sqe_set_data64(sqe, index);
    ++prepared_;
  }
}

// One call hands over what is prepared and waits for every write in flight
// to complete, or for a slice of time to pass (a termination request is
// looked at between two slices). False when the kernel refuses the requests
// for good: nothing of them was taken, and the ring goes (its queue still
// holds them).
bool RingBatch::SubmitAndWait() {
  __kernel_timespec slice {0, kWaitSliceNanoseconds};
  io_uring_cqe* cqe = nullptr;
  const int answer = io_uring_submit_and_wait_timeout(&ring_, &cqe, in_flight_ + prepared_, &slice, nullptr);
  // What the kernel took is what left the submission queue.
  const unsigned taken = prepared_ - io_uring_sq_ready(&ring_);
  prepared_ -= taken;
  in_flight_ += taken;
  if (prepared_ == 0 || taken > 0) {
    refusals_ = 0;
    return true;
  }
  // Again after a wait: a signal, or a kernel short of room for a moment;
  // the writes in flight first in any case.
  const bool passing = answer == -EINTR || answer == -EAGAIN || answer == -EBUSY || answer == -ETIME;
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

// Every completion there is.
void RingBatch::Reap() {
  io_uring_cqe* cqe = nullptr;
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
  platform::BatchWrite& write = writes_[tag];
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

bool WriteRingIsOpen() { return the_ring.open; }

void CloseWriteRing() {
  if (!the_ring.open) return;
  io_uring_queue_exit(&the_ring.ring);
  the_ring.open = false;
}

bool WriteThroughRing(int fd, std::span<platform::BatchWrite> writes) {
  if (OpenWriteRing() != 0) return false;
  RingBatch batch(the_ring, fd, writes);
  if (batch.Run()) return true;
  CloseWriteRing();
  return false;
}

#endif

}  // namespace kestran::linux
