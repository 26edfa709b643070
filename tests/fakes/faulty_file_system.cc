/*
 * Stands between the program and another file layer, and for each call decides whether to pass it
 * on or to answer with a failure the test has set. Transfers take a number, run the test's
 * callback, and then look for a failure under that number. Write, WriteAt and the single writes of
 * WriteBatch share one counter. Opening a file records its name under the handle, so that later
 * calls, which get only the handle, can tell whether the file is set aside; Close drops the name.
 */
#include "fakes/faulty_file_system.h"

#include <algorithm>
#include <cctype>

#include "dosrt/termination.h"

namespace kestran::fakes {

// A failure set for exactly this number wins over the rule for all from a number on. With
// FailWrite(3, 101) and FailWritesFrom(2, 5), write 2 fails with 5, write 3 with 101 and write 4
// with 5. A `from` of 0 means no rule, as transfers count from 1.
const FaultyFileSystem::Failure* FaultyFileSystem::FailureFor(const std::map<int, Failure>& failures, int n,
                                                              int from, int from_code) {
  const Failure* failure = nullptr;
  if (auto it = failures.find(n); it != failures.end()) {
    failure = &it->second;
  } else if (from != 0 && n >= from) {
    // One slot serves reads and writes alike, so the pointer returned is good only until the next
    // call that falls under such a rule.
    from_failure_ = {from_code, 0, ""};
    failure = &from_failure_;
  }
  return failure;
}

bool FaultyFileSystem::AsideName(std::string_view name) const {
  // The empty text has to be ruled out first, since every name ends in it.
  if (set_aside.empty() || name.size() < set_aside.size()) return false;
  const std::string_view end = name.substr(name.size() - set_aside.size());
  return std::equal(end.begin(), end.end(), set_aside.begin(), set_aside.end(), [](char a, char b) {
    // tolower is undefined for negative values, which a plain char may have for letters beyond
    // ASCII.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

platform::FileResult FaultyFileSystem::Open(std::string_view name, std::uint8_t open_mode, int& handle) {
  if (AsideName(name)) {
    platform::FileResult opened = inner_.Open(name, open_mode, handle);
    // Recorded for a set-aside file too: without the name, Aside would not know the handle and its
    // transfers would be counted.
    if (opened.ok()) names_[handle] = std::string(name);
    return opened;
  }
  ++opens;
  if (before_open) before_open(name);
  // Checked after the callback, so before_open runs for an open that fails as well. The layer
  // below is not asked, and handle keeps its old value.
  if (open_code_ != 0) return open_code_;
  platform::FileResult opened = inner_.Open(name, open_mode, handle);
  if (opened.ok()) names_[handle] = std::string(name);
  return opened;
}

platform::FileResult FaultyFileSystem::Create(std::string_view name, int& handle) {
  ++opens;
  // The same code as for Open, so FailOpens also stops files from being created here.
  if (open_code_ != 0) return open_code_;
  platform::FileResult created = inner_.Create(name, handle);
  if (created.ok()) names_[handle] = std::string(name);
  return created;
}

platform::FileResult FaultyFileSystem::CreateNew(std::string_view name, int like, int& handle) {
  if (!AsideName(name)) {
    ++opens;
    // CreateNew has a failure code of its own, so a test can let opens through and fail only new
    // files.
    if (create_new_code_ != 0) return create_new_code_;
  }
  platform::FileResult created = inner_.CreateNew(name, like, handle);
  if (created.ok()) names_[handle] = std::string(name);
  return created;
}

platform::FileResult FaultyFileSystem::Rename(std::string_view from, std::string_view to) {
  if (rename_code_ != 0) return rename_code_;
  return inner_.Rename(from, to);
}

platform::FileResult FaultyFileSystem::Remove(std::string_view name) {
  // Noted before the failure is looked at, so a removal that fails is in the list too.
  removed.emplace_back(name);
  if (remove_code_ != 0) return remove_code_;
  return inner_.Remove(name);
}

platform::FileResult FaultyFileSystem::Close(int handle) {
  names_.erase(handle);
  return inner_.Close(handle);
}

platform::FileResult FaultyFileSystem::Sync(int handle) {
  if (Aside(handle)) return inner_.Sync(handle);
  // A handle that was not opened through this object has no name and is recorded as an empty one.
  const std::string name = names_.count(handle) != 0 ? names_[handle] : std::string();
  if (before_sync) before_sync(name);
  synced.push_back(name);
  if (sync_code_ != 0) return platform::FileResult(sync_code_, sync_reason_);
  return inner_.Sync(handle);
}

platform::FileResult FaultyFileSystem::Read(int handle, void* buffer, std::uint32_t count) {
  if (Aside(handle)) return inner_.Read(handle, buffer, count);
  const int n = ++reads;
  // The callback runs before the failure is looked up, so it can still set one for this very read.
  if (before_read) before_read(n);
  if (const Failure* failure = FailureFor(read_failures_, n, reads_fail_from_, reads_fail_code_)) {
    return platform::FileResult(failure->code, failure->reason);
  }
  return inner_.Read(handle, buffer, count);
}

namespace {

// A write that fails: its first `through` bytes go to the file, then the
// failure, with the bytes that went.
template <class Failure, class Write>
platform::FileResult FailAfter(const Failure& failure, std::uint32_t count, Write write) {
  // The type is a template parameter because the class's Failure is private and cannot be named
  // out here.
  std::uint32_t went = 0;
  // With through at 0 the file is not touched at all. With through at 10 and a count of 4, all 4
  // bytes go and the failure reports 4.
  if (failure.through > 0) went = write(std::min(failure.through, count)).bytes();
  return platform::FileResult(failure.code, failure.reason).WithBytes(went);
}

}  // namespace

platform::FileResult FaultyFileSystem::Write(int handle, const void* buffer, std::uint32_t count) {
  if (Aside(handle)) return inner_.Write(handle, buffer, count);
  const int n = ++writes;
  if (before_write) before_write(n);
  if (const Failure* failure = FailureFor(write_failures_, n, writes_fail_from_, writes_fail_code_)) {
    return FailAfter(*failure, count, [&](std::uint32_t part) { return inner_.Write(handle, buffer, part); });
  }
  return inner_.Write(handle, buffer, count);
}

platform::FileResult FaultyFileSystem::WriteAt(int handle, const void* buffer, std::uint32_t count,
                                               std::int64_t position) {
  if (Aside(handle)) return inner_.WriteAt(handle, buffer, count, position);
  const int n = ++writes;
  if (before_write) before_write(n);
  if (const Failure* failure = FailureFor(write_failures_, n, writes_fail_from_, writes_fail_code_)) {
    return FailAfter(*failure, count, [&](std::uint32_t part) { return inner_.WriteAt(handle, buffer, part, position); });
  }
  return inner_.WriteAt(handle, buffer, count, position);
}

std::size_t FaultyFileSystem::WriteBatch(int handle, std::span<platform::BatchWrite> batch) {
  batches.push_back(batch.size());
  // Writes that do not fail are gathered into a run and handed on together. If the third of five
  // fails, writes 0 and 1 go as one batch, write 2 is failed by itself, and 3 and 4 go as another.
  std::size_t run = 0;  // the first write of the run not handed on yet
  const auto hand_on = [&](std::size_t end) {
    // The subspan refers to the caller's own elements, so the results set below land in the
    // caller's batch.
    if (end > run) inner_.WriteBatch(handle, batch.subspan(run, end - run));
  };
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const int n = ++writes;
    if (before_write) {
      // A request that comes while the n-th write is in flight: the writes
      // handed over by then go, those after it are not made.
      const bool pending = dosrt::PendingTermination() != 0;
      before_write(n);
      // Only a request raised during this callback is treated here; one that was pending before it
      // is left for the layer below to act on.
      if (const int raised = dosrt::PendingTermination(); !pending && raised != 0) {
        // Lifted for the moment, because the layer below makes no write while a request is
        // pending. If it comes at the second of four writes, i is 1: writes 0 and 1 go, then the
        // request is raised again and holds back 2 and 3.
        dosrt::ClearTermination();
        hand_on(i + 1);
        run = i + 1;
        dosrt::RequestTermination(raised);
      }
    }
    const Failure* failure = FailureFor(write_failures_, n, writes_fail_from_, writes_fail_code_);
    if (failure == nullptr) continue;
    // The writes before the failing one go first, so the batch reaches the file in its own order.
    hand_on(i);
    run = i + 1;
    FailInBatch(handle, batch[i], *failure);
  }
  hand_on(batch.size());
  // Counted over the whole batch from each write's outcome, since the runs were handed on
  // separately and their own counts dropped.
  return static_cast<std::size_t>(std::count_if(batch.begin(), batch.end(), [](const platform::BatchWrite& write) {
    return write.result.outcome == platform::WriteOutcome::kWritten;
  }));
}

// As the real batch does, a write not yet made once a termination request
// is pending is not made at all.
void FaultyFileSystem::FailInBatch(int handle, platform::BatchWrite& write, const Failure& failure) {
  // Cleared first, so that a write that is not made carries no outcome from an earlier use.
  write.result = {};
  if (dosrt::PendingTermination() != 0) return;
  const platform::FileResult failed = FailAfter(
      failure, write.count, [&](std::uint32_t part) { return inner_.WriteAt(handle, write.bytes, part, write.position); });
  write.result.code = failed.code();
  write.result.done = failed.bytes();
  write.result.outcome = platform::WriteOutcome::kFailed;
  write.result.reason = failure.reason;
}

platform::FileResult FaultyFileSystem::LockRange(int handle, std::int64_t position, std::uint32_t count,
                                platform::RangeLock kind) {
  // Counted before the refusal is looked at, so a lock that is only seemingly granted shows up as
  // well.
  ++locks[kind];
  if (!locks_refused_.empty()) return 0;
  return inner_.LockRange(handle, position, count, kind);
}

platform::FileResult FaultyFileSystem::Seek(int handle, std::int64_t position) {
  if (!Aside(handle)) ++seeks;
  return inner_.Seek(handle, position);
}

}  // namespace kestran::fakes
