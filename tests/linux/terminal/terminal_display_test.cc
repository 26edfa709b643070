#include "linux/terminal/terminal_display.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <ctime>

#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <vterm.h>

#include "fakes/fakes.h"
#include "linux/terminal/pseudo_terminal.h"
#include "screen/cp437.h"

namespace kestran::linux::terminal {
namespace {

// The ANSI colour a DOS colour must appear as (black, blue, green, cyan, red,
// magenta, brown, light grey).
constexpr int kAnsiOfDos[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A terminal emulator (80 x 25 unless told) fed with what the display writes.
class Emulator {
 public:
  explicit Emulator(int rows = screen::kRows, int columns = screen::kColumns) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = &Emulator::SetProperty;
    callbacks_.sb_pushline = &Emulator::PushLine;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  ~Emulator() { vterm_free(vt_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void Feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  // The terminal made another size, as a person dragging its edge would.
  void Resize(int rows, int columns) {
    vterm_set_size(vt_, rows, columns);
    scrolled = 0;
  }

  VTermScreenCell CellAt(int column, int row) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return cell;
  }
  void Pen(VTermAttr attr, VTermValue& value) const {
    vterm_state_get_penattr(vterm_obtain_state(vt_), attr, &value);
  }
  VTermPos Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }

  bool cursor_visible = true;
  int cursor_shape = 0;
  int cursor_blink = -1;
  int scrolled = 0;  // rows that went off the top

 private:
  static int PushLine(int, const VTermScreenCell*, void* user) {
    ++static_cast<Emulator*>(user)->scrolled;
    return 1;
  }
  static int SetProperty(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<Emulator*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible = value->boolean != 0;
    if (prop == VTERM_PROP_CURSORSHAPE) self->cursor_shape = value->number;
    if (prop == VTERM_PROP_CURSORBLINK) self->cursor_blink = value->boolean ? 1 : 0;
    return 1;
  }

  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
};

// Every cell of the emulator's first `rows` rows must show the model's cell.
void ExpectSameCells(const Emulator& terminal, const screen::Screen& model, int rows = screen::kRows) {
  int faults = 0;
  for (int row = 1; row <= rows && faults < 10; ++row) {
    for (int column = 1; column <= screen::kColumns && faults < 10; ++column) {
      const screen::Cell want = model.At(column, row);
      const VTermScreenCell got = terminal.CellAt(column, row);
      const int fg = want.attribute & 0x0F;
      const int want_fg = (fg & 8 ? 8 : 0) + kAnsiOfDos[fg & 7];
      const int want_bg = kAnsiOfDos[(want.attribute >> 4) & 7];
      const bool ok = got.chars[0] == screen::Cp437CodePoint(want.glyph) && got.chars[1] == 0 &&
                      got.width == 1 && VTERM_COLOR_IS_INDEXED(&got.fg) &&
                      VTERM_COLOR_IS_INDEXED(&got.bg) && got.fg.indexed.idx == want_fg &&
                      got.bg.indexed.idx == want_bg &&
                      (got.attrs.blink != 0) == ((want.attribute & 0x80) != 0) &&
                      got.attrs.bold == 0 && got.attrs.reverse == 0;
      if (!ok) {
        ++faults;
        ADD_FAILURE() << "cell " << column << "," << row << ": glyph " << int(want.glyph)
                      << " attribute " << int(want.attribute) << " shows U+" << std::hex
                      << got.chars[0] << std::dec << " fg " << int(got.fg.indexed.idx) << " bg "
                      << int(got.bg.indexed.idx) << " blink " << got.attrs.blink;
      }
    }
  }
}

// All 256 glyphs, all 16 foregrounds, the 8 backgrounds, blink on and off.
void FillWithEverythingOn(screen::Screen& screen) {
  for (int i = 0; i < screen::kRows * screen::kColumns; ++i) {
    const auto glyph = static_cast<std::uint8_t>(i % 256);
    const int fg = i % 16;
    const int bg = (i / 16) % 8;
    const int blink = (i / 128) % 2;
    screen.Put(i % screen::kColumns + 1, i / screen::kColumns + 1, screen::Cell{glyph, static_cast<std::uint8_t>(blink << 7 | bg << 4 | fg)});
  }
}

void PutText(screen::Screen& screen, int column, int row, std::uint8_t attribute, std::string_view text) {
  for (char c : text) screen.Put(column++, row, screen::Cell{static_cast<std::uint8_t>(c), attribute});
}

// A display that renders into a pipe, as onto a terminal of 80 x 25.
class TerminalDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0);
    fcntl(fds_[1], F_SETPIPE_SZ, 1 << 20);
    TerminalOptions options;
    options.output_fd = fds_[1];
    options.input_fd = -1;
    options.raw_mode = false;
    display_ = std::make_unique<TerminalDisplay>(clock_, options);
  }
  void TearDown() override {
    display_.reset();
    close(fds_[0]);
    close(fds_[1]);
  }
  // What the display wrote since the last call, fed to the emulator.
  std::string Drain() {
    std::string bytes;
    char chunk[65536];
    ssize_t got;
    while ((got = read(fds_[0], chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(got));
    terminal_.Feed(bytes);
    return bytes;
  }

  void FillWithEverything() { FillWithEverythingOn(screen_); }

  int fds_[2];
  fakes::FakeClock clock_;
  screen::Screen screen_;
  Emulator terminal_;
  std::unique_ptr<TerminalDisplay> display_;
};

TEST_F(TerminalDisplayTest, FirstFrameShowsEveryCell) {
  FillWithEverything();
  display_->Present(screen_);
  const std::string bytes = Drain();
  ExpectSameCells(terminal_, screen_);
  // No byte of a cell reaches the terminal as a control: the only control
  // byte written is the escape of a sequence.
  for (unsigned char c : bytes) {
    ASSERT_FALSE((c < 0x20 && c != 0x1B) || c == 0x7F) << "control byte " << int(c);
  }
  EXPECT_EQ(bytes.find("\x1b[?1049"), std::string::npos);  // never the alternate screen
}

// With NO_COLOR the terminal gets no colour at all: every cell shows the
// terminal's own colours, bold for a bright foreground, reverse video for a
// background other than black, and blink as before; a later frame that
// changes the look of a cell changes it alone.
TEST_F(TerminalDisplayTest, NoColorSendsBoldReverseAndBlinkOnly) {
  TerminalOptions options;
  options.output_fd = fds_[1];
  options.input_fd = -1;
  options.raw_mode = false;
  options.no_color = true;
  display_ = std::make_unique<TerminalDisplay>(clock_, options);
  FillWithEverything();
  screen_.Put(1, 1, screen::Cell{'x', 0x07});
  screen_.Put(2, 1, screen::Cell{'y', 0x70});
  display_->Present(screen_);
  std::string bytes = Drain();
  screen_.Put(3, 1, screen::Cell{'z', 0x9E});  // blinking yellow on blue
  screen_.Put(4, 1, screen::Cell{'w', 0x08});  // dark grey on black
  clock_.Advance(TerminalDisplay::kFrameIntervalNs);
  display_->Present(screen_);
  bytes += Drain();

  int faults = 0;
  for (int row = 1; row <= screen::kRows && faults < 10; ++row) {
    for (int column = 1; column <= screen::kColumns && faults < 10; ++column) {
      const screen::Cell want = screen_.At(column, row);
      const VTermScreenCell got = terminal_.CellAt(column, row);
      const bool ok = got.chars[0] == screen::Cp437CodePoint(want.glyph) && VTERM_COLOR_IS_DEFAULT_FG(&got.fg) &&
                      VTERM_COLOR_IS_DEFAULT_BG(&got.bg) &&
                      (got.attrs.bold != 0) == ((want.attribute & 0x08) != 0) &&
                      (got.attrs.reverse != 0) == ((want.attribute & 0x70) != 0) &&
                      (got.attrs.blink != 0) == ((want.attribute & 0x80) != 0);
      if (!ok) {
        ++faults;
        ADD_FAILURE() << "cell " << column << "," << row << " attribute " << int(want.attribute) << ": bold "
                      << got.attrs.bold << " reverse " << got.attrs.reverse << " blink " << got.attrs.blink;
      }
    }
  }
  // No colour sequence of any kind: only resets, bold, reverse and blink.
  for (std::size_t at = bytes.find("\x1b["); at != std::string::npos; at = bytes.find("\x1b[", at + 1)) {
    const std::size_t end = bytes.find_first_of("ABCDEFGHJKSTfhlmnqsu", at + 2);
    ASSERT_NE(end, std::string::npos);
    if (bytes[end] != 'm') continue;
    const std::string parameters = bytes.substr(at + 2, end - at - 2);
    for (std::size_t p = 0; p <= parameters.size();) {
      std::size_t q = parameters.find(';', p);
      if (q == std::string::npos) q = parameters.size();
      const std::string one = parameters.substr(p, q - p);
      EXPECT_TRUE(one == "" || one == "0" || one == "1" || one == "5" || one == "7") << "SGR " << parameters;
      p = q + 1;
    }
  }
}

TEST_F(TerminalDisplayTest, LaterFramesCarryOnlyTheChanges) {
  FillWithEverything();
  display_->Present(screen_);
  Drain();

  display_->Present(screen_);
  EXPECT_EQ(Drain(), "");  // nothing changed, nothing written

  screen_.Put(1, 1, screen::Cell{'X', 0x1E});
  screen_.Put(40, 12, screen::Cell{0xDB, 0x8C});
  screen_.Put(80, 25, screen::Cell{'Z', 0x07});
  display_->Present(screen_);
  const std::string bytes = Drain();
  EXPECT_LT(bytes.size(), 80u) << bytes;
  ExpectSameCells(terminal_, screen_);

  // Many rounds of scattered changes, each checked cell for cell, so every
  // pen change and cursor jump of a partial frame is exercised.
  std::mt19937 random(1234);
  for (int round = 0; round < 40; ++round) {
    const int changes = 1 + static_cast<int>(random() % 60);
    for (int n = 0; n < changes; ++n) {
      const int column = 1 + static_cast<int>(random() % screen::kColumns);
      const int row = 1 + static_cast<int>(random() % screen::kRows);
      // Runs along a row, as the program writes text.
      const int length = 1 + static_cast<int>(random() % 6);
      for (int k = 0; k < length; ++k) {
        screen_.Put(column + k, row, screen::Cell{static_cast<std::uint8_t>(random()),
                                          static_cast<std::uint8_t>(random())});
      }
    }
    display_->Present(screen_);
    Drain();
    SCOPED_TRACE(round);
    ExpectSameCells(terminal_, screen_);
  }
}

TEST_F(TerminalDisplayTest, CursorPositionVisibilityAndShape) {
  screen_.cursor_column = 12;
  screen_.cursor_row = 5;
  display_->Present(screen_);
  Drain();
  EXPECT_EQ(terminal_.Cursor().row, 4);
  EXPECT_EQ(terminal_.Cursor().col, 11);
  EXPECT_TRUE(terminal_.cursor_visible);
  EXPECT_EQ(terminal_.cursor_shape, VTERM_PROP_CURSORSHAPE_UNDERLINE);  // 6-7

  screen_.cursor_visible = false;
  screen_.cursor_column = 80;
  screen_.cursor_row = 25;
  display_->Present(screen_);
  Drain();
  EXPECT_FALSE(terminal_.cursor_visible);
  EXPECT_EQ(terminal_.Cursor().row, 24);
  EXPECT_EQ(terminal_.Cursor().col, 79);

  screen_.cursor_visible = true;
  screen_.cursor_shape = screen::CursorShape{0, 7};
  display_->Present(screen_);
  Drain();
  EXPECT_TRUE(terminal_.cursor_visible);
  EXPECT_EQ(terminal_.cursor_shape, VTERM_PROP_CURSORSHAPE_BLOCK);

  screen_.cursor_shape = screen::CursorShape{12, 13};
  display_->Present(screen_);
  Drain();
  EXPECT_EQ(terminal_.cursor_shape, VTERM_PROP_CURSORSHAPE_UNDERLINE);

  screen_.cursor_shape = screen::CursorShape{0x20, 0};  // the BIOS's hidden cursor
  display_->Present(screen_);
  Drain();
  EXPECT_FALSE(terminal_.cursor_visible);
}

TEST_F(TerminalDisplayTest, RestoreLeavesTheFinalScreenAndAPlainCursor) {
  FillWithEverything();
  screen_.cursor_visible = false;
  display_->Present(screen_);
  Drain();

  screen_.Put(5, 5, screen::Cell{'Q', 0xCE});  // not yet sent: the restore sends it
  screen_.cursor_column = 1;
  screen_.cursor_row = 12;
  for (int run = 0; run < 2; ++run) {  // may run more than once
    SCOPED_TRACE(run);
    display_->RestoreTerminal(screen_);
    const std::string bytes = Drain();
    ExpectSameCells(terminal_, screen_);
    EXPECT_TRUE(terminal_.cursor_visible);
    EXPECT_EQ(terminal_.Cursor().row, 11);
    EXPECT_EQ(terminal_.Cursor().col, 0);
    if (run == 0) {
      EXPECT_NE(bytes.find("\x1b[0m"), std::string::npos);
      EXPECT_NE(bytes.find("\x1b[0 q"), std::string::npos);
      EXPECT_EQ(bytes.find('\n'), std::string::npos);
    } else {
      EXPECT_EQ(bytes, "") << "put back already";
    }
  }

  // Text written after the restore is in the terminal's own colours.
  VTermValue fg{}, bg{}, blink{};
  terminal_.Pen(VTERM_ATTR_FOREGROUND, fg);
  terminal_.Pen(VTERM_ATTR_BACKGROUND, bg);
  terminal_.Pen(VTERM_ATTR_BLINK, blink);
  EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&fg.color));
  EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&bg.color));
  EXPECT_EQ(blink.boolean, 0);

  display_->End(screen_);
  Drain();
  ExpectSameCells(terminal_, screen_);
  EXPECT_TRUE(terminal_.cursor_visible);
}

TEST_F(TerminalDisplayTest, FramePointSendsAFirstFrameAndBellRings) {
  screen_.Put(3, 3, screen::Cell{'t', 0x1F});
  display_->FramePoint(screen_);
  Drain();
  ExpectSameCells(terminal_, screen_);

  display_->Bell();
  EXPECT_EQ(Drain(), "\a");
}

// Frame points send at most one frame a frame time; a change they held back
// goes out at the first frame point once its time has come, and one that
// nothing follows waits for no further change.
TEST_F(TerminalDisplayTest, FramePointsPaceFramesAndSendWhatTheyHeldBack) {
  screen_.Put(1, 1, screen::Cell{'a', 0x1F});
  display_->FramePoint(screen_);
  ASSERT_NE(Drain(), "");

  screen_.Put(2, 1, screen::Cell{'b', 0x1F});
  for (int point = 0; point < 1000; ++point) {
    clock_.Advance(TerminalDisplay::kFrameIntervalNs / 1000 - 1);
    display_->FramePoint(screen_);
  }
  EXPECT_EQ(Drain(), "") << "within a frame time of the last frame";
  clock_.Advance(1000);
  display_->FramePoint(screen_);
  Drain();
  ExpectSameCells(terminal_, screen_);

  clock_.Advance(10 * TerminalDisplay::kFrameIntervalNs);
  display_->FramePoint(screen_);
  EXPECT_EQ(Drain(), "") << "nothing changed, nothing sent";

  // Before a wait the screen goes out at once, however recent the last frame.
  screen_.Put(3, 1, screen::Cell{'c', 0x1F});
  display_->FramePoint(screen_);
  screen_.Put(4, 1, screen::Cell{'d', 0x1F});
  display_->Present(screen_);
  Drain();
  ExpectSameCells(terminal_, screen_);
  display_->Present(screen_);
  EXPECT_EQ(Drain(), "");

  // A cursor that moved is a change too.
  screen_.cursor_column = 40;
  display_->Present(screen_);
  Drain();
  EXPECT_EQ(terminal_.Cursor().col, 39);
}

// A terminal that cannot take a frame at once (a slow link) does not hold
// the program up: the rest of the frame goes at later frame points, no new
// frame is made meanwhile, and once it has all gone the next frame brings
// the terminal up to the model, whole.
TEST(TerminalDisplaySlowTest, AFullTerminalIsNotWaitedOnAndGetsAWholeLaterFrame) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // a blocking pipe, as a terminal is
  ASSERT_GT(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  fakes::FakeClock clock;
  TerminalOptions options;
  options.output_fd = fds[1];
  options.input_fd = -1;
  options.raw_mode = false;
  TerminalDisplay display(clock, options);
  screen::Screen screen;
  Emulator terminal;
  auto drain = [&] {
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string bytes;
    char chunk[65536];
    ssize_t got;
    while ((got = read(fds[0], chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(got));
    terminal.Feed(bytes);
    return bytes.size();
  };
  auto fill = [&](int seed) {
    for (int i = 0; i < screen::kRows * screen::kColumns; ++i) {
      screen.Put(i % screen::kColumns + 1, i / screen::kColumns + 1,
                 screen::Cell{static_cast<std::uint8_t>('A' + (i + seed) % 26), static_cast<std::uint8_t>((i + seed) % 128)});
    }
  };

  fill(0);
  display.Present(screen);  // far more than the pipe holds: it returns at once
  const std::uint64_t made = display.bytes_written();
  for (int round = 1; round <= 5; ++round) {
    fill(round);
    clock.Advance(TerminalDisplay::kFrameIntervalNs);
    display.FramePoint(screen);
  }
  EXPECT_EQ(display.bytes_written(), made) << "no new frame while the last one is on its way";

  // The link clears: the rest of the first frame, then one whole new frame.
  for (int i = 0; i < 100 && display.bytes_written() == made; ++i) {
    drain();
    clock.Advance(TerminalDisplay::kFrameIntervalNs);
    display.FramePoint(screen);
  }
  for (int i = 0; i < 100; ++i) {
    drain();
    clock.Advance(TerminalDisplay::kFrameIntervalNs);
    display.FramePoint(screen);
  }
  drain();
  ExpectSameCells(terminal, screen);
  close(fds[0]);
  close(fds[1]);
}

// At an end where the cursor belongs below a full screen, the terminal
// scrolls one row for it, once, however often the terminal is put back.
TEST_F(TerminalDisplayTest, CursorBelowTheScreenScrollsItUpOneRowOnce) {
  FillWithEverything();
  display_->Present(screen_);
  Drain();
  screen_.cursor_column = 1;
  screen_.cursor_row = screen::kRows + 1;
  display_->RestoreTerminal(screen_);
  display_->RestoreTerminal(screen_);
  display_->End(screen_);
  Drain();
  EXPECT_EQ(terminal_.Cursor().row, screen::kRows - 1);
  EXPECT_EQ(terminal_.Cursor().col, 0);
  for (int column = 1; column <= screen::kColumns; ++column) {
    ASSERT_EQ(terminal_.CellAt(column, 1).chars[0], screen::Cp437CodePoint(screen_.GlyphAt(column, 2))) << column;
    ASSERT_EQ(terminal_.CellAt(column, screen::kRows - 1).chars[0], screen::Cp437CodePoint(screen_.GlyphAt(column, screen::kRows)))
        << column;
  }
  EXPECT_EQ(terminal_.CellAt(1, screen::kRows).chars[0], 0u);
}

// Where the line about a terminal too small goes: a pipe the test reads.
class NoticePipe {
 public:
  NoticePipe() { EXPECT_EQ(pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0); }
  ~NoticePipe() {
    close(fds_[0]);
    close(fds_[1]);
  }
  NoticePipe(const NoticePipe&) = delete;
  NoticePipe& operator=(const NoticePipe&) = delete;
  int fd() const { return fds_[1]; }
  std::string Read() const {
    char text[512];
    const ssize_t got = read(fds_[0], text, sizeof text);
    return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
  }

 private:
  int fds_[2] = {-1, -1};
};

// A real terminal device: raw mode while the display lives, the old mode
// back after the restore, and frames clipped to a terminal smaller than
// the screen.
class PseudoTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override { terminal_.Open(); }
  void TearDown() override { terminal_.Close(); }
  // What the terminal received since the last look.
  std::string Output() { return terminal_.TakeOutput(); }

  void SetSize(int columns, int rows) { terminal_.SetSize(columns, rows); }
  // Made another size during the run: the terminal tells its programs.
  void Resize(int columns, int rows) {
    SetSize(columns, rows);
    raise(SIGWINCH);
  }
  // What a display wrote, once the rest of a frame too large for the
  // terminal to take at once has followed at later frame points.
  std::string Settled(TerminalDisplay& display, fakes::FakeClock& clock, const screen::Screen& screen) {
    for (int i = 0; i < 10000 && display.sending(); ++i) {
      usleep(1000);
      clock.Advance(TerminalDisplay::kFrameIntervalNs);
      display.FramePoint(screen);
    }
    return Output();
  }
  // A display on the terminal, its notice going to `notice_fd`.
  std::unique_ptr<TerminalDisplay> MakeDisplay(platform::Clock& clock, int notice_fd) const {
    TerminalOptions options;
    options.output_fd = terminal_.device();
    options.input_fd = -1;
    options.notice_fd = notice_fd;
    options.raw_mode = false;
    return std::make_unique<TerminalDisplay>(clock, options);
  }

  testing_terminal::PseudoTerminal terminal_;
};

TEST_F(PseudoTerminalTest, RawModeWhileRunningAndBackAfter) {
  termios before{};
  ASSERT_EQ(tcgetattr(terminal_.device(), &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);
  {
    TerminalOptions options;
    options.output_fd = terminal_.device();
    options.input_fd = terminal_.device();
    fakes::FakeClock clock;
    TerminalDisplay display(clock, options);
    termios raw{};
    ASSERT_EQ(tcgetattr(terminal_.device(), &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | IEXTEN), 0u);
    // Ctrl-C alone still signals (a termination request); Ctrl-Z and the
    // quit key are keys, and nothing on its way out is thrown away.
    EXPECT_EQ(raw.c_lflag & (ISIG | NOFLSH), static_cast<tcflag_t>(ISIG | NOFLSH));
    EXPECT_EQ(raw.c_cc[VINTR], 0x03);
    EXPECT_EQ(raw.c_cc[VQUIT], _POSIX_VDISABLE);
    EXPECT_EQ(raw.c_cc[VSUSP], _POSIX_VDISABLE);
    EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
    EXPECT_EQ(raw.c_oflag, before.c_oflag);  // output processing is kept

    screen::Screen screen;
    display.RestoreTerminal(screen);
    termios after{};
    ASSERT_EQ(tcgetattr(terminal_.device(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    display.RestoreTerminal(screen);  // a second time changes nothing
    ASSERT_EQ(tcgetattr(terminal_.device(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
  }
  Output();
}

// A terminal smaller than the screen is not drawn on: one plain line on
// standard error, and the final screen as text at the end. Made large
// enough meanwhile, it gets the whole screen from then on.
TEST_F(PseudoTerminalTest, TooSmallATerminalGetsALineThenTheScreenAsText) {
  struct Case {
    const char* name;
    int columns, rows;
  };
  for (Case c : {Case{"narrow and short", 60, 20}, Case{"narrow", 79, 25}, Case{"short", 80, 23}}) {
    SCOPED_TRACE(c.name);
    SetSize(c.columns, c.rows);
    int notice[2];
    ASSERT_EQ(pipe2(notice, O_NONBLOCK | O_CLOEXEC), 0);
    fakes::FakeClock clock;
    std::unique_ptr<TerminalDisplay> made = MakeDisplay(clock, notice[1]);
    TerminalDisplay& display = *made;
    screen::Screen screen;
    screen.Put(1, 1, screen::Cell{'A', 0x1F});
    screen.Put(3, 2, screen::Cell{0xB1, 0x1F});
    screen.cursor_visible = false;
    for (int point = 0; point < 5; ++point) {
      display.Present(screen);
      clock.Advance(TerminalDisplay::kFrameIntervalNs);
      display.FramePoint(screen);
      screen.Put(10 + point, 3, screen::Cell{'x', 0x4E});
    }
    EXPECT_TRUE(display.too_small());
    EXPECT_EQ(Output(), "") << "nothing drawn while it runs";
    char line[256] = {};
    ssize_t got = read(notice[0], line, sizeof line - 1);
    ASSERT_GT(got, 0);
    EXPECT_EQ(std::string(line), "kestran: the terminal is " + std::to_string(c.columns) + " x " +
                                     std::to_string(c.rows) +
                                     " but the screen needs 80 x 24; it will be shown as text at the end, or drawn "
                                     "once the terminal is large enough\n");
    display.End(screen);
    display.End(screen);
    // The terminal turns each line feed into a line end.
    EXPECT_EQ(Output(), "A\r\n  \xE2\x96\x92\r\n         xxxxx\r\n");
    EXPECT_EQ(read(notice[0], line, sizeof line), -1) << "one line only";
    close(notice[0]);
    close(notice[1]);
  }
}

TEST_F(PseudoTerminalTest, ATerminalMadeLargeEnoughGetsTheWholeScreen) {
  SetSize(60, 20);
  int notice[2];
  ASSERT_EQ(pipe2(notice, O_NONBLOCK | O_CLOEXEC), 0);
  fakes::FakeClock clock;
  std::unique_ptr<TerminalDisplay> made = MakeDisplay(clock, notice[1]);
  TerminalDisplay& display = *made;
  screen::Screen screen;
  for (int row = 1; row <= screen::kRows; ++row) {
    for (int column = 1; column <= screen::kColumns; ++column) {
      screen.Put(column, row, screen::Cell{static_cast<std::uint8_t>('A' + (row + column) % 26), 0x1F});
    }
  }
  display.Present(screen);
  EXPECT_EQ(Output(), "");

  SetSize(100, 30);
  raise(SIGWINCH);  // what the terminal sends its foreground programs
  screen.Put(1, 1, screen::Cell{'!', 0x1F});
  clock.Advance(TerminalDisplay::kFrameIntervalNs);
  display.FramePoint(screen);
  const std::string bytes = Output();
  EXPECT_FALSE(display.too_small());

  VTerm* vt = vterm_new(30, 100);
  vterm_set_utf8(vt, 1);
  VTermScreen* vs = vterm_obtain_screen(vt);
  vterm_screen_reset(vs, 1);
  vterm_input_write(vt, bytes.data(), bytes.size());
  for (int row = 1; row <= screen::kRows; ++row) {
    for (int column = 1; column <= screen::kColumns; ++column) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(vs, VTermPos{row - 1, column - 1}, &cell);
      ASSERT_EQ(cell.chars[0], screen::Cp437CodePoint(screen.GlyphAt(column, row))) << column << "," << row;
    }
  }
  vterm_free(vt);
  display.End(screen);
  EXPECT_EQ(Output().find("!"), std::string::npos) << "no text after a drawn screen";
  close(notice[0]);
  close(notice[1]);
}

// A terminal of 24 rows shows the screen's rows 1 to 24, frame after frame;
// row 25 never reaches it, and nothing it is sent scrolls it, also with the
// last cell of row 24 written and the cursor on row 25.
TEST_F(PseudoTerminalTest, A24RowTerminalShowsRowsOneTo24AndNeverScrolls) {
  SetSize(80, 24);
  NoticePipe notice;
  fakes::FakeClock clock;
  auto display = MakeDisplay(clock, notice.fd());
  Emulator terminal(24, 80);
  screen::Screen screen;
  FillWithEverythingOn(screen);
  screen.cursor_column = 80;
  screen.cursor_row = screen::kRows;
  display->Present(screen);
  std::string bytes = Settled(*display, clock, screen);
  terminal.Feed(bytes);
  ExpectSameCells(terminal, screen, 24);
  EXPECT_EQ(terminal.Cursor().row, 23);

  std::mt19937 random(24);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    for (int n = 0; n < 20; ++n) {
      const int column = 1 + static_cast<int>(random() % screen::kColumns);
      const int row = screen::kRows - 2 + static_cast<int>(random() % 3);
      screen.Put(column, row, screen::Cell{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())});
    }
    screen.Put(screen::kColumns, 24, screen::Cell{static_cast<std::uint8_t>('a' + round), 0x1E});
    screen.cursor_visible = round % 2 == 0;
    clock.Advance(TerminalDisplay::kFrameIntervalNs);
    display->FramePoint(screen);
    const std::string frame = Settled(*display, clock, screen);
    bytes += frame;
    terminal.Feed(frame);
    ExpectSameCells(terminal, screen, 24);
  }
  EXPECT_EQ(terminal.scrolled, 0);
  EXPECT_EQ(bytes.find("\x1b[25;"), std::string::npos) << "never a move to row 25";
  EXPECT_FALSE(display->too_small());
  EXPECT_EQ(notice.Read(), "");
}

// At the end on 24 rows the cursor goes where the screen's end puts it when
// that row is shown; a cursor on row 25 or below the screen goes to the line
// below row 24, which the terminal makes by scrolling up one row, once.
TEST_F(PseudoTerminalTest, TheEndCursorOn24RowsStaysBelowWhatIsShown) {
  struct Case {
    const char* name;
    int cursor_column, cursor_row;
    int want_column, want_row;  // 1-based, on the terminal
    int scrolls;
  };
  const Case cases[] = {
      {"below the header box", 1, 12, 1, 12, 0},
      {"on the last row shown", 5, 24, 5, 24, 0},
      {"on the screen's last row", 7, 25, 1, 24, 1},
      {"below the screen", 1, 26, 1, 24, 1},
  };
  SetSize(80, 24);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoticePipe notice;
    fakes::FakeClock clock;
    auto display = MakeDisplay(clock, notice.fd());
    Emulator terminal(24, 80);
    screen::Screen screen;
    FillWithEverythingOn(screen);
    display->Present(screen);
    terminal.Feed(Settled(*display, clock, screen));
    screen.cursor_column = c.cursor_column;
    screen.cursor_row = c.cursor_row;
    display->RestoreTerminal(screen);
    display->RestoreTerminal(screen);
    display->End(screen);
    terminal.Feed(Output());
    EXPECT_EQ(terminal.Cursor().row, c.want_row - 1);
    EXPECT_EQ(terminal.Cursor().col, c.want_column - 1);
    EXPECT_EQ(terminal.scrolled, c.scrolls);
    for (int column = 1; column <= screen::kColumns; ++column) {
      ASSERT_EQ(terminal.CellAt(column, 1).chars[0], screen::Cp437CodePoint(screen.GlyphAt(column, 1 + c.scrolls)))
          << column;
    }
    if (c.scrolls > 0) {
      EXPECT_EQ(terminal.CellAt(1, 24).chars[0], 0u) << "the prompt's row is empty";
    }
  }
}

// A terminal made too small during the run gets its own colours and cursor
// back and is cleared before the notice, so the final text meets no old
// cell and no old colour. Made large enough again, it is drawn whole and
// the screen stays to the end, with no text after it.
TEST_F(PseudoTerminalTest, ATerminalMadeTooSmallIsClearedAndLargeEnoughAgainDrawnWhole) {
  for (const bool large_again : {false, true}) {
    SCOPED_TRACE(large_again ? "made large enough again" : "too small to the end");
    SetSize(80, 25);
    NoticePipe notice;
    fakes::FakeClock clock;
    auto display = MakeDisplay(clock, notice.fd());
    Emulator terminal;
    screen::Screen screen;
    for (int row = 1; row <= screen::kRows; ++row) {
      for (int column = 1; column <= screen::kColumns; ++column) screen.Put(column, row, screen::Cell{' ', 0x1F});
    }
    PutText(screen, 1, 1, 0x9A, "KESTRAN");  // blinking bright green, the last pen
    screen.cursor_visible = false;
    display->Present(screen);
    terminal.Feed(Settled(*display, clock, screen));

    Resize(60, 20);
    terminal.Resize(20, 60);
    PutText(screen, 5, 3, 0x9A, "x");
    clock.Advance(TerminalDisplay::kFrameIntervalNs);
    display->FramePoint(screen);
    terminal.Feed(Output());
    EXPECT_TRUE(display->too_small());
    EXPECT_EQ(notice.Read(),
              "kestran: the terminal is 60 x 20 but the screen needs 80 x 24; it will be shown as text at the "
              "end, or drawn once the terminal is large enough\n");
    int stale = 0;
    for (int row = 1; row <= 20; ++row) {
      for (int column = 1; column <= 60; ++column) {
        const VTermScreenCell cell = terminal.CellAt(column, row);
        if (cell.chars[0] != 0 || !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) || cell.attrs.blink != 0) ++stale;
      }
    }
    EXPECT_EQ(stale, 0) << "cells of the old frame left";
    VTermValue fg{}, bg{}, blink{};
    terminal.Pen(VTERM_ATTR_FOREGROUND, fg);
    terminal.Pen(VTERM_ATTR_BACKGROUND, bg);
    terminal.Pen(VTERM_ATTR_BLINK, blink);
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&fg.color)) << "the notice in the terminal's own colours";
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&bg.color));
    EXPECT_EQ(blink.boolean, 0);
    EXPECT_TRUE(terminal.cursor_visible);
    EXPECT_EQ(terminal.Cursor().row, 0);
    EXPECT_EQ(terminal.Cursor().col, 0);

    PutText(screen, 6, 3, 0x9A, "y");  // not drawn while too small
    clock.Advance(TerminalDisplay::kFrameIntervalNs);
    display->FramePoint(screen);
    EXPECT_EQ(Output(), "");

    screen.cursor_column = 1;
    screen.cursor_row = 12;
    if (!large_again) {
      display->End(screen);
      EXPECT_EQ(Output(), "KESTRAN\r\n\r\n    xy\r\n") << "the text alone, where the notice left the cursor";
      continue;
    }
    Resize(80, 24);
    terminal.Resize(24, 80);
    clock.Advance(TerminalDisplay::kFrameIntervalNs);
    display->FramePoint(screen);
    terminal.Feed(Settled(*display, clock, screen));
    EXPECT_FALSE(display->too_small());
    ExpectSameCells(terminal, screen, 24);
    display->End(screen);
    const std::string end = Output();
    EXPECT_EQ(end.find("KESTRAN"), std::string::npos) << "no text after a drawn screen";
    terminal.Feed(end);
    EXPECT_EQ(terminal.Cursor().row, 11);
    EXPECT_EQ(terminal.Cursor().col, 0);
    EXPECT_EQ(notice.Read(), "") << "one notice only";
  }
}

}  // namespace
}  // namespace kestran::linux::terminal
