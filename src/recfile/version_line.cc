// The engine's version line, shown when the first argument is its hidden word.
#include "dosrt/command_tail.h"
#include "platform/services.h"
#include "recfile/hidden_word.h"
#include "recfile/version_line.h"
#include "screen/console.h"

namespace kestran::recfile {

namespace {

// The word is kept only scrambled under its key.
constexpr char kScrambledBytes[] = {'\x3a', '\x51', '\x71', '\x0b'};
constexpr std::string_view kScrambledWord(kScrambledBytes, sizeof kScrambledBytes);
constexpr std::string_view kWordKey = "q#7";

bool IsSeparator(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view FirstWord(std::string_view tail) {
  while (!tail.empty() && IsSeparator(tail.front())) tail.remove_prefix(1);
  std::size_t end = 0;
  while (end < tail.size() && !IsSeparator(tail[end])) ++end;
  return tail.substr(0, end);
}

}  // namespace

std::string_view EngineVersionLine() { return "K_RF version 1.0"; }

std::string_view HiddenWordScrambled() { return kScrambledWord; }
std::string_view HiddenWordKey() { return kWordKey; }

ShortString ScrambleText(std::string_view text, std::string_view key) {
  ShortString result(text);
  // No key leaves the text as it is.
  if (key.empty()) return result;
  ShortString scrambled;
  std::size_t i = 0;
  for (char c : result.view()) {
    scrambled += static_cast<char>(c ^ key[i]);
    if (++i == key.size()) i = 0;
  }
  return scrambled;
}

void ShowVersionIfAsked() {
  std::string tail = dosrt::FormCommandTail(platform::Sys().arguments);
  ShortString word = ScrambleText(kScrambledWord, kWordKey);
  if (FirstWord(tail) != word.view()) return;
  screen::ConsoleWriteLine(EngineVersionLine());
}

}  // namespace kestran::recfile
