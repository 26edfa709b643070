#include "linux/terminal/plain_display.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace kestran::linux::terminal {
namespace {

class PlainDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0);
    display_ = std::make_unique<PlainDisplay>(fds_[1]);
  }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  std::string Output() {
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fds_[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(got));
    return text;
  }
  void Write(int column, int row, const std::string& text, std::uint8_t attribute = 0x1E) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      screen_.Put(column + static_cast<int>(i), row,
                  screen::Cell{static_cast<std::uint8_t>(text[i]), attribute});
    }
  }

  int fds_[2];
  screen::Screen screen_;
  std::unique_ptr<PlainDisplay> display_;
};

TEST_F(PlainDisplayTest, FinalScreenAsTextWithoutTrailingBlanks) {
  Write(1, 1, "\xC9\xCD\xBB  title  ");
  Write(5, 3, "a\x01z");
  Write(80, 4, "!");
  screen_.Put(10, 5, screen::Cell{0, 0x4F});     // byte 0 is a blank too
  Write(2, 6, "\xFF");                    // the no-break space is kept
  Write(1, 7, std::string(80, ' '), 0x70);
  Write(3, 8, "end");
  screen_.cursor_visible = false;

  display_->Present(screen_);
  display_->FramePoint(screen_);
  display_->Bell();
  display_->RestoreTerminal(screen_);
  EXPECT_EQ(Output(), "");  // nothing while the program runs

  display_->End(screen_);
  const std::string expected =
      "\u2554\u2550\u2557  title\n"
      "\n"
      "    a\u263Az\n" +
      std::string(79, ' ') + "!\n" +
      "\n"
      " \u00A0\n"
      "\n"
      "  end\n";
  EXPECT_EQ(Output(), expected);

  display_->End(screen_);  // the screen goes out once
  EXPECT_EQ(Output(), "");
}

TEST_F(PlainDisplayTest, LastRowAndBlankScreen) {
  display_->End(screen_);
  EXPECT_EQ(Output(), "");  // an empty screen writes no line at all

  PlainDisplay second(fds_[1]);
  Write(1, 25, "bottom");
  second.End(screen_);
  EXPECT_EQ(Output(), std::string(24, '\n') + "bottom\n");
}

TEST_F(PlainDisplayTest, ReaderGoneIsNoFault) {
  close(fds_[0]);
  fds_[0] = open("/dev/null", O_RDONLY);
  Write(1, 1, "text");
  // With SIGPIPE at its default, a write to a pipe nobody reads would end
  // the process; the display's write must neither do that nor fail.
  EXPECT_EXIT(
      {
        std::signal(SIGPIPE, SIG_DFL);
        display_->End(screen_);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestran::linux::terminal
