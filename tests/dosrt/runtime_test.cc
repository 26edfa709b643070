/*
 * Exercises the ways a program ends. Halt, RunError and a failed CheckIo record a status and leave
 * by throwing ProgramEnd; RunExitChain then calls the hooked handlers, reports a pending error on
 * the console and returns the exit code. The fixture resets the global `runtime` around each test,
 * and a fake screen keeps the report for reading back. The handlers write to the shared `seen` and
 * obey two global flags, so a test sets the flags and calls HookAll before it runs the chain.
 */
#include "dosrt/runtime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/screen_services.h"
#include "platform/services.h"
#include "screen/console.h"
#include "screen/screen.h"

// Provided by the linker, not a real variable: only its address, the start of the program's image,
// has a meaning.
extern "C" char __executable_start;

namespace kestran::dosrt {
namespace {

// The screen side of the platform only: the run time reports on the console.
using ScreenPlatform = fakes::ScreenServices<>;

class RuntimeTest : public ::testing::Test {
 protected:
  RuntimeTest() {
    ResetRuntime();
    // The binding outlives ResetRuntime: tests below reset again inside their loops and still find
    // the report on the screen.
    BindOutput(screen::ConsoleWriteLine);
  }
  ~RuntimeTest() override { ResetRuntime(); }
  // As a member it exists before the constructor's body runs and until the destructor's body is
  // done, so the console has its services throughout.
  ScreenPlatform platform;
};

// Three handlers hooked as modules hook theirs; each notes what it saw.
struct Seen {
  char name;
  bool off_chain;
  int io_result;
};
// Handlers take no arguments, so what they record and how they behave passes through these
// globals.
std::vector<Seen> seen;
ExitHook hook_a, hook_b, hook_c;
bool c_raises = false;
bool b_keeps_chain = true;

// Each handler calls this before HandOn, so it sees ExitProc as the chain left it for the handler.
void Note(char name) {
  seen.push_back({name, runtime.ExitProc == nullptr, runtime.InOutRes});
  runtime.InOutRes = 100;  // left pending: the next handler must not see it
}
void HandlerA() {
  Note('A');
  hook_a.HandOn();
}
void HandlerB() {
  Note('B');
  if (b_keeps_chain) hook_b.HandOn();
}
void HandlerC() {
  Note('C');
  // Hands on before raising: RunError leaves by an exception, and with the order reversed B and A
  // would never be reached.
  hook_c.HandOn();
  if (c_raises) RunError(201);
}

// Hooks A first and C last, so the chain, newest first, runs C, B, A.
void HookAll() {
  seen.clear();
  hook_a.Hook(HandlerA);
  hook_b.Hook(HandlerB);
  hook_c.Hook(HandlerC);
}

TEST_F(RuntimeTest, ExitChainRunsNewestFirstEachOffTheChainWithIoResultCleared) {
  c_raises = false;
  b_keeps_chain = true;
  HookAll();
  // A result left over from the program: C, the first to run, must not see it either.
  runtime.InOutRes = 7;
  EXPECT_EQ(RunExitChain(), 0);
  ASSERT_EQ(seen.size(), 3u);
  const char order[] = {'C', 'B', 'A'};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].name, order[i]);
    EXPECT_TRUE(seen[i].off_chain) << order[i];
    EXPECT_EQ(seen[i].io_result, 0) << order[i];
  }
  EXPECT_EQ(runtime.ExitProc, nullptr);
  EXPECT_EQ(platform.screen.RowText(1), std::string(80, ' '));  // no report
}

TEST_F(RuntimeTest, AHandlerThatDoesNotHandOnEndsTheChain) {
  c_raises = false;
  b_keeps_chain = false;
  HookAll();
  RunExitChain();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].name, 'B');
  b_keeps_chain = true;
}

TEST_F(RuntimeTest, FatalErrorInsideAHandlerIsRecordedAndTheChainCarriesOn) {
  c_raises = true;
  b_keeps_chain = true;
  HookAll();
  int code = RunExitChain();
  // Cleared ahead of the checks, because a failing ASSERT_EQ leaves the test at once and the flag
  // is global.
  c_raises = false;
  EXPECT_EQ(code, 201);
  EXPECT_EQ(runtime.ExitStatus, 201);
  EXPECT_TRUE(runtime.ErrorAt.Pending());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].name, 'B');
  EXPECT_EQ(seen[2].name, 'A');
  // Stops after 21 characters, since the address that follows depends on how the program was
  // built.
  EXPECT_EQ(platform.screen.Text(1, 1, 21), "Runtime error 201 at ");
}

// An exception that leaves the program's code is a fatal run-time error:
// memory that cannot be had is the heap overflow, anything else 217. Inside
// an exit handler too: recorded, and the handlers after it still run.
TEST_F(RuntimeTest, ExceptionsAreFatalErrorsThatRunTheChain) {
  struct Case {
    void (*thrower)();
    int code;
    const char* report;
  };
  static const Case cases[] = {
      {[] { throw std::bad_alloc(); }, 203, "Runtime error 203 at "},
      {[] { throw std::runtime_error("not the run-time's own"); }, 217, "Runtime error 217 at "},
      {[] { throw 42; }, 217, "Runtime error 217 at "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    ResetRuntime();
    RunToEnd(c.thrower);
    EXPECT_EQ(runtime.ExitStatus, c.code);
    EXPECT_TRUE(runtime.ErrorAt.Pending());

    // Second round: the same exception, now thrown inside a handler. It needs a fresh run time and
    // a blank screen, so that the report starts in row 1.
    ResetRuntime();
    platform.screen = screen::Screen();
    c_raises = false;
    b_keeps_chain = true;
    HookAll();
    // Static, so the lambda below can reach both without a capture.
    static ExitHook hook_d;
    static void (*thrower_of_d)();
    thrower_of_d = c.thrower;
    hook_d.Hook([] {
      hook_d.HandOn();
      thrower_of_d();
    });
    EXPECT_EQ(RunExitChain(), c.code);
    // D was hooked last, runs first and notes nothing, so three entries mean that C, B and A all
    // ran after its exception.
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(platform.screen.Text(1, 1, 21), c.report);
  }
}

TEST_F(RuntimeTest, HaltSetsOnlyTheExitStatus) {
  EXPECT_THROW(Halt(3), ProgramEnd);
  EXPECT_EQ(runtime.ExitStatus, 3);
  EXPECT_FALSE(runtime.ErrorAt.Pending());
  EXPECT_EQ(RunExitChain(), 3);
  EXPECT_EQ(platform.screen.RowText(1), std::string(80, ' '));
}

TEST_F(RuntimeTest, ExitCodeIsTheLowByteOfTheStatus) {
  struct Case {
    int status;
    int code;
  };
  // Negative statuses go by two's complement: -255 ends in the byte 01 and -1 in FF. 256 has a low
  // byte of 0 and so ends like a success.
  const Case cases[] = {{0, 0}, {1, 1}, {203, 203}, {255, 255}, {256, 0},
                        {-255, 1}, {-1, 255}, {0x1234, 0x34}};
  for (const Case& c : cases) {
    ResetRuntime();
    EXPECT_THROW(Halt(c.status), ProgramEnd);
    EXPECT_EQ(RunExitChain(), c.code) << c.status;
  }
}

TEST_F(RuntimeTest, StandardReportText) {
  struct Case {
    int status;
    ErrorLocation where;
    const char* text;
  };
  // The report shows the low byte too, padded to three digits: -255 reads 001. 256 reads 000 and
  // is still reported, because a location is pending.
  const Case cases[] = {
      {203, {0x0000, 0x1A2B}, "Runtime error 203 at 0000:1A2B."},
      {2, {0x0001, 0x00F0}, "Runtime error 002 at 0001:00F0."},
      {-255, {0xFFFF, 0xABCD}, "Runtime error 001 at FFFF:ABCD."},
      {256, {0x0000, 0x0001}, "Runtime error 000 at 0000:0001."},
  };
  for (const Case& c : cases) {
    platform.screen.Reset();
    ResetRuntime();
    EXPECT_THROW(RunErrorAt(c.status, c.where), ProgramEnd);
    EXPECT_EQ(RunExitChain(), c.status & 0xFF);
    std::string text = c.text;
    // Reads one column beyond the text, so anything printed after the full stop would show.
    EXPECT_EQ(platform.screen.Text(1, 1, static_cast<int>(text.size()) + 1), text + " ");
    // Ended by a carriage return and a line feed.
    EXPECT_EQ(platform.screen.cursor_column, 1);
    EXPECT_EQ(platform.screen.cursor_row, 2);
  }
}

TEST_F(RuntimeTest, FailingConsoleDuringTheReportNeitherThrowsNorChangesTheCode) {
  screen::InitConsole();
  runtime.ExitProc = nullptr;  // the report alone
  platform.display.console_failure = 29;
  EXPECT_THROW(RunErrorAt(203, {0, 0x10}), ProgramEnd);
  // Starts outside the 0 to 255 of an exit code, so a call that threw could not pass for a result.
  int code = -1;
  EXPECT_NO_THROW(code = RunExitChain());
  EXPECT_EQ(code, 203);
  EXPECT_EQ(runtime.ErrorAt.offset, 0x10);
}

TEST(RuntimeLocation, OffsetIntoTheImageSplitIntoSegmentAndOffset) {
  auto start = reinterpret_cast<std::uintptr_t>(&__executable_start);
  auto at = [start](std::uintptr_t offset) { return reinterpret_cast<const void*>(start + offset); };
  ErrorLocation at_start = LocationOf(at(0));
  EXPECT_EQ(at_start.segment, 0);
  EXPECT_EQ(at_start.offset, 1);  // never both zero
  // The split is at 64 KB, not in 16-byte paragraphs: 0x12345 gives 0001:2345.
  ErrorLocation further = LocationOf(at(0x12345));
  EXPECT_EQ(further.segment, 0x0001);
  EXPECT_EQ(further.offset, 0x2345);
  // Here a zero offset stays, as segment 3 already keeps the pair from being all zero.
  ErrorLocation whole_segment = LocationOf(at(0x30000));
  EXPECT_EQ(whole_segment.segment, 0x0003);
  EXPECT_EQ(whole_segment.offset, 0x0000);
}

// Undoes the split, 0001:2345 to 0x12345, so that places can be compared across a segment
// boundary.
std::uint32_t Linear(ErrorLocation where) {
  return static_cast<std::uint32_t>(where.segment) << 16 | where.offset;
}

// Kept out of line: inlined, the call would lie in the test's body and not near this function's
// address.
[[gnu::noinline]] void RaiseFromHere() { RunError(106); }
volatile int checks_made = 0;
// Not a tail call, so the check's return address lies in this function.
[[gnu::noinline]] void CheckFromHere(int code) {
  CheckIo(code);
  checks_made = checks_made + 1;
}

// The place of an error is its raiser's call, not the run time's own code.
void ExpectPlacedIn(const void* raiser, ErrorLocation where) {
  std::uint32_t begin = Linear(LocationOf(raiser));
  std::uint32_t at = Linear(where);
  // A return address lies beyond the function's entry, hence the strict comparison. The 4096 bytes
  // are a generous bound, since the function's length is not known here.
  EXPECT_GT(at, begin);
  EXPECT_LT(at, begin + 4096);
}

TEST_F(RuntimeTest, RunErrorIsPlacedAtItsCaller) {
  EXPECT_THROW(RaiseFromHere(), ProgramEnd);
  EXPECT_EQ(runtime.ExitStatus, 106);
  ExpectPlacedIn(reinterpret_cast<const void*>(&RaiseFromHere), runtime.ErrorAt);
}

TEST_F(RuntimeTest, CheckIoRaisesOnlyOnFailureAtItsCaller) {
  EXPECT_NO_THROW(CheckFromHere(0));
  EXPECT_FALSE(runtime.ErrorAt.Pending());
  EXPECT_THROW(CheckFromHere(101), ProgramEnd);
  EXPECT_EQ(runtime.ExitStatus, 101);
  ExpectPlacedIn(reinterpret_cast<const void*>(&CheckFromHere), runtime.ErrorAt);
}

TEST_F(RuntimeTest, IoResultReturnsAndClears) {
  runtime.InOutRes = 2;
  EXPECT_EQ(IoResult(), 2);
  EXPECT_EQ(IoResult(), 0);
}

}  // namespace
}  // namespace kestran::dosrt
