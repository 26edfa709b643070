/*
 * Runs one worker against a file of fixed-length records until the stop flag is set, and returns a
 * journal of what it did. A round picks a record, locks it, reads it, writes a changed copy back
 * if the kind calls for one, and unlocks; the hold kind keeps a single lock instead. A change
 * enters the journal after its full write, so the counts can be compared with the file.
 */
#include "board/board_worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

namespace kestran::board {

namespace {

// A lock on one record, tried without waiting, as DOS record locks are.
bool TryLock(int fd, bool ofd, short type, long user) {
  // The empty braces also zero l_pid, which F_OFD_SETLK requires.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(user) * kRecord;
  lock.l_len = kRecord;
  return fcntl(fd, ofd ? F_OFD_SETLK : F_SETLK, &lock) == 0;
}

// Tries until it has the lock or the worker is told to stop, a millisecond
// between the tries.
bool Lock(int fd, bool ofd, short type, long user, const volatile std::sig_atomic_t& stop) {
  while (!TryLock(fd, ofd, type, user)) {
    // EAGAIN and EACCES mean another holder has the record; any other error ends the tries, as
    // waiting would not cure it.
    if (stop || (errno != EAGAIN && errno != EACCES)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void Unlock(int fd, bool ofd, long user) { TryLock(fd, ofd, F_UNLCK, user); }

bool ReadRecord(int fd, long user, char* record) {
  return pread(fd, record, kRecord, static_cast<off_t>(user) * kRecord) == kRecord;
}
bool WriteRecord(int fd, long user, const char* record) {
  return pwrite(fd, record, kRecord, static_cast<off_t>(user) * kRecord) == kRecord;
}

std::uint32_t CounterOf(const char* record) {
  std::uint32_t value;
  std::memcpy(&value, record + kCounterAt, sizeof value);
  return value;
}
void SetCounter(char* record, std::uint32_t value) { std::memcpy(record + kCounterAt, &value, sizeof value); }

std::int16_t LevelOf(const char* record) {
  // Without the unsigned casts a signed char would spread its sign: level 200 is stored as C8 00,
  // and C8 would read back as -56.
  return static_cast<std::int16_t>(static_cast<std::uint8_t>(record[kLevelAt]) |
                                   static_cast<std::uint8_t>(record[kLevelAt + 1]) << 8);
}
void SetLevel(char* record, std::int16_t level) {
  record[kLevelAt] = static_cast<char>(static_cast<std::uint16_t>(level) & 0xFF);
  record[kLevelAt + 1] = static_cast<char>(static_cast<std::uint16_t>(level) >> 8);
}

class Worker {
 public:
  Worker(const WorkerSettings& settings, const volatile std::sig_atomic_t& stop)
      : s_(settings), stop_(stop), random_(settings.seed),
        fd_(open(settings.path.c_str(), settings.kind == WorkerKind::kRead ? O_RDONLY : O_RDWR)) {}
  ~Worker() {
    if (fd_ >= 0) close(fd_);
  }

  Journal Run() {
    if (fd_ < 0) return journal_;
    if (s_.kind == WorkerKind::kHold) {
      if (Lock(fd_, s_.ofd_locks, F_WRLCK, s_.hold_user, stop_)) {
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // No Unlock here: the destructor closes the descriptor, which releases the lock.
      return journal_;
    }
    while (!stop_) {
      Once(PickUser());
      std::this_thread::sleep_for(std::chrono::microseconds(s_.pause_microseconds));
    }
    return journal_;
  }

 private:
  // Mostly a user of the old level, whose record the scan writes too.
  long PickUser() {
    // Raise draws from the old-level list whenever it has entries, other kinds about three times
    // in four. The list is not refreshed as levels change.
    const bool among_old = !s_.old_level_users.empty() && (s_.kind == WorkerKind::kRaise || random_() % 4 != 0);
    if (among_old) return s_.old_level_users[random_() % s_.old_level_users.size()];
    return static_cast<long>(random_() % static_cast<unsigned long>(s_.users));
  }

  void Once(long user) {
    const bool upgrade = s_.kind == WorkerKind::kUpgrade;
    const bool reads_only = s_.kind == WorkerKind::kRead;
    if (!Lock(fd_, s_.ofd_locks, upgrade || reads_only ? F_RDLCK : F_WRLCK, user, stop_)) return;
    char record[kRecord];
    bool ok = ReadRecord(fd_, user, record);
    // The pause falls while the lock is held, between read and write, so others meet a locked
    // record.
    if (s_.think_microseconds > 0) std::this_thread::sleep_for(std::chrono::microseconds(s_.think_microseconds));
    // A read lock turned into a write lock; refused, the board lets go and
    // starts again, so two boards that both upgrade never wait for each other.
    if (ok && upgrade) ok = TryLock(fd_, s_.ofd_locks, F_WRLCK, user);
    if (ok && reads_only) ++journal_.reads;
    if (ok && !reads_only) Change(user, record);
    // Reached after a failed read or a refused upgrade too, so the first lock is not left behind.
    Unlock(fd_, s_.ofd_locks, user);
  }

  void Change(long user, char* record) {
    if (s_.kind == WorkerKind::kRaise) {
      // The level is checked again under the lock: a second visit finds the third level and
      // neither writes nor adds an entry.
      if (LevelOf(record) != s_.old_level) return;
      SetLevel(record, s_.third_level);
      if (WriteRecord(fd_, user, record)) journal_.raised.push_back(user);
      return;
    }
    SetCounter(record, CounterOf(record) + 1);
    if (WriteRecord(fd_, user, record)) ++journal_.increments[user];
  }

  // Held by reference, so the settings must outlive the worker.
  const WorkerSettings& s_;
  const volatile std::sig_atomic_t& stop_;
  std::minstd_rand random_;
  Journal journal_;
  int fd_;
};

}  // namespace

Journal RunWorker(const WorkerSettings& settings, const volatile std::sig_atomic_t& stop) {
  return Worker(settings, stop).Run();
}

}  // namespace kestran::board
