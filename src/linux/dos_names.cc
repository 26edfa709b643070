/*
 * Finds the Linux path for a DOS name by walking it from left to right against the directories on
 * disk. Each component is tried as written, then searched for without regard to case, and the
 * spelling found becomes part of the path in which the next one is looked up.
 */
#include "linux/dos_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <optional>

namespace kestran::linux {

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
bool EntryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The entry of `directory` that matches `component` without regard to case;
// the first in byte order when several do.
std::optional<std::string> MatchInDirectory(const std::string& directory, std::string_view component) {
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> best;
  while (dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (!SameIgnoringCase(name, component)) continue;
    // readdir gives entries in no fixed order, so the smallest name is kept: of "Readme" and
    // "README", the latter.
    if (!best || name < *best) best = std::string(name);
  }
  closedir(dir);
  return best;
}

}  // namespace

std::string ResolveDosName(std::string_view name) {
  std::string path;
  std::size_t start = 0;
  if (!name.empty() && (name[0] == '\\' || name[0] == '/')) {
    path.push_back('/');
    start = 1;
  }
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view component = name.substr(start, end - start);
    if (!component.empty()) {
      // Taken before the separator is added; it is empty for the first component of a relative
      // name, which is then searched for in the current directory.
      std::string directory = path;
      if (!path.empty() && path.back() != '/') path += '/';
      std::string written = path + std::string(component);
      if (EntryExists(written)) {
        path = written;
      } else if (auto match = MatchInDirectory(directory, component)) {
        path += *match;
      } else {
        path = written;
      }
    }
    if (end == name.size()) break;
    start = end + 1;
  }
  // A trailing separator names the directory itself.
  if (!name.empty() && (name.back() == '\\' || name.back() == '/') && path != "/") path += '/';
  return path;
}

// "a/b" gives "a", and "/a" gives "/" rather than an empty string.
std::string ParentOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace kestran::linux
