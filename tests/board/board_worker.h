#pragma once
// One worker of the test board: a process that, until told to stop, picks a
// user, locks that user's record as a board under a DOS emulator does, reads
// it, changes it and writes the whole record back under the lock.
#include <sys/types.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestran::board {

constexpr int kRecord = 315;
constexpr int kLevelAt = 114;
constexpr int kCounterAt = 200;  // a 32-bit counter the board keeps per user

enum class WorkerKind {
  kWrite,    // write lock, counter + 1
  kUpgrade,  // read lock, read, then a write lock on the same bytes, counter + 1
  kRead,     // read lock, read, nothing written
  kHold,     // write-locks one user and keeps the lock until the end
  kRaise,    // write lock; a user of the old level gets the third level
};

struct WorkerSettings {
  WorkerKind kind = WorkerKind::kWrite;
  std::string path;
  bool ofd_locks = false;  // open-file-description locks instead of classic ones
  long users = 0;
  std::vector<long> old_level_users;  // users of the old level at the start
  std::int16_t old_level = 10;
  std::int16_t third_level = 30;
  long hold_user = 0;
  int pause_microseconds = 100;  // between two records, as a board serves its callers
  int think_microseconds = 0;    // from the read to the write, as a caller looks at the record
  unsigned seed = 1;
};

// What a worker did, by user.
struct Journal {
  std::map<long, long> increments;
  std::vector<long> raised;
  long reads = 0;
};

// Runs until `stop` is set and returns what it did.
Journal RunWorker(const WorkerSettings& settings, const volatile std::sig_atomic_t& stop);

}  // namespace kestran::board
