#include "dosrt/command_tail.h"

#include "dosrt/gnu_options.h"

namespace kestran::dosrt {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A blank or tab with a switch right behind it: the shell kept several
// switches in one word, as "$OPTS" in a script does.
bool HoldsSeveralSwitches(const std::string& argument) {
  for (std::size_t i = 0; i + 1 < argument.size(); ++i) {
    if (IsBlank(argument[i]) && (argument[i + 1] == '/' || argument[i + 1] == '-')) return true;
  }
  return false;
}

// The shell already split the line into words. A word that holds several
// switches goes in as typed, its tabs as blanks, so each switch is read on
// its own. A single switch with a blank in its value was quoted by the
// user; its value is quoted again here, or the switch grammar would end the
// value at the blank. A word with a quote of its own is left as it is: the
// user's quoting stands.
std::string TailWord(const std::string& argument) {
  if (HoldsSeveralSwitches(argument)) {
    std::string word = argument;
    for (char& c : word) {
      if (c == '\t') c = ' ';
    }
    return word;
  }
  if (argument.find(' ') == std::string::npos) return argument;
  if (argument.find_first_of("\"'") != std::string::npos) return argument;
  std::size_t separator = argument.find_first_of(":=");
  // No value to protect: the words stay as they would have been typed.
  if (separator == std::string::npos) return argument;
  return argument.substr(0, separator + 1) + '"' + argument.substr(separator + 1) + '"';
}

}  // namespace

std::string FormCommandTail(const std::vector<std::string>& arguments) {
  std::string tail;
  const std::vector<bool> options = OptionArguments(arguments);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (options[i]) continue;
    tail += ' ';
    tail += TailWord(arguments[i]);
  }
  return tail;
}

}  // namespace kestran::dosrt
