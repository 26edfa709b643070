#pragma once
// The journal keeps the latest runs within a bound: once it has grown past
// kJournalBound bytes, the next run puts it in the place of the older
// journal (OVUSERS.JN1, which it replaces) in one step and starts a new one.
// A rename is whole or not done, so a crash at any moment leaves both files
// whole; --undo reads the older one after the newer.
#include <cstdint>
#include <string>

#include "platform/file_result.h"

namespace kestran::driver {

inline constexpr std::int64_t kJournalBound = 64ll << 20;

// "OVUSERS.JN1": the older journal beside `journal_name`.
std::string OlderJournalName(const std::string& journal_name);

// Moves the journal `name`, open as `handle`, aside when it has passed the
// bound; `handle` is then the new, empty journal's, created with the
// permission bits of `like`. 0, or the code of what failed.
platform::FileResult KeepJournalInBound(const std::string& name, int like, int& handle);

}  // namespace kestran::driver
