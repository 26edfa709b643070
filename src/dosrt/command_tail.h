#pragma once
#include <string>
#include <vector>

namespace kestran::dosrt {

// The DOS command tail formed from the arguments: a blank, then the arguments
// joined by single blanks. An argument that holds a blank or tab followed by
// "/" or "-" holds several switches and goes in as typed, its tabs as
// blanks. Any other argument that holds a blank gets its value (after the
// first ":" or "=") wrapped in double quotes, unless it holds a quote
// already. The GNU-style options are left out (the DIR after -C too). Empty when there are no other
// arguments.
std::string FormCommandTail(const std::vector<std::string>& arguments);

}  // namespace kestran::dosrt
