#include "dosrt/failure_note.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/services.h"

namespace kestran::dosrt {

namespace {

// A text in fixed storage; what does not fit is cut.
template <std::size_t N>
struct FixedText {
  // Not zero-terminated, and stale past `length`; read it through view().
  char bytes[N];
  std::size_t length = 0;

  void Clear() { length = 0; }
  void Add(std::string_view text) {
    std::size_t n = std::min(text.size(), N - length);
    std::copy_n(text.data(), n, bytes + length);
    length += n;
  }
  // The text with every control byte (below 32, and 127) as \x and two hex
  // digits, as ls -b shows them: a name or a switch on standard error never
  // moves a terminal's cursor, clears it or sets its title.
  void AddEscaped(std::string_view text) {
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 32 && byte != 127) {
        Add(std::string_view(&c, 1));
        continue;
      }
      static constexpr char kHex[] = "0123456789abcdef";
      const char escaped[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
      Add(std::string_view(escaped, 4));
    }
  }
  std::string_view view() const { return {bytes, length}; }
};

struct FailureNotes {
  FixedText<600> cause;
  FixedText<600> troubles;
  FixedText<1400> line;
  FixedText<16384> reports;
  std::size_t reports_dropped = 0;
  bool written = false;
  bool answered = false;
};
FailureNotes notes;

}  // namespace

// The view points at strerror's own text, which a later call may overwrite, so copy it soon.
std::string_view SystemErrorText(int error) { return std::strerror(error); }

void NoteEndCause(std::string_view what) {
  // Length doubles as the "noted" mark: an empty text leaves the place open for the next cause.
  if (notes.cause.length != 0) return;
  notes.cause.Add(what);
}

void AddToEndCause(std::string_view more) {
  if (notes.cause.length != 0) notes.cause.Add(more);
}

bool EndCauseNoted() { return notes.cause.length != 0; }

void NoteAnsweredEnd() { notes.answered = true; }

void NoteTrouble(std::string_view what) {
  if (notes.troubles.length != 0) notes.troubles.Add("; ");
  notes.troubles.Add(what);
}

void NoteReportLine(std::string_view what) {
  constexpr std::string_view kHead = "kestran: ";
  // Room is kept for the line that counts the lines left out.
  if (notes.reports.length + kHead.size() + what.size() + 1 + 80 > sizeof notes.reports.bytes) {
    ++notes.reports_dropped;
    return;
  }
  notes.reports.Add(kHead);
  notes.reports.Add(what);
  notes.reports.Add("\n");
}

std::string_view FailureLine(int exit_code) {
  notes.line.Clear();
  if (notes.cause.length == 0 && notes.troubles.length == 0 && (exit_code == 0 || notes.answered)) return {};
  notes.line.Add("kestran: ");
  if (notes.cause.length != 0) {
    notes.line.AddEscaped(notes.cause.view());
  } else if (notes.troubles.length == 0 && !notes.answered) {
    char number[16];
    int n = std::snprintf(number, sizeof number, "%d", exit_code);
    notes.line.Add("ended with exit code ");
    notes.line.Add(std::string_view(number, n > 0 ? static_cast<std::size_t>(n) : 0));
  }
  if (notes.cause.length != 0 && notes.troubles.length != 0) notes.line.Add("; ");
  notes.line.AddEscaped(notes.troubles.view());
  return notes.line.view();
}

void WriteFailureLine(int fd, int exit_code) {
  if (notes.written) return;
  if (notes.reports_dropped != 0) {
    char more[80];
    const int n = std::snprintf(more, sizeof more, "kestran: and %zu more such lines\n", notes.reports_dropped);
    notes.reports.Add(std::string_view(more, n > 0 ? static_cast<std::size_t>(n) : 0));
    notes.reports_dropped = 0;
  }
  if (fd >= 0 && notes.reports.length != 0) platform::Sys().process->WriteHandle(fd, notes.reports.view());
  notes.reports.Clear();
  std::string_view text = FailureLine(exit_code);
  if (text.empty()) return;
  notes.written = true;
  if (fd < 0) return;
  notes.line.Add("\n");
  platform::Sys().process->WriteHandle(fd, notes.line.view());
}

void WriteNoticeLine(std::string_view what) {
  const int fd = platform::Sys().error_output_fd;
  if (fd < 0) return;
  FixedText<2048> line;  // room for a notice's words escaped, and its line feed
  line.Add("kestran: ");
  line.AddEscaped(what);
  line.Add("\n");
  platform::Sys().process->WriteHandle(fd, line.view());
}

void ResetFailureNotes() {
  notes = {};
}

}  // namespace kestran::dosrt
