#include "linux/batch_writes.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dosrt/failure_note.h"
#include "dosrt/termination.h"
#include "linux/write_outcomes.h"
#include "linux/write_ring.h"
#include "linux/write_way_choice.h"

namespace kestran::linux {

namespace {

struct Choice {
  bool made = false;
  WriteWay way = WriteWay::kOneByOne;
  // The ring for a local file's batches too, not only a file server's.
  bool everywhere = false;
};
Choice choice;

// KESTRAN_WRITES, read once: a local disk's batches ask after it each time
// the way of writing is still to be chosen.
struct Asked {
  bool read = false;
  std::string way;
  bool ring = false;  // io_uring asked for
};
Asked asked;

bool WayAsked(const char* way) {
  if (!asked.read) {
    const char* words = std::getenv("KESTRAN_WRITES");
    asked = {true, words != nullptr ? words : "", false};
    asked.ring = asked.way == "io_uring";
  }
  return asked.way == way;
}

// A write made whole from its attempt that just returned `n` (errno its
// error when negative): short attempts are continued, interruptions tried
// again as every call is.
void ContinueWrite(int fd, platform::BatchWrite& write, ssize_t n) {
  const auto* bytes = static_cast<const std::uint8_t*>(write.bytes);
  std::uint32_t& done = write.result.done;
  int interruptions = 0;
  for (;;) {
    if (n > 0) {
      done += static_cast<std::uint32_t>(n);
      interruptions = 0;
      if (done >= write.count) return SetWritten(write);
    } else if (n == 0) {
      return SetTookNoMore(write);
    } else {
      const int error = errno;
      if (error != EINTR && error != EAGAIN) return SetFailed(write, error);
      const AfterInterruption next = WhenInterrupted(write, interruptions);
      if (next == AfterInterruption::kNotMade) return;
      if (next == AfterInterruption::kFailed) return SetFailed(write, error);
    }
    n = pwrite(fd, bytes + done, write.count - done, write.position + done);
  }
}

// One write made whole, its short attempts continued.
void WriteOne(int fd, platform::BatchWrite& write) {
  if (write.result.done >= write.count) return SetWritten(write);
  const auto* bytes = static_cast<const std::uint8_t*>(write.bytes);
  const std::uint32_t done = write.result.done;
  ContinueWrite(fd, write, pwrite(fd, bytes + done, write.count - done, write.position + done));
}

// Every result back to its start, with what needs no system call settled:
// an empty write is written, one before the file's start fails.
void Reset(std::span<platform::BatchWrite> writes) {
  for (platform::BatchWrite& write : writes) {
    write.result.Clear();
    if (write.position < 0) {
      SetBadPosition(write);
    } else if (write.count == 0) {
      SetWritten(write);
    }
  }
}

// The writes not made yet, one after the other, until a termination request.
void WriteOneByOne(int fd, std::span<platform::BatchWrite> writes) {
  for (platform::BatchWrite& write : writes) {
    if (write.result.outcome != platform::WriteOutcome::kNotMade) continue;
    if (dosrt::PendingTermination() != 0) return;
    WriteOne(fd, write);
  }
}

// The whole batch one write after the other, each result made as its write
// goes: a write that goes whole at once is taken in line, the rest the
// longer way (short, failed, interrupted).
std::size_t WriteEachAlone(int fd, std::span<platform::BatchWrite> writes) {
  std::size_t whole = 0;
  for (platform::BatchWrite& write : writes) {
    platform::WriteResult& result = write.result;
    if (!result.reason.empty()) [[unlikely]] result.reason.clear();
    result.code = 0;
    if (write.position < 0 || write.count == 0 || dosrt::PendingTermination() != 0) [[unlikely]] {
      result.outcome = platform::WriteOutcome::kNotMade;
      result.done = 0;
      if (write.position < 0) {
        SetBadPosition(write);
      } else if (write.count == 0) {
        SetWritten(write);
      }
    } else if (const ssize_t n = pwrite(fd, write.bytes, write.count, write.position);
               n == static_cast<ssize_t>(write.count)) [[likely]] {
      result.outcome = platform::WriteOutcome::kWritten;
      result.done = write.count;
    } else {
      result.outcome = platform::WriteOutcome::kNotMade;
      result.done = 0;
      ContinueWrite(fd, write, n);
    }
    whole += result.outcome == platform::WriteOutcome::kWritten ? 1 : 0;
  }
  return whole;
}

// Whether the ring may be wanted for a local disk's batches, known without
// setting it up.
bool RingAskedEverywhere() {
  if (choice.made) return choice.everywhere;
  if (!asked.read) WayAsked("");
  return asked.ring;
}

std::size_t WrittenWhole(std::span<const platform::BatchWrite> writes) {
  std::size_t whole = 0;
  for (const platform::BatchWrite& write : writes) whole += write.result.outcome == platform::WriteOutcome::kWritten ? 1 : 0;
  return whole;
}

}  // namespace

WriteWay BatchWriteWay() {
  if (!choice.made) {
    choice.way = !WayAsked("one-by-one") && OpenWriteRing() == 0 ? WriteWay::kRing : WriteWay::kOneByOne;
    choice.everywhere = choice.way == WriteWay::kRing && WayAsked("io_uring");
    choice.made = true;
  }
  return choice.way;
}

std::string_view BatchWriteWayWords() {
  if (BatchWriteWay() == WriteWay::kOneByOne) return "writes: one by one";
  return choice.everywhere ? "writes: io_uring" : "writes: io_uring on file servers, one by one on local disks";
}

bool UseWriteWay(WriteWay way) {
  if (way == WriteWay::kRing && OpenWriteRing() != 0) return false;
  choice = {true, way, way == WriteWay::kRing};
  return true;
}

void ForgetWriteWay() {
  CloseWriteRing();
  choice = {};
  asked = {};
}

std::size_t WriteBatchAt(int fd, std::span<platform::BatchWrite> writes, bool on_a_file_server) {
  // A ring that fails for good leaves the writes it could not take to the
  // other way, and the process goes on without it. On a local disk a write
  // costs less than the ring's submission and wait: one by one there, and
  // the ring is not even set up (its setup costs more than many writes)
  // unless it was asked for everywhere.
  const bool ring = (on_a_file_server || RingAskedEverywhere()) && BatchWriteWay() == WriteWay::kRing &&
                    (on_a_file_server || choice.everywhere);
  if (!ring) return WriteEachAlone(fd, writes);
  Reset(writes);
  if (!WriteThroughRing(fd, writes)) choice.way = WriteWay::kOneByOne;
  WriteOneByOne(fd, writes);
  return WrittenWhole(writes);
}

std::size_t WriteEachThrough(platform::FileSystem& files, int handle, std::span<platform::BatchWrite> writes) {
  for (platform::BatchWrite& write : writes) {
    write.result.Clear();
    if (dosrt::PendingTermination() != 0) continue;
    platform::FileResult written = files.WriteAt(handle, write.bytes, write.count, write.position);
    write.result.done = written.bytes();
    if (written.ok()) {
      SetWritten(write);
      continue;
    }
    write.result.outcome = platform::WriteOutcome::kFailed;
    write.result.code = written.code();
    write.result.reason = written.reason();
  }
  return WrittenWhole(writes);
}

}  // namespace kestran::linux
