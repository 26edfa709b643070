#include "dosrt/command_tail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestran::dosrt {
namespace {

TEST(CommandTail, FormedFromTheArgumentsAsDosWouldHoldIt) {
  struct Case {
    std::vector<std::string> arguments;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{"/S=10"}, " /S=10"},
      {{"/S=10", "/N=20", "/Q"}, " /S=10 /N=20 /Q"},
      {{"-s:10", "-n=20"}, " -s:10 -n=20"},
      // A word with a blank: its value is quoted so the blank stays inside.
      {{"/LOG=A B", "/L"}, " /LOG=\"A B\" /L"},
      {{"/LOG:My Logs\\Run.txt"}, " /LOG:\"My Logs\\Run.txt\""},
      // Only after the first separator, whichever comes first.
      {{"/LOG=C:\\My Logs\\x.log"}, " /LOG=\"C:\\My Logs\\x.log\""},
      {{"/LOG:a=b c"}, " /LOG:\"a=b c\""},
      {{"/LOG= x"}, " /LOG=\" x\""},
      {{"/LOG=x "}, " /LOG=\"x \""},
      // A quote of the user's own is left alone.
      {{"/LOG='A B'"}, " /LOG='A B'"},
      {{"/LOG=\"A B\""}, " /LOG=\"A B\""},
      {{"/LOG=it's here"}, " /LOG=it's here"},
      // No separator: nothing to quote, the words stand as typed.
      {{"/S 10"}, " /S 10"},
      {{"a b", "/Q"}, " a b /Q"},
      // No blank: left as it is, quotes, dashes and all.
      {{"/LOG=MY-RUN.LOG"}, " /LOG=MY-RUN.LOG"},
      {{"/LOG='X'"}, " /LOG='X'"},
      // Several switches in one word ("$OPTS" in a script): as typed, tabs
      // as blanks, nothing quoted.
      {{"/S=10 /N=20"}, " /S=10 /N=20"},
      {{"/S=10\t/N=20"}, " /S=10 /N=20"},
      {{"-s=10 -n=20\t/q"}, " -s=10 -n=20 /q"},
      {{"/S=10 /N=20", "/LOG=A B"}, " /S=10 /N=20 /LOG=\"A B\""},
      {{" /S=10  /N=20 "}, "  /S=10  /N=20 "},
      {{"/LOG=A B /Q"}, " /LOG=A B /Q"},
      // A blank before "-" starts a switch as well: this is two of them.
      {{"/LOG=A -B.LOG"}, " /LOG=A -B.LOG"},
      // A blank not followed by a switch start: still one switch.
      {{"/LOG=A B-C"}, " /LOG=\"A B-C\""},
      // A tab in a single switch's value stays: it is part of a name.
      {{"/LOG=A\tB"}, " /LOG=A\tB"},
      // An empty word still takes its place.
      {{"/S=1", "", "/N=2"}, " /S=1  /N=2"},
      {{"\xc3\xa9=\x01"}, " \xc3\xa9=\x01"},
      // The GNU-style options never enter the tail; only whole arguments are
      // those options.
      {{"--help"}, ""},
      {{"/S=10", "--version", "/N=20"}, " /S=10 /N=20"},
      {{"--backup", "/S=10", "--dry-run", "/N=20"}, " /S=10 /N=20"},
      {{"--help=x", "--HELP", "--versions", "/--help"}, " --help=x --HELP --versions /--help"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormCommandTail(c.arguments), c.tail);
  }
}

TEST(CommandTail, IsNotCutHere) {
  std::vector<std::string> many(200, "/Q");
  EXPECT_EQ(FormCommandTail(many).size(), 600u);
}

}  // namespace
}  // namespace kestran::dosrt
