#pragma once
// Cuts a fuzzer's input into the parts a run takes: arguments, one per line,
// then after a NUL byte the next part (a file's bytes), and so on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestran::fuzzing {

// The input's parts between NUL bytes; missing parts are empty.
inline std::vector<std::string> InputParts(const std::uint8_t* data, std::size_t size, std::size_t count) {
  std::vector<std::string> parts(count);
  std::size_t part = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && part + 1 < count) {
      ++part;
      continue;
    }
    parts[part].push_back(static_cast<char>(data[i]));
  }
  return parts;
}

// One argument per line of the text.
inline std::vector<std::string> ArgumentLines(const std::string& text) {
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

}  // namespace kestran::fuzzing
