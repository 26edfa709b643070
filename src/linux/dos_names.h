#pragma once
// DOS names on Linux paths: "\" separates directories and letters match
// without regard to case.
#include <string>
#include <string_view>

namespace kestran::linux {

// The Linux path for a DOS name: "\" becomes "/", and each component that
// does not exist as written is looked up case-insensitively (ASCII letters,
// the first match in byte order). A component that matches nothing is kept
// as written, so a file to be created takes the name as written.
std::string ResolveDosName(std::string_view name);

// The directory a path names its file in: "." for a bare name.
std::string ParentOf(const std::string& path);

}  // namespace kestran::linux
