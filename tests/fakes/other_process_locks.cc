/*
 * Forks children to take fcntl record locks, since a process never conflicts with its own. A held
 * lock runs over two pipes: the child answers 'L' or 'E', sleeps until an order byte comes, closes
 * the file and answers 'R'. A single attempt needs no pipe and reports through the child's exit
 * status.
 */
#include "fakes/other_process_locks.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace kestran::fakes {

namespace {

bool TryLock(int fd, short type, off_t start, off_t length) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0;
}

int OpenFor(const std::string& path, short type) {
  // A write lock needs a descriptor open for writing, a read lock one open for reading.
  return ::open(path.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
}

}  // namespace

LockingProcess::LockingProcess(const std::string& path, short type, off_t start, off_t length) {
  if (pipe(order_) != 0 || pipe(answer_) != 0) std::abort();
  pid_ = fork();
  if (pid_ < 0) std::abort();
  if (pid_ == 0) {
    int fd = OpenFor(path, type);
    char ok = TryLock(fd, type, start, length) ? 'L' : 'E';
    (void)!write(answer_[1], &ok, 1);
    char order;
    (void)!read(order_[0], &order, 1);
    ::close(fd);  // the lock goes with it
    (void)!write(answer_[1], "R", 1);
    _exit(0);
  }
  char answer = 0;
  (void)!read(answer_[0], &answer, 1);
  locked_ = answer == 'L';
}

LockingProcess::~LockingProcess() {
  Release();
  waitpid(pid_, nullptr, 0);
  for (int fd : {order_[0], order_[1], answer_[0], answer_[1]}) ::close(fd);
}

void LockingProcess::Release() {
  // The destructor calls this again. By then the child has gone, and since this process holds its
  // own write end of answer_, another read would wait forever.
  if (released_) return;
  released_ = true;
  (void)!write(order_[1], "G", 1);
  char answer;
  (void)!read(answer_[0], &answer, 1);
}

bool OtherProcessCanLock(const std::string& path, short type, off_t start, off_t length) {
  pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) _exit(TryLock(OpenFor(path, type), type, start, length) ? 0 : 1);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Start 0 with length 0 reaches from the first byte past any later growth.
bool NoLockOnFile(const std::string& path) { return OtherProcessCanLock(path, F_WRLCK, 0, 0); }

}  // namespace kestran::fakes
