#pragma once
// The system's errno values as DOS result codes: the single table of the
// mapping, used by the file system alone.
namespace kestran::linux {

// What the failed call was doing: a transfer's own failure is a read or a
// write fault, an open's a refusal.
enum class Direction { kOpen, kRead, kWrite };

// The DOS code for an errno value. Errors the table does not name count as
// the transfer's own failure (100 or 101), or as a refusal (5) for an open.
int DosCodeForErrno(int error, Direction direction);

}  // namespace kestran::linux
