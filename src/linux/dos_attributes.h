#pragma once
// DOS attributes of a Linux file: read-only, hidden and system, kept in the
// extended attribute user.DOSATTRIB as file servers keep them.
#include <cstdint>
#include <string>

namespace kestran::linux {

std::uint8_t DosAttribOfFd(int fd);
std::uint8_t DosAttribOfPath(const std::string& path);

}  // namespace kestran::linux
