#pragma once
// Byte-range locks of another process, as a board running beside KESTRAN
// takes them: one held until told to let go, and a single attempt that
// tells whether a lock could be had at that moment.
#include <sys/types.h>

#include <string>

namespace kestran::fakes {

// A child process that takes an fcntl record lock (F_RDLCK or F_WRLCK) and
// keeps it until Release or the end of the object.
class LockingProcess {
 public:
  LockingProcess(const std::string& path, short type, off_t start, off_t length);
  ~LockingProcess();
  LockingProcess(const LockingProcess&) = delete;
  LockingProcess& operator=(const LockingProcess&) = delete;

  bool locked() const { return locked_; }
  // Tells the child to let go and waits until it has.
  void Release();

 private:
  pid_t pid_ = -1;
  int order_[2] = {-1, -1};
  int answer_[2] = {-1, -1};
  bool locked_ = false;
  bool released_ = false;
};

// Whether another process, trying once without waiting, gets a lock of the
// type on those bytes (and lets go at once).
bool OtherProcessCanLock(const std::string& path, short type, off_t start, off_t length);

// Whether no other process holds a lock on any byte of the file, as another
// process finds when it tries to lock the whole file for writing.
bool NoLockOnFile(const std::string& path);

}  // namespace kestran::fakes
