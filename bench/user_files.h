// The user files the benchmark runs on: made once per size by
// make_sample_users, then given a share of matching users in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace bench {

inline constexpr std::uint64_t kRecordLength = 315;
inline constexpr std::uint64_t kLevelOffset = 114;

// A file of `users` sample records at `file`.
void MakeSampleFile(const std::string& tool, const std::filesystem::path& file, std::uint64_t users);

// Gives about `percent` of the records (all of them at 100), spread over the
// file, the level `level`; a record not chosen that has `level` or `other`
// gets 10, so no one else has either. Returns the number of records of
// `level`.
std::uint64_t SetMatching(const std::filesystem::path& file, int percent, int level, int other);

// A hash of the file's bytes, to compare what two programs left.
std::uint64_t FileHash(const std::filesystem::path& file);

// Bytes free on the file system of `dir` for an unprivileged writer.
std::uint64_t FreeBytes(const std::filesystem::path& dir);

}  // namespace bench
