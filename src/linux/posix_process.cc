/*
 * Passes output to WriteFully and signal set-up to InstallSignalHandlers.
 */
#include "linux/posix_process.h"

#include "linux/signals.h"
#include "linux/terminal/output_buffer.h"

namespace kestran::platform {

int PosixProcess::WriteHandle(int handle, std::string_view bytes) {
  // A negative handle drops the bytes and still returns 0, as success.
  if (handle < 0) return 0;
  return WriteFully(handle, bytes.data(), bytes.size());
}

void PosixProcess::CatchSignals() { InstallSignalHandlers(); }

}  // namespace kestran::platform
