#include "platform/terminal_display.h"

#include <algorithm>
#include <ctime>

#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/cp437.h"

namespace kestran::platform {

namespace {

std::uint64_t MonotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(now.tv_nsec);
}

// A gap of at most this many unchanged cells in the pen's colour is written
// over rather than jumped with a cursor move, which costs more bytes.
constexpr int kLongestBridge = 4;

bool CursorShown(const Screen& screen) {
  // Bit 5 of the start line hides the cursor, as on the PC's video BIOS.
  return screen.cursor_visible && (screen.cursor_shape.start & 0x20) == 0;
}

}  // namespace

int AnsiColour(int dos_colour) {
  // DOS: black, blue, green, cyan, red, magenta, brown, light grey.
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsi[dos_colour & 7];
}

TerminalDisplay::TerminalDisplay(TerminalOptions options)
    : options_(options), out_(options.output_fd) {
  if (options_.raw_mode) EnterRawMode();
}

TerminalDisplay::~TerminalDisplay() { PutBackMode(); }

void TerminalDisplay::EnterRawMode() {
  int fd = -1;
  if (isatty(options_.input_fd) == 1) {
    fd = options_.input_fd;
  } else if (isatty(options_.output_fd) == 1) {
    fd = options_.output_fd;  // keys typed at the terminal still must not echo
  }
  if (fd < 0 || tcgetattr(fd, &saved_mode_) != 0) return;
  termios raw = saved_mode_;
  // Keys come one by one, unechoed; Ctrl-C, Ctrl-S and the like are keys.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP |
                                        INPCK | PARMRK);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) return;
  mode_fd_ = fd;
  mode_changed_ = 1;
}

void TerminalDisplay::PutBackMode() {
  if (!mode_changed_) return;
  tcsetattr(mode_fd_, TCSANOW, &saved_mode_);
  mode_changed_ = 0;
}

void TerminalDisplay::UpdateSize() {
  int width = kColumns;
  int height = kRows;
  winsize size{};
  if (ioctl(options_.output_fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    width = std::min<int>(kColumns, size.ws_col);
    height = std::min<int>(kRows, size.ws_row);
  }
  if (width != width_ || height != height_) {
    width_ = width;
    height_ = height;
    have_frame_ = false;  // a resized terminal gets a whole new frame
  }
}

void TerminalDisplay::MoveTo(int column, int row) {
  out_.Add("\x1b[");
  out_.AddNumber(static_cast<unsigned>(row));
  out_.Add(';');
  out_.AddNumber(static_cast<unsigned>(column));
  out_.Add('H');
  at_column_ = column;
  at_row_ = row;
}

void TerminalDisplay::SetPen(std::uint8_t attribute) {
  if (pen_ == attribute) return;
  const int fg = attribute & 0x0F;
  const int bg = (attribute >> 4) & 0x07;
  const bool blink = (attribute & 0x80) != 0;
  const unsigned fg_code = static_cast<unsigned>((fg & 8 ? 90 : 30) + AnsiColour(fg));
  const unsigned bg_code = static_cast<unsigned>(40 + AnsiColour(bg));
  out_.Add("\x1b[");
  if (pen_ < 0 || ((pen_ & 0x80) != 0 && !blink)) {
    // Blink can only be switched off with a reset, which takes the colours.
    out_.Add("0;");
    out_.AddNumber(fg_code);
    out_.Add(';');
    out_.AddNumber(bg_code);
    if (blink) out_.Add(";5");
  } else {
    bool first = true;
    auto part = [&](unsigned code) {
      if (!first) out_.Add(';');
      out_.AddNumber(code);
      first = false;
    };
    if ((pen_ & 0x0F) != fg) part(fg_code);
    if (((pen_ >> 4) & 0x07) != bg) part(bg_code);
    if (blink && (pen_ & 0x80) == 0) part(5);
  }
  out_.Add('m');
  pen_ = attribute;
}

void TerminalDisplay::DrawCell(Cell cell) {
  SetPen(cell.attribute);
  const Utf8Glyph& glyph = Cp437Utf8(cell.glyph);
  out_.Add(glyph.bytes, glyph.length);
  ++at_column_;
  // Past the last column the terminal may hold a pending wrap: unknown.
  if (at_column_ > width_) at_column_ = 0;
}

void TerminalDisplay::DrawCells(const Screen& screen) {
  const Screen::Cells& cells = screen.cells();
  for (int row = 1; row <= height_; ++row) {
    const auto& model = cells[row - 1];
    auto& sent = sent_[row - 1];
    for (int column = 1; column <= width_; ++column) {
      const Cell cell = model[column - 1];
      if (have_frame_ && cell == sent[column - 1]) continue;
      if (at_row_ != row || at_column_ != column) {
        bool bridge = at_row_ == row && at_column_ >= 1 && at_column_ < column &&
                      column - at_column_ <= kLongestBridge;
        for (int k = at_column_; bridge && k < column; ++k) {
          bridge = model[k - 1].attribute == pen_;
        }
        if (bridge) {
          while (at_column_ < column) DrawCell(model[at_column_ - 1]);
        } else {
          MoveTo(column, row);
        }
      }
      DrawCell(cell);
      sent[column - 1] = cell;
    }
  }
}

void TerminalDisplay::PlaceCursor(const Screen& screen) {
  const int column = std::clamp(screen.cursor_column, 1, width_);
  const int row = std::clamp(screen.cursor_row, 1, height_);
  if (at_column_ != column || at_row_ != row) MoveTo(column, row);

  const int visible = CursorShown(screen) ? 1 : 0;
  if (visible_ != visible) {
    out_.Add(visible ? "\x1b[?25h" : "\x1b[?25l");
    visible_ = visible;
  }

  // A thin cursor near the bottom of the cell is the PC's underline (6-7 on
  // a colour screen, 12-13 on a monochrome one); anything else is a block.
  // Both blink, as the PC's hardware cursor does.
  const CursorShape shape = screen.cursor_shape;
  const bool underline = shape.start >= 5 && shape.end >= shape.start &&
                         shape.end - shape.start <= 2;
  const CursorLook look = underline ? CursorLook::kUnderline : CursorLook::kBlock;
  if (look_ != look) {
    if (options_.linux_console) {
      out_.Add(underline ? "\x1b[?2c" : "\x1b[?6c");
    } else {
      out_.Add(underline ? "\x1b[3 q" : "\x1b[1 q");
    }
    look_ = look;
  }
}

void TerminalDisplay::Present(const Screen& screen) {
  if (drawing_) return;
  drawing_ = 1;
  UpdateSize();
  if (!have_frame_) {
    // The first frame starts from a clean terminal and writes every cell.
    out_.Add("\x1b[0m\x1b[2J");
    pen_ = -1;
    at_column_ = 0;
    at_row_ = 0;
  }
  DrawCells(screen);
  have_frame_ = true;
  PlaceCursor(screen);
  out_.Flush();
  last_frame_ns_ = MonotonicNow();
  drawing_ = 0;
}

void TerminalDisplay::Touched(const Screen& screen) {
  if (MonotonicNow() - last_frame_ns_ < kFrameIntervalNs) return;
  Present(screen);
}

void TerminalDisplay::Bell() {
  out_.Add('\a');
  out_.Flush();
}

void TerminalDisplay::RestoreTerminal(const Screen& screen) {
  // Interrupted in the middle of a frame (a crash), the frame is left as it
  // is and only the terminal's state is put back.
  if (!drawing_) Present(screen);
  out_.Add("\x1b[0m\x1b[?25h");
  out_.Add(options_.linux_console ? "\x1b[?0c" : "\x1b[0 q");
  MoveTo(std::clamp(screen.cursor_column, 1, width_), std::clamp(screen.cursor_row, 1, height_));
  out_.Flush();
  pen_ = -1;
  visible_ = -1;
  look_ = CursorLook::kUnknown;
  PutBackMode();
}

void TerminalDisplay::End(const Screen& screen) {
  Present(screen);
  RestoreTerminal(screen);
}

}  // namespace kestran::platform
