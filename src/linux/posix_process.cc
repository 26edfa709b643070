/*
 * Forwards output, signal setup and terminal checks to the system, keeping no state of its own.
 */
#include "linux/posix_process.h"

#include <unistd.h>

#include "linux/signals.h"
#include "linux/terminal/output_buffer.h"

namespace kestran::linux {

int PosixProcess::WriteHandle(int handle, std::string_view bytes) {
  // A negative handle drops the bytes before any write is tried.
  if (handle < 0) return 0;
  return terminal::WriteFully(handle, bytes.data(), bytes.size());
}

void PosixProcess::CatchSignals() { InstallSignalHandlers(); }

bool PosixProcess::IsTerminal(int handle) { return handle >= 0 && isatty(handle) == 1; }

}  // namespace kestran::linux
