#pragma once
// The process's file-size limit lowered while the object lives (SIGXFSZ
// ignored, so a write past it fails with EFBIG instead of ending the
// process): a file system that takes only part of a write, as a full disk
// does, on demand.
#include <signal.h>
#include <sys/resource.h>

namespace kestran::fakes {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : old_xfsz_(signal(SIGXFSZ, SIG_IGN)) {
    had_ = getrlimit(RLIMIT_FSIZE, &old_) == 0;
    struct rlimit limit = old_;
    limit.rlim_cur = bytes;
    set_ = had_ && setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    if (had_) setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_xfsz_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  // The limit is in force.
  bool set() const { return set_; }

 private:
  struct rlimit old_ {};
  sighandler_t old_xfsz_;
  bool had_ = false;
  bool set_ = false;
};

}  // namespace kestran::fakes
