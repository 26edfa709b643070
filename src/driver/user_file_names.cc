/*
 * Finds the user file's name as the directory spells it and derives neighbouring names from it, so
 * that their extensions follow its case.
 */
#include "driver/user_file_names.h"

#include "platform/file_system.h"
#include "platform/services.h"
#include "userfile/user_file.h"

namespace kestran::driver {

namespace {

char InCaseOf(char letter, char model) {
  // Only lowers: a capital under a capital or a digit stays as it is, and a small letter is never
  // raised.
  const bool lower = model >= 'a' && model <= 'z' && letter >= 'A' && letter <= 'Z';
  return lower ? static_cast<char>(letter - 'A' + 'a') : letter;
}

}  // namespace

std::string UserFileNameAsItStands() {
  platform::FoundFile found;
  // When the search fails, the built-in name stands in, so callers get a name even without a file.
  if (platform::Sys().files->FindFirst(userfile::kUserFileName, platform::kAttrArchive, found) != 0) {
    return std::string(userfile::kUserFileName);
  }
  return found.name;
}

std::string SiblingName(std::string_view user_file_name, std::string_view extension) {
  std::string name(user_file_name);
  const std::size_t dot = name.rfind('.');
  // With no extension to copy the case from, "ovusers" and "BAK" give "ovusers.BAK".
  if (dot == std::string::npos) return name + "." + std::string(extension);
  const std::string old = name.substr(dot + 1);
  name.resize(dot + 1);
  for (std::size_t i = 0; i < extension.size(); ++i) {
    // Past the old extension's letters, the last one's case goes on.
    const char model = old.empty() ? 'A' : old[i < old.size() ? i : old.size() - 1];
    name += InCaseOf(extension[i], model);
  }
  return name;
}

}  // namespace kestran::driver
