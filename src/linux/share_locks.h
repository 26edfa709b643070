#pragma once
// Sharing between programs, as DOS's open modes share a file: a whole-file
// flock, exclusive for writing and shared for reading, never waited for.
#include <string>

#include "platform/file_result.h"

namespace kestran::linux {

// 0 when taken, 5 when another holds the file. A file system without flock
// leaves the file unshared (0), and `refused` says why.
platform::FileResult TakeShareLock(int fd, bool exclusive, std::string& refused);
// Lets go of the open file's sharing lock, if it holds one.
void LetGoOfTheShareLock(int fd);

}  // namespace kestran::linux
