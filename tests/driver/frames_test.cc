// What a person watching the terminal sees: the frames that go out during a
// run, each a whole screen of some moment of the run, and where the cursor
// is left for the shell's prompt at each kind of end.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "dosrt/termination.h"
#include "driver_fixture.h"
#include "fakes/fakes.h"
#include "fakes/other_process_locks.h"
#include "screen/frame_pacer.h"

namespace kestran::testing_driver {
namespace {

using fakes::FrameRecorder;
using screen::Screen;

constexpr std::uint64_t kFrameNs = screen::FramePacer::kFrameIntervalNs;
constexpr std::uint64_t kMs = 1'000'000;

std::string RowOf(const Screen& screen, int row) {
  std::string text = screen.RowText(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// A clock on which every wait first asks whether the terminal shows the
// screen as it stands.
class WatchedClock : public fakes::FakeClock {
 public:
  std::function<void()> before_wait;
  void Sleep(int milliseconds) override {
    if (before_wait) before_wait();
    FakeClock::Sleep(milliseconds);
  }
};

class Frames : public DriverTest {
 protected:
  Frames() {
    sys.services.clock = &clock;
    sys.services.display = &recorder;
  }

  // What a frame of a full-screen run shows, read back from its cells.
  struct Shown {
    int count = -1;         // the running count on row 10, -1 before it shows
    std::string count_words;
    std::vector<std::string> panel;  // the panel's lines that are not empty
    int lit = 0;            // lit cells of the bar, from its first
    bool lit_in_order = true;
    std::string percent;    // the field left of the bar
  };
  static Shown Read(const Screen& s) {
    Shown shown;
    const std::string row10 = s.Text(12, 10, 38);
    std::size_t digits = row10.find_first_not_of("0123456789");
    if (digits > 0 && digits != std::string::npos) {
      shown.count = std::stoi(row10.substr(0, digits));
      shown.count_words = row10.substr(digits);
      shown.count_words.erase(shown.count_words.find_last_not_of(' ') + 1);
    }
    for (int row = 13; row <= 21; ++row) {
      const std::string line = s.Text(12, row, 55);
      if (line != std::string(55, ' ')) shown.panel.push_back(line);
    }
    bool unlit_seen = false;
    for (int k = 1; k <= 39; ++k) {
      const bool lit = s.GlyphAt(22 + k, 24) == 0xB2;
      if (lit && unlit_seen) shown.lit_in_order = false;
      if (lit) ++shown.lit;
      if (!lit) unlit_seen = true;
    }
    shown.percent = s.Text(18, 24, 4);
    return shown;
  }

  WatchedClock clock;
  FrameRecorder recorder{clock};
};

// A write-back that takes long (a slow disk) lets frames go at the next
// frame point; every one of them is the screen of one moment between two
// records: the count with its own words, as many whole panel lines, and a
// bar and percentage that belong to a record whose matches the count holds.
TEST_F(Frames, DuringASlowScanEachFrameIsAWholeScreen) {
  std::vector<User> users;
  std::vector<int> matches_before(1, 0);  // matches among the first i records
  for (int i = 0; i < 60; ++i) {
    const bool match = i % 4 == 1;
    users.push_back({(match ? "MATCH" : "OTHER") + std::to_string(i), static_cast<std::int16_t>(match ? 10 : 3)});
    matches_before.push_back(matches_before.back() + (match ? 1 : 0));
  }
  WriteUsers(users);
  sys.files.before_write = [this](int) { clock.Advance(40 * kMs); };

  ASSERT_EQ(Run({"/S=10", "/N=20"}), 0);
  int scan_frames = 0;
  for (std::size_t n = 0; n < recorder.frames.size(); ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    const Screen& frame = recorder.frames[n].screen;
    const Shown shown = Read(frame);
    if (shown.count < 0 || RowOf(frame, 5).find("Checking 60 users....") == std::string::npos) continue;
    ++scan_frames;
    const std::string words = shown.count == 0   ? " users changed!"
                              : shown.count == 1 ? " user was upgraded!"
                                                 : " users were upgraded!";
    EXPECT_EQ(shown.count_words, words) << shown.count;
    ASSERT_EQ(shown.panel.size(), static_cast<std::size_t>(std::min(shown.count, 9)));
    for (std::size_t line = 0; line < shown.panel.size(); ++line) {
      const int match = shown.count - static_cast<int>(shown.panel.size()) + static_cast<int>(line);
      std::string want = "MATCH" + std::to_string(match * 4 + 1) + " was upgraded from 10 to 20.";
      want.resize(55, ' ');
      EXPECT_EQ(shown.panel[line], want);
    }
    EXPECT_TRUE(shown.lit_in_order);
    // Some record i was the last to be drawn, and the count is what the
    // records up to it held.
    bool some_record = false;
    for (int i = 0; i < 60 && !some_record; ++i) {
      int lit = 0;
      for (int k = 1; k <= 39; ++k) lit += i * 40 > k * 60 ? 1 : 0;
      const int thousandths = (2000 * i / 60 + 1) / 2;
      char percent[8];
      std::snprintf(percent, sizeof percent, i == 59 ? "100%%" : " %02d%%", thousandths / 10);
      some_record = lit == shown.lit && shown.percent == percent && matches_before[i + 1] == shown.count;
    }
    EXPECT_TRUE(some_record) << shown.lit << " cells, '" << shown.percent << "', count " << shown.count;
  }
  EXPECT_GE(scan_frames, 10);
  // Frame points keep to the frame limit.
  for (std::size_t n = 1; n < recorder.frames.size(); ++n) {
    if (!recorder.frames[n].before_wait) {
      EXPECT_GE(recorder.frames[n].at_ns - recorder.frames[n - 1].at_ns, kFrameNs) << n;
    }
  }
}

// A quick run draws nothing during its scan but the checking line: it goes
// out within a frame time of being drawn, and stays until the summary.
TEST_F(Frames, QuickScanShowsTheCheckingLineWithinAFrameTime) {
  WriteUsers(std::vector<User>(20000, User{"X", 3}));
  std::uint64_t drawn_at = 0;
  sys.files.before_read = [&](int n) {
    if (n == 1) drawn_at = clock.monotonic_ns;  // the line was drawn just before the first read
    clock.Advance(kMs);                           // each buffer load takes a millisecond
  };
  ASSERT_EQ(Run({"/S=10", "/N=20", "/Q"}), 0);
  ASSERT_GT(sys.files.reads, 60);

  const std::string line = std::string(27, ' ') + "Checking 20000 users....";
  std::size_t first = 0;
  while (first < recorder.frames.size() && RowOf(recorder.frames[first].screen, 5) != line) ++first;
  ASSERT_LT(first, recorder.frames.size()) << "the checking line never went out";
  EXPECT_FALSE(recorder.frames[first].before_wait) << "it went out during the scan";
  EXPECT_LE(recorder.frames[first].at_ns - drawn_at, kFrameNs + kMs);
  for (std::size_t n = first; n < recorder.frames.size(); ++n) {
    const std::string row5 = RowOf(recorder.frames[n].screen, 5);
    if (row5.find("users were checked!") != std::string::npos) break;
    EXPECT_EQ(row5, line) << n;
  }
}

// Before every wait (retries, the diagnostics' pause, the engine's report,
// the closing wait) the terminal shows the screen as it stands.
TEST_F(Frames, EveryWaitIsPrecededByAFrame) {
  int held = -1;  // a descriptor of another holder's, with flock
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::function<void()> set_up;
  };
  const Case cases[] = {
      {"retries on a user file another holds", {"/S=10", "/N=20"},
       [this, &held] {
         held = open((sys.dir.path() + "/OVUSERS.DAT").c_str(), O_RDWR);
         flock(held, LOCK_EX);
       }},
      {"diagnostics", {"/S=10", "/N=20", "/L"}, [this] { sys.environment.variables["DEBUG"] = "1"; }},
      {"the report of a log that cannot be opened", {"/S=10", "/N=20", "/LOG=nowhere/x.log"}, [] {}},
      {"the closing wait", {"/S=10", "/N=20"}, [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.frames.clear();
    sys.environment.variables.clear();
    WriteUsers({{"A", 10}, {"B", 3}});
    chmod((sys.dir.path() + "/OVUSERS.DAT").c_str(), 0644);
    c.set_up();
    int waits = 0;
    clock.before_wait = [&] {
      ++waits;
      ASSERT_FALSE(recorder.frames.empty());
      EXPECT_EQ(recorder.frames.back().screen.cells(), sys.screen.cells()) << "wait " << waits;
    };
    Run(c.arguments);
    clock.before_wait = nullptr;
    if (held >= 0) close(held);
    held = -1;
    EXPECT_GT(waits, 0);
  }
}

// A wait for another program that has lasted a second shows on row 5, in
// the colours of the checking line, until it ends; then row 5 is what it was,
// cell for cell. The other program lets go after two seconds.
TEST_F(Frames, AWaitOfASecondShowsOnRowFiveUntilItEnds) {
  struct Case {
    const char* name;
    bool whole_file;  // held with flock at the open; else record 250 locked
    const char* words;
  };
  const Case cases[] = {
      {"a record", false, "Waiting for record 209, held by another program... (up to 5 s)"},
      {"the open", true, "Waiting for OVUSERS.DAT, held by another program... (up to 5 s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.frames.clear();
    WriteUsers(std::vector<User>(300, User{"X", 10}));
    const std::string path = sys.dir.path() + "/OVUSERS.DAT";
    std::unique_ptr<fakes::LockingProcess> record_lock;
    int held_file = -1;
    if (c.whole_file) {
      held_file = open(path.c_str(), O_RDWR);
      ASSERT_EQ(flock(held_file, LOCK_EX), 0);
    } else {
      record_lock = std::make_unique<fakes::LockingProcess>(path, F_WRLCK, 250 * 315, 315);
      ASSERT_TRUE(record_lock->locked());
    }
    std::vector<bool> shown_at_wait;
    clock.before_wait = [&] {
      const bool shown = RowOf(sys.screen, 5).find("Waiting for") != std::string::npos;
      shown_at_wait.push_back(shown);
      if (shown_at_wait.size() < 4) return;
      if (record_lock) record_lock->Release();
      if (held_file >= 0) close(held_file);
      held_file = -1;
    };
    EXPECT_EQ(Run({"/S=10", "/N=20", "/L"}), 0);
    clock.before_wait = nullptr;
    // Two waits of half a second go by unseen; from the third on it shows.
    ASSERT_GE(shown_at_wait.size(), 4u);
    EXPECT_EQ(shown_at_wait[0], false);
    EXPECT_EQ(shown_at_wait[1], false);
    EXPECT_EQ(shown_at_wait[2], true);
    EXPECT_EQ(shown_at_wait[3], true);

    std::size_t first = recorder.frames.size(), last = 0;
    for (std::size_t n = 0; n < recorder.frames.size(); ++n) {
      if (RowOf(recorder.frames[n].screen, 5).find("Waiting for") == std::string::npos) continue;
      first = std::min(first, n);
      last = n;
    }
    ASSERT_LT(first, recorder.frames.size());
    ASSERT_GT(first, 0u);
    ASSERT_LT(last + 1, recorder.frames.size());
    const Screen& waiting = recorder.frames[first].screen;
    const std::string words = c.words;
    EXPECT_EQ(RowOf(waiting, 5), std::string(40 - words.size() / 2 - 1, ' ') + words);
    EXPECT_EQ(waiting.AttributeAt(40 - static_cast<int>(words.size()) / 2, 5), 0x8E);
    EXPECT_TRUE(recorder.frames[first].before_wait);
    // The frame that follows shows no wait; at a record, row 5 is the
    // checking line again, cell for cell.
    const Screen& after = recorder.frames[last + 1].screen;
    EXPECT_EQ(RowOf(after, 5).find("Waiting for"), std::string::npos);
    if (!c.whole_file) {
      EXPECT_EQ(after.cells()[4], recorder.frames[first - 1].screen.cells()[4]);
    }
    EXPECT_EQ(LevelAt(Users(), 299), 20);
  }
}

// Where the cursor is left at each kind of end: where the program put it at
// the normal end and after the usage and error screens; at every other end
// at column 1 below the last row that shows anything (row 26: the line
// below a full screen).
TEST_F(Frames, CursorAtEachKindOfEnd) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::function<void()> set_up;
    int column, row;
  };
  const Case cases[] = {
      {"normal end", {"/S=10", "/N=20"}, [] {}, 1, 12},
      {"normal end, quick", {"/S=10", "/N=20", "/Q"}, [] {}, 1, 12},
      {"usage screen", {"/?"}, [] {}, 1, 17},
      {"error screen", {"/S=10", "/N=20"}, [this] { sys.dir.Write("OVUSERS.DAT", ""); sys.files.FailOpens(4); }, 1, 9},
      {"termination mid-scan", {"/S=10", "/N=20"},
       [this] { sys.files.before_write = [](int) { dosrt::RequestTermination(15); }; }, 1, 26},
      {"termination mid-scan, quick", {"/S=10", "/N=20", "/Q"},
       [this] { sys.files.before_write = [](int) { dosrt::RequestTermination(15); }; }, 1, 12},
      {"termination in the closing wait", {"/S=10", "/N=20"},
       [this] { AtClosingWait([] { dosrt::RequestTermination(1); }); }, 1, 26},
      {"the engine's report", {"/S=10", "/N=20", "/LOG=nowhere/x.log"}, [] {}, 1, 12},
      {"fatal run-time error", {"/S=10", "/N=20"}, [this] { sys.files.FailReadsFrom(1, 5); }, 1, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sys.screen.Reset();
    sys.services.keyboard = &sys.keyboard;
    sys.files.FailOpens(0);
    sys.files.FailReadsFrom(1 << 30, 0);
    sys.files.before_write = nullptr;
      WriteUsers({{"A", 10}, {"B", 10}});
    c.set_up();
    Run(c.arguments);
    dosrt::ClearTermination();
    EXPECT_EQ(sys.screen.cursor_column, c.column);
    EXPECT_EQ(sys.screen.cursor_row, c.row);
    // The terminal was left with that cursor.
    ASSERT_FALSE(recorder.frames.empty());
    EXPECT_EQ(recorder.frames.back().screen.cursor_row, c.row);
  }
}

// The panel and the count are drawn only when a frame can go out, or before
// anything else draws or looks at the screen: every frame, and the screen at
// every kind of end, is the same as when they are drawn at every change.
TEST_F(Frames, DrawingOnlyForFramesShowsWhatDrawingAtOnceShows) {
  struct Case {
    const char* name;
    std::function<void(int)> at_write;  // the write-back's number, from 1
  };
  const Case cases[] = {
      {"a whole scan", [](int) {}},
      {"a write-back that fails", [this](int n) {
         if (n == 1) sys.files.FailWrite(23, 101);
       }},
      {"a termination request", [](int n) {
         if (n == 17) dosrt::RequestTermination(15);
       }},
  };
  std::vector<User> users;
  for (int i = 0; i < 400; ++i) {
    users.push_back({"USER" + std::to_string(i), static_cast<std::int16_t>(i % 3 == 0 ? 10 : 3)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Seen {
      int exit_code;
      std::vector<FrameRecorder::Frame> frames;
      Screen last;
    } seen[2];
    for (bool only_for_frames : {false, true}) {
      // Each run on a clock and a terminal of its own, from the same start.
      WatchedClock run_clock;
      FrameRecorder run_recorder{run_clock};
      run_recorder.drawing_only_for_frames = only_for_frames;
      sys.services.clock = &run_clock;
      sys.services.display = &run_recorder;
      dosrt::ClearTermination();
      WriteUsers(users);
      // Write-backs take 7 ms: about one frame in five changes.
      sys.files.before_write = [&](int n) {
        c.at_write(n);
        run_clock.Advance(7 * kMs);
      };
      const int exit_code = Run({"/S=10", "/N=20"});
      sys.files.before_write = nullptr;
      seen[only_for_frames] = Seen{exit_code, run_recorder.frames, sys.screen};
      sys.services.clock = &clock;
      sys.services.display = &recorder;
    }
    dosrt::ClearTermination();
    EXPECT_EQ(seen[1].exit_code, seen[0].exit_code);
    ASSERT_EQ(seen[1].frames.size(), seen[0].frames.size());
    EXPECT_GE(seen[1].frames.size(), 10u);
    for (std::size_t n = 0; n < seen[0].frames.size(); ++n) {
      EXPECT_EQ(seen[1].frames[n].screen.cells(), seen[0].frames[n].screen.cells()) << "frame " << n;
      EXPECT_EQ(seen[1].frames[n].at_ns, seen[0].frames[n].at_ns) << "frame " << n;
    }
    EXPECT_EQ(seen[1].last.cells(), seen[0].last.cells());
  }
}

}  // namespace
}  // namespace kestran::testing_driver
