/*
 * Runs a table of errno values, each with a transfer direction, through DosCodeForErrno and
 * compares the DOS codes.
 */
#include "linux/errno_codes.h"

#include <cerrno>
#include <cstring>

#include "gtest/gtest.h"

namespace kestran::linux {
namespace {

TEST(DosCodeForErrnoTest, KeepsTheDosNumbering) {
  struct Case { int error; bool reading; int code; };
  // EIO and EPROTO appear in both directions because the direction picks their code, 100 reading
  // and 101 writing; EROFS gives 19 either way.
  const Case cases[] = {
      {ENOENT, true, 2},  {ENOTDIR, true, 3}, {EMFILE, true, 4},   {ENFILE, false, 4},
      {EACCES, true, 5},  {EPERM, true, 5},   {EROFS, false, 19},  {EROFS, true, 19},  {EISDIR, true, 5},
      {ETXTBSY, true, 5}, {EBUSY, false, 5},  {EWOULDBLOCK, true, 5}, {EBADF, true, 6},
      {ENOMEM, true, 8},  {EEXIST, true, 80}, {EXDEV, true, 17},   {EIO, true, 100},
      {EIO, false, 101},  {ENOSPC, false, 101}, {EDQUOT, false, 101}, {EFBIG, false, 101},
      {EPROTO, true, 100}, {EPROTO, false, 101},
  };
  for (const Case& c : cases) {
    const Direction direction = c.reading ? Direction::kRead : Direction::kWrite;
    // A mismatch doesn't stop the loop, so the message must name the failing row's error.
    EXPECT_EQ(DosCodeForErrno(c.error, direction), c.code) << std::strerror(c.error);
  }
}

}  // namespace
}  // namespace kestran::linux
