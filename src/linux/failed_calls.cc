#include "linux/failed_calls.h"

#include <cstring>

#include "dosrt/failure_note.h"

namespace kestran::platform {

void NoteErrno(int error) { NoteSystemReason(std::strerror(error)); }

int Failed(int error, Direction direction) {
  NoteErrno(error);
  return DosCodeForErrno(error, direction);
}

}  // namespace kestran::platform
