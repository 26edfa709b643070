// A whole run on a pseudo-terminal that is too small for the screen, and on
// one made large enough halfway through the scan.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "driver/driver_fixture.h"
#include "linux/terminal/pseudo_terminal.h"
#include "linux/terminal/terminal_display.h"

namespace kestran::testing_driver {
namespace {

// Runs the whole driver against a pseudo-terminal and checks what arrives on it and on a separate
// notice pipe. A test sets the size first, then calls UseTerminal, which builds a real
// TerminalDisplay on the pseudo-terminal and puts it into the services that the run draws through.
// After Run, Output gives the terminal's bytes and Notice the line sent down the pipe. The display
// is handed descriptors that the fixture opens, so it is destroyed before they are closed.
class TerminalSize : public DriverTest {
 protected:
  void SetUp() override {
    terminal_.Open();
    // Non-blocking, so that Notice on an empty pipe comes back at once instead of hanging the
    // test.
    ASSERT_EQ(pipe2(notice_, O_NONBLOCK | O_CLOEXEC), 0);
  }
  void TearDown() override {
    display_.reset();
    terminal_.Close();
    close(notice_[0]);
    close(notice_[1]);
  }
  void SetSize(int columns, int rows) { terminal_.SetSize(columns, rows); }
  void UseTerminal() {
    linux::terminal::TerminalOptions options;
    options.output_fd = terminal_.device();
    options.input_fd = -1;
    options.notice_fd = notice_[1];
    options.raw_mode = false;
    display_ = std::make_unique<linux::terminal::TerminalDisplay>(sys.clock, options);
    sys.services.display = display_.get();
  }
  // Everything the terminal received, once it has all come.
  std::string Output() { return terminal_.TakeOutput(); }
  // One read of at most 511 bytes, which also removes them from the pipe. An empty pipe makes read
  // fail, and that is returned as an empty string.
  std::string Notice() {
    char line[512] = {};
    ssize_t got = read(notice_[0], line, sizeof line - 1);
    return got > 0 ? std::string(line, static_cast<std::size_t>(got)) : std::string();
  }

  testing_terminal::PseudoTerminal terminal_;
  int notice_[2] = {-1, -1};
  std::unique_ptr<linux::terminal::TerminalDisplay> display_;
};

TEST_F(TerminalSize, TooSmallATerminalGetsOneLineAndTheFinalScreenAsText) {
  SetSize(60, 20);
  UseTerminal();
  WriteUsers({{"ANN", 10}, {"BOB", 3}});
  ASSERT_EQ(Run({"/S=10", "/N=20"}), 0);
  EXPECT_EQ(Notice(),
            "kestran: the terminal is 60 x 20 but the screen needs 80 x 24; it will be shown as text at the end, or "
            "drawn once the terminal is large enough\n");
  const std::string out = Output();
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "nothing drawn";
  // The final screen as text, each line feed a line end on the terminal.
  EXPECT_EQ(out.rfind("\xE2\x95\x92\xE2\x95\x90", 0), 0u) << out.substr(0, 40);
  EXPECT_NE(out.find("                            2 users were checked!\r\n"), std::string::npos);
  EXPECT_NE(out.find("\xE2\x94\x82 1 user was upgraded!"), std::string::npos);
}

TEST_F(TerminalSize, ATerminalMadeLargeEnoughMidRunGetsTheWholeScreen) {
  SetSize(60, 20);
  UseTerminal();
  std::vector<User> users(40, User{"OTHER", 3});
  // Indexes 0, 4, up to 36 get the value 10 that /S=10 names, so ten of the 40 users match, spread
  // over the scan.
  for (int i = 0; i < 40; i += 4) users[i] = {"MATCH" + std::to_string(i), 10};
  WriteUsers(users);
  sys.files.before_write = [this](int n) {
    sys.clock.Advance(50'000'000);
    if (n == 5) {
      // The new size must be in place before the signal, since the signal only says that the size
      // changed, not what it is. 80 x 25 just covers the 80 x 24 needed.
      SetSize(80, 25);
      raise(SIGWINCH);  // what the terminal sends its foreground programs
    }
  };
  ASSERT_EQ(Run({"/S=10", "/N=20"}), 0);
  // The run still began at 60 x 20, so the notice is sent even though the screen is drawn later.
  EXPECT_NE(Notice(), "");
  const std::string out = Output();
  // The escape sequence that clears the screen marks the first drawn frame. The searches below
  // start from it, so they can only find text that came after it.
  const std::size_t first_frame = out.find("\x1b[2J");
  ASSERT_NE(first_frame, std::string::npos) << "the screen was drawn";
  EXPECT_NE(out.find("Adjust Orvandel Security Levels", first_frame), std::string::npos) << "drawn whole";
  EXPECT_NE(out.find("40 users were checked!", first_frame), std::string::npos);
  EXPECT_EQ(out.find("users were checked!\r\n"), std::string::npos) << "no text at the end";
}

}  // namespace
}  // namespace kestran::testing_driver
