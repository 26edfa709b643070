// NO_COLOR on a real terminal (tmux): the whole run shows without colour,
// bright text bold and coloured backgrounds in reverse video.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_users.h"
#include "tmux_terminal.h"

namespace kestran::e2e {
namespace {

std::string Kestran(const std::string& arguments) { return "'" + std::string(KESTRAN_BINARY) + "' " + arguments; }

// The parameters of every SGR sequence in the captured text.
std::vector<std::string> SgrParameters(const std::string& text) {
  std::vector<std::string> found;
  for (std::size_t at = text.find("\x1b["); at != std::string::npos; at = text.find("\x1b[", at + 1)) {
    const std::size_t end = text.find('m', at + 2);
    if (end == std::string::npos) break;
    std::string parameters = text.substr(at + 2, end - at - 2);
    for (std::size_t p = 0; p <= parameters.size();) {
      std::size_t q = parameters.find(';', p);
      if (q == std::string::npos) q = parameters.size();
      found.push_back(parameters.substr(p, q - p));
      p = q + 1;
    }
  }
  return found;
}

TEST_F(Terminal, NoColorShowsTheRunInBoldAndReverseOnly) {
  dir.Write("OVUSERS.DAT", PlainUserFile({{"ANN", 10}, {"BOB", 3}}));
  struct Case {
    const char* setting;
    bool coloured;
  };
  for (const Case& c : {Case{"NO_COLOR=1", false}, Case{"NO_COLOR=", true}}) {
    SCOPED_TRACE(c.setting);
    Start(std::string(c.setting) + " " + Kestran("/S=10 /N=20") + "; echo EXIT=$?; sleep 30");
    // The whole screen, windows and all, stands during the closing wait; a
    // key then ends it.
    ASSERT_TRUE(Has(CaptureWhen("2 users were checked!", 10), "2 users were checked!")) << Capture(false);
    const std::string screen = Capture(true);
    Keys("Enter");
    ASSERT_TRUE(Has(CaptureWhen("EXIT=", 10), "EXIT=0")) << Capture(false);
    bool colour = false, bold = false, reverse = false;
    for (const std::string& p : SgrParameters(screen)) {
      const int n = p.empty() ? 0 : std::atoi(p.c_str());
      colour = colour || (n >= 30 && n <= 49 && n != 39 && n != 49) || (n >= 90 && n <= 107);
      bold = bold || n == 1;
      reverse = reverse || n == 7;
    }
    EXPECT_EQ(colour, c.coloured) << screen;
    if (!c.coloured) {
      EXPECT_TRUE(bold) << screen;
      EXPECT_TRUE(reverse) << screen;
    }
    Shell(Tmux("kill-server") + " 2>/dev/null");
  }
}

}  // namespace
}  // namespace kestran::e2e
