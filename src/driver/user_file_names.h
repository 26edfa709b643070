#pragma once
// The names of the files that sit beside the user file: its backup and its
// journal, each under the user file's name with an extension of its own,
// in the case of that name.
#include <string>
#include <string_view>

namespace kestran::driver {

// The user file's name as it stands in the directory, which the run opens.
std::string UserFileNameAsItStands();
// The name with its extension replaced by `extension` (three capitals),
// each letter in the case of the old extension's letter at its place:
// "ovusers.dat" and "JNL" give "ovusers.jnl".
std::string SiblingName(std::string_view user_file_name, std::string_view extension);

}  // namespace kestran::driver
