#pragma once
// What the tests of held write-backs (a run's) and take-backs (an --undo's)
// share: which walk holds them, a file of many loads with a match in every
// fourth record, and a case of the batches a walk hands over.
#include <cstdint>
#include <string>
#include <vector>

#include "driver_fixture.h"

namespace kestran::testing_driver {

// Which walk: quick, or on the full screen beside a file server.
enum class Batching { kQuick, kFullScreenOnAServer };

// The part of a test's name that tells the walk.
inline std::string BatchingName(Batching batching) {
  return batching == Batching::kQuick ? "" : "_FullScreenOnAServer";
}

// `count` users, every fourth a match at `level` but the one of index
// `left` (at 10), the others at 5. A thousand make five loads, every one
// inside the first load's lock, 52 matches a load (42 in the last).
inline std::vector<User> EveryFourthAt(std::int16_t level, int left = -1, int count = 1000) {
  std::vector<User> users;
  for (int i = 0; i < count; ++i) {
    const std::int16_t match = i == left ? std::int16_t{10} : level;
    users.push_back({"U" + std::to_string(i), i % 4 != 0 ? std::int16_t{5} : match});
  }
  return users;
}

// A walk's arguments and the sizes of the batches it hands over.
struct WindowCase {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::size_t> batches;
  bool on_a_file_server = false;
};

}  // namespace kestran::testing_driver
