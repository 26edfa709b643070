#pragma once
// What the program meets of its process beside the screen: the standard
// handles it writes plain text to (a dry run's list, the line about a failed
// end, --help), as a DOS program writes to handles 1 and 2, and the signals
// that end it.
#include <cerrno>
#include <string_view>

namespace kestran::platform {

// The standard handles' numbers.
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

class Process {
 public:
  virtual ~Process() = default;
  // Writes all of the bytes to the handle: 0, or the system's error number
  // that stopped the writing. A negative handle takes nothing. Allocates
  // nothing, so a crash handler can still write.
  virtual int WriteHandle(int handle, std::string_view bytes) = 0;
  // Installs the handlers of crash signals and termination requests; the
  // program entry calls it first, once the services are installed.
  virtual void CatchSignals() = 0;
  // Someone reads the handle as it is written: it is a terminal.
  virtual bool IsTerminal(int handle) {
    (void)handle;
    return false;
  }
};

// The error WriteHandle gives when the reader went away (a pipe whose reader
// closed it, such as "| head -1"): the reader chose to stop, nothing failed.
inline bool ReaderWentAway(int error) { return error == EPIPE; }

}  // namespace kestran::platform
