/*
 * Swaps a journal that has outgrown its bound for an empty one: measure, rename, close, create,
 * then reopen for appending.
 */
#include "driver/journal_bound.h"

#include "platform/result_codes.h"
#include "platform/services.h"

namespace kestran::driver {

namespace {

platform::FileSystem& Files() { return *platform::Sys().files; }

constexpr std::uint8_t kReadWriteAppending = 2 | platform::kOpenAppending;

}  // namespace

std::string OlderJournalName(const std::string& journal_name) {
  std::string name = journal_name;
  if (!name.empty()) name.back() = '1';
  return name;
}

platform::FileResult KeepJournalInBound(const std::string& name, int like, int& handle) {
  std::int64_t size = 0;
  if (platform::FileResult sized = Files().Size(handle, size); !sized.ok()) return sized;
  // A journal of exactly 67108864 bytes stays; one byte more moves it.
  if (size <= kJournalBound) return 0;
  if (platform::FileResult renamed = Files().Rename(name, OlderJournalName(name)); !renamed.ok()) return renamed;
  Files().Close(handle);
  // The number of a closed file must not linger in the caller's variable when CreateNew fails.
  handle = -1;
  if (platform::FileResult created = Files().CreateNew(name, like, handle); !created.ok()) return created;
  Files().Close(handle);
  return Files().Open(name, kReadWriteAppending, handle);
}

}  // namespace kestran::driver
