#pragma once
// What a run that was cut short anywhere may leave behind, and nothing else:
// the user file holds a prefix of the run's changes (the first k matching
// records carry the new level, each changed only in its level's two bytes,
// the size as it was), and the change log never names a change that is not
// in the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e_users.h"

namespace kestran::e2e {

// The names of the log's change lines that end in `tail`, in order (a last
// line without its end is dropped). The log of a long run has tens of
// thousands of lines, so it is read in place.
inline std::vector<std::string> LoggedNames(const std::string& log, const std::string& tail) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (std::size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::size_t length = end - start;
    if (length > tail.size() && log.compare(end - tail.size(), tail.size(), tail) == 0) {
      names.push_back(log.substr(start, length - tail.size()));
    }
  }
  return names;
}

// Checks `after` against `before` for a run from level `from` to `to`; on
// success `changed` holds the names of the changed users in file order.
// With `load_records`, write-backs went in batches, each of the records of
// a stretch that many long from the file's start (a load's, or the loads'
// one lock covers): a match left alone (its write failed) may be followed
// by changes up to its stretch's end, the writes of the batch that went.
inline ::testing::AssertionResult HoldsAPrefixOfTheChanges(const std::string& before, const std::string& after,
                                                          std::int16_t from, std::int16_t to,
                                                          std::vector<std::string>& changed,
                                                          std::size_t load_records = 0) {
  changed.clear();
  if (after.size() != before.size()) {
    return ::testing::AssertionFailure() << "size " << after.size() << ", was " << before.size();
  }
  // Records are compared in place: a board may hold tens of thousands.
  bool unchanged_match_seen = false;
  std::size_t batch_end = 0;  // the end of the load of the first match left alone
  for (std::size_t r = 0; (r + 1) * kRecord <= before.size(); ++r) {
    const std::size_t at = r * kRecord;
    if (after.compare(at, kRecord, before, at, kRecord) == 0) {
      if (!unchanged_match_seen && LevelOf(before, r) == from && load_records != 0) {
        batch_end = (r / load_records + 1) * load_records;
      }
      unchanged_match_seen = unchanged_match_seen || LevelOf(before, r) == from;
      continue;
    }
    // A change is the new level in a match, every other byte as it was.
    const std::size_t rest = kLevelAt + 2;
    if (LevelOf(before, r) != from || LevelOf(after, r) != to ||
        after.compare(at, kLevelAt, before, at, kLevelAt) != 0 ||
        after.compare(at + rest, kRecord - rest, before, at + rest, kRecord - rest) != 0) {
      return ::testing::AssertionFailure() << "record " << r << " changed beyond its level (a torn or stray write)";
    }
    if (unchanged_match_seen && r >= batch_end) {
      return ::testing::AssertionFailure() << "record " << r << " changed after a match that was left alone";
    }
    changed.push_back(NameOf(after, r));
  }
  if (after.size() % kRecord != 0 && after.substr(after.size() - after.size() % kRecord) !=
                                         before.substr(before.size() - before.size() % kRecord)) {
    return ::testing::AssertionFailure() << "the partial record at the end changed";
  }
  return ::testing::AssertionSuccess();
}

// The logged names are the first of the changes on disk (all of them when
// `all` is set): the log never names a change the file does not hold.
inline ::testing::AssertionResult LogNamesTheChanges(const std::vector<std::string>& logged,
                                                    const std::vector<std::string>& on_disk, bool all) {
  bool prefix = logged.size() <= on_disk.size() && std::equal(logged.begin(), logged.end(), on_disk.begin());
  if (prefix && (!all || logged.size() == on_disk.size())) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the log names " << logged.size() << " changes, the file holds "
                                       << on_disk.size() << (prefix ? " (the log lacks some)" : " (other ones)");
}

}  // namespace kestran::e2e
