#pragma once
// A pseudo-terminal for a test: the program writes to its device, and a
// reader thread gathers what arrives at the other end, so a large frame
// never fills the terminal's queue.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace kestran::testing_terminal {

class PseudoTerminal {
 public:
  PseudoTerminal() = default;
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  ~PseudoTerminal() { Close(); }

  // In the fixture's SetUp, so a failure ends the test there.
  void Open() {
    controller_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(controller_, 0);
    ASSERT_EQ(grantpt(controller_), 0);
    ASSERT_EQ(unlockpt(controller_), 0);
    device_ = open(ptsname(controller_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(device_, 0);
    reader_ = std::thread([this] {
      char chunk[4096];
      while (!stop_) {
        pollfd p{controller_, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        ssize_t got = read(controller_, chunk, sizeof chunk);
        if (got <= 0) break;
        std::lock_guard lock(mutex_);
        output_.append(chunk, static_cast<std::size_t>(got));
      }
    });
  }
  void Close() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    for (int* fd : {&device_, &controller_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }

  // The terminal device, as the program's standard handles would be.
  int device() const { return device_; }

  void SetSize(int columns, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ASSERT_EQ(ioctl(controller_, TIOCSWINSZ, &size), 0);
  }

  // What arrived since the last call, once the terminal's queue is empty and
  // the reader has had a short while to take the rest.
  std::string TakeOutput() {
    for (int i = 0; i < 200; ++i) {
      int queued = 0;
      ioctl(device_, TIOCOUTQ, &queued);
      if (queued == 0) break;
      usleep(5000);
    }
    usleep(50000);
    std::lock_guard lock(mutex_);
    return std::exchange(output_, {});
  }

 private:
  int controller_ = -1;
  int device_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string output_;
};

}  // namespace kestran::testing_terminal
