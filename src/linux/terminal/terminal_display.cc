#include "linux/terminal/terminal_display.h"

#include <algorithm>
#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

#include "linux/terminal/screen_text_writer.h"
#include "linux/terminal/terminal_resize.h"
#include "screen/cp437.h"

namespace kestran::linux::terminal {

namespace {

// A gap of at most this many unchanged cells in the pen's colour is written
// over rather than jumped with a cursor move, which costs more bytes.
constexpr int kLongestBridge = 4;

// A terminal that shows a frame only once all of it has come (synchronized
// output) never shows half of one; others ignore the two marks.
constexpr std::string_view kFrameBegins = "\x1b[?2026h";
constexpr std::string_view kFrameEnds = "\x1b[?2026l";

bool CursorShown(const screen::Screen& screen) {
  // Bit 5 of the start line hides the cursor, as on the PC's video BIOS.
  return screen.cursor_visible && (screen.cursor_shape.start & 0x20) == 0;
}

}  // namespace

int AnsiColour(int dos_colour) {
  // DOS: black, blue, green, cyan, red, magenta, brown, light grey.
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsi[dos_colour & 7];
}

TerminalDisplay::TerminalDisplay(platform::Clock& clock, TerminalOptions options)
    : options_(options), pacer_(clock), out_(options.output_fd) {
  if (options_.raw_mode) mode_.Enter(options_.input_fd, options_.output_fd);
  WatchTerminalResize();
}

TerminalDisplay::~TerminalDisplay() { mode_.PutBack(); }

bool TerminalDisplay::UpdateSize() {
  winsize size{};
  if (ioctl(options_.output_fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    rows_ = screen::kRows;  // a size nobody knows is taken as the screen's own
    columns_ = screen::kColumns;
    too_small_ = false;
    return true;
  }
  const bool small = size.ws_col < kFewestColumns || size.ws_row < kFewestRows;
  if (small && !too_small_) {
    if (shown_) ClearFrame();
    SayTooSmall(size.ws_col, size.ws_row);
  }
  // Any change of size may have moved what the terminal shows: the next
  // frame that can be drawn is drawn whole.
  if (small != too_small_ || size.ws_row != rows_ || size.ws_col != columns_) have_frame_ = false;
  too_small_ = small;
  rows_ = size.ws_row;
  columns_ = size.ws_col;
  return !small;
}

void TerminalDisplay::SayTooSmall(int columns, int rows) {
  char line[192];
  int length = std::snprintf(line, sizeof line,
                             "kestran: the terminal is %d x %d but the screen needs %d x %d; "
                             "it will be shown as text at the end, or drawn once the terminal is "
                             "large enough\n",
                             columns, rows, kFewestColumns, kFewestRows);
  if (length > 0) WriteFully(options_.notice_fd, line, static_cast<std::size_t>(length));
}

// Nothing is pending when this runs (a frame is only made once the last
// one is out), so these few bytes reach the terminal before the notice,
// which usually goes to the same terminal by another handle.
void TerminalDisplay::ClearFrame() {
  AddPlainLook();
  out_.Add("\x1b[2J\x1b[H");
  out_.SendAll();
  shown_ = false;
  below_ = false;
  at_column_ = 0;  // the notice and the text move it
  at_row_ = 0;
}

void TerminalDisplay::AddPlainLook() {
  out_.Add("\x1b[0m\x1b[?25h");
  out_.Add(options_.linux_console ? "\x1b[?0c" : "\x1b[0 q");
  pen_ = -1;
  visible_ = 1;
  look_ = CursorLook::kUnknown;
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

namespace {

// What a cell's attribute looks like without colour: bold, reverse, blink.
constexpr int kBold = 1, kReverse = 2, kBlinking = 4;
int PlainLook(int attribute) {
  return ((attribute & 0x08) != 0 ? kBold : 0) | ((attribute & 0x70) != 0 ? kReverse : 0) |
         ((attribute & 0x80) != 0 ? kBlinking : 0);
}

}  // namespace

void TerminalDisplay::SetPlainPen(std::uint8_t attribute) {
  const int look = PlainLook(attribute);
  if (pen_ < 0 || PlainLook(pen_) != look) {
    out_.Add("\x1b[0");
    if ((look & kBold) != 0) out_.Add(";1");
    if ((look & kReverse) != 0) out_.Add(";7");
    if ((look & kBlinking) != 0) out_.Add(";5");
    out_.Add('m');
  }
  pen_ = attribute;
}

void TerminalDisplay::SetPen(std::uint8_t attribute) {
  if (pen_ == attribute) return;
  if (options_.no_color) {
    SetPlainPen(attribute);
    return;
  }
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

void TerminalDisplay::DrawCell(screen::Cell cell) {
  SetPen(cell.attribute);
  const screen::Utf8Glyph& glyph = screen::Cp437Utf8(cell.glyph);
  out_.Add(glyph.bytes, glyph.length);
  ++at_column_;
  // Past the last column the terminal may hold a pending wrap: unknown.
  if (at_column_ > screen::kColumns) at_column_ = 0;
}

void TerminalDisplay::DrawCells(const screen::Screen& screen) {
  const screen::Screen::Cells& cells = screen.cells();
  const int rows = ShownRows();
  for (int row = 1; row <= rows; ++row) {
    const auto& model = cells[row - 1];
    auto& sent = sent_[row - 1];
    for (int column = 1; column <= screen::kColumns; ++column) {
      const screen::Cell cell = model[column - 1];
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

void TerminalDisplay::PlaceCursor(const screen::Screen& screen) {
  const int column = std::clamp(screen.cursor_column, 1, screen::kColumns);
  const int row = std::clamp(screen.cursor_row, 1, ShownRows());
  if (at_column_ != column || at_row_ != row) MoveTo(column, row);

  const int visible = CursorShown(screen) ? 1 : 0;
  if (visible_ != visible) {
    out_.Add(visible ? "\x1b[?25h" : "\x1b[?25l");
    visible_ = visible;
  }

  // A thin cursor near the bottom of the cell is the PC's underline (6-7 on
  // a colour screen, 12-13 on a monochrome one); anything else is a block.
  // Both blink, as the PC's hardware cursor does.
  const screen::CursorShape shape = screen.cursor_shape;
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

// One whole frame into the buffer, and as much of it to the terminal as it
// takes at once.
void TerminalDisplay::SendFrame(const screen::Screen& screen) {
  drawing_ = 1;
  resized_ = false;
  if (UpdateSize()) {
    out_.Add(kFrameBegins);
    if (!have_frame_) {
      // The first frame starts from a clean terminal and writes every cell.
      out_.Add("\x1b[0m\x1b[2J");
      pen_ = -1;
      at_column_ = 0;
      at_row_ = 0;
      below_ = false;
    }
    DrawCells(screen);
    have_frame_ = true;
    PlaceCursor(screen);
    out_.Add(kFrameEnds);
    drew_ = true;
    shown_ = true;
    restored_ = false;
    out_.SendSome();
  }
  pacer_.Sent(screen);
  drawing_ = 0;
}

void TerminalDisplay::FramePoint(const screen::Screen& screen) {
  if (drawing_) return;
  // FrameCanGo, just before, found the last frame too recent: the clock is
  // not read a second time for the same answer.
  const bool too_soon = too_soon_;
  too_soon_ = false;
  if (TakeTerminalResize()) resized_ = true;
  if (out_.pending()) {
    // The terminal is still taking the last frame: more of it goes now and
    // then, and a new frame only once it is all out.
    if (pacer_.TimeHasCome()) {
      out_.SendSome();
      pacer_.Tried();
    }
    return;
  }
  if (too_soon) return;
  // A resized terminal is looked at again even when the screen stood still.
  if (resized_ ? !pacer_.TimeHasCome() : !pacer_.Due(screen)) return;
  SendFrame(screen);
}

bool TerminalDisplay::FrameCanGo() {
  // The same tests as FramePoint's, the screen's change apart.
  if (drawing_ || out_.pending()) return false;
  too_soon_ = !pacer_.TimeHasCome();
  return !too_soon_;
}

void TerminalDisplay::Present(const screen::Screen& screen) {
  if (drawing_) return;
  if (TakeTerminalResize()) resized_ = true;
  if (out_.pending()) {
    out_.SendSome();
    if (out_.pending()) return;  // a terminal this slow gets a later frame
  }
  if (!resized_ && !pacer_.Changed(screen)) return;
  SendFrame(screen);
}

void TerminalDisplay::Bell() {
  out_.Add('\a');
  out_.SendSome();
}

void TerminalDisplay::PlaceEndCursor(const screen::Screen& screen) {
  const int shown = ShownRows();
  if (screen.cursor_row <= shown) {
    MoveTo(std::clamp(screen.cursor_column, 1, screen::kColumns), std::max(screen.cursor_row, 1));
    return;
  }
  // Below the rows shown: a taller terminal has that line; on one with no
  // more rows it is made by scrolling them up one row. On 24 rows a cursor
  // meant for the screen's row 25 goes there too: it is below row 24.
  if (rows_ > shown) {
    MoveTo(1, shown + 1);
  } else {
    MoveTo(1, shown);
    out_.Add("\r\n");
    below_ = true;
  }
}

void TerminalDisplay::RestoreTerminal(const screen::Screen& screen) {
  // Interrupted in the middle of a frame (a crash), the frame is left as it
  // is and only the terminal's state is put back.
  if (!drawing_) {
    out_.SendAll();  // the rest of a frame the terminal was slow to take
    if (TakeTerminalResize()) resized_ = true;
    if (pacer_.Changed(screen) || !drew_ || resized_) {
      // After the screen moved up a row for the prompt, a change is drawn
      // on a fresh terminal screen.
      if (below_) have_frame_ = false;
      SendFrame(screen);
    } else if (restored_) {
      mode_.PutBack();  // put back already, and nothing changed since
      return;
    }
  }
  if (shown_) {
    AddPlainLook();
    PlaceEndCursor(screen);
  }
  out_.SendAll();
  restored_ = true;
  mode_.PutBack();
}

int TerminalDisplay::End(const screen::Screen& screen) {
  RestoreTerminal(screen);
  if (too_small_ && !text_written_) {
    text_written_ = 1;
    return WriteScreenText(options_.output_fd, screen);
  }
  return 0;
}

}  // namespace kestran::linux::terminal
