#pragma once
// The journal keeps the latest runs within a bound: once it has grown past
// kJournalBound bytes, or holds a block that a kill left torn, the whole
// latest runs that fit in kJournalKept bytes are written to a new file
// beside it, made durable and put in its place in one step, so a crash at
// any moment leaves the old journal or the new one, each whole.
#include <cstdint>
#include <string>

namespace kestran::driver {

inline constexpr std::int64_t kJournalBound = 64ll << 20;
inline constexpr std::int64_t kJournalKept = 32ll << 20;

// Cuts the journal `name`, open as `handle`, when it must be; `handle` is
// then the new journal's. `like` gives the new file's permission bits. 0, or
// the code of what failed (the old journal is then as it was).
int KeepJournalInBound(const std::string& name, int like, int& handle);

}  // namespace kestran::driver
