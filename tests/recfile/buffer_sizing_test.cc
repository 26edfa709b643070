// Creation and destruction of file objects: buffer sizing in DOS memory and
// in the program heap, the notices, the diagnostics block, and objects that
// found no usable buffer.
#include <cstring>

#include "engine_fixture.h"
#include "recfile/dos_memory.h"
#include "recfile/program_heap.h"
#include "recfile/record_file.h"
#include "recfile/text_file.h"
#include "userfile/user_file.h"

namespace kestran::recfile {
namespace {

using testing::EngineTest;
using userfile::UserFile;
using testing::RunStep;

using BufferSizingTest = EngineTest;

// Exercises how file objects get their buffers and what they report when they get none. Create
// works out how many whole records fit into the smaller of engine.MaxBufferSize and the largest
// free block, then takes that many from DOS memory or, with BufferSource 1, from the program heap.
// The outcome stays in Capacity, Buffer and IoStatus, which Open looks at before it touches the
// disk, and Destroy gives the block back. Settings and memory are shared between objects, so one
// Create can change what the next one finds.
TEST_F(BufferSizingTest, UserFileTakes208RecordsOf65520BytesZeroFilled) {
  UserFile file;
  file.Create();
  EXPECT_EQ(file.IoStatus, 0);
  EXPECT_EQ(file.RecordLength, 315);
  EXPECT_EQ(file.MaxBytes, 65534);
  // 65534 / 315 is 208 whole records, or 65520 bytes; the 14 bytes left over are not allocated.
  EXPECT_EQ(file.Capacity, 208);
  ASSERT_NE(file.Buffer, nullptr);
  // 65520 bytes are 4095 paragraphs.
  EXPECT_EQ(sys.arena->LargestFreeParagraphs(), platform::DosArena::kDefaultParagraphs - 4095);
  for (int i = 0; i < 65520; ++i) ASSERT_EQ(file.Buffer[i], 0) << i;
  EXPECT_EQ(file.LoadedCount, 0);
  EXPECT_EQ(file.CurrentIndex, 0);
  EXPECT_TRUE(ScreenLines().empty());  // no notice, no diagnostics
  file.Destroy();
  EXPECT_EQ(file.IoStatus, 0);
  EXPECT_EQ(file.Buffer, nullptr);
  EXPECT_EQ(sys.arena->LargestFreeParagraphs(), platform::DosArena::kDefaultParagraphs);
}

TEST_F(BufferSizingTest, ArenaOfExactlyOneRecordGivesCapacityOne) {
  // 320 / 315 gives one record, with 5 bytes to spare.
  sys.SetArena(20);  // 320 bytes
  UserFile file;
  file.Create();
  EXPECT_EQ(file.IoStatus, 0);
  EXPECT_EQ(file.Capacity, 1);
  EXPECT_NE(file.Buffer, nullptr);
}

TEST_F(BufferSizingTest, ArenaOneParagraphShortOfARecordIsReportedAtOpen) {
  sys.SetArena(19);  // 304 bytes
  UserFile file;
  file.Create();
  EXPECT_EQ(file.Capacity, 0);
  // 304 bytes hold no whole record of 315. Create only stores the status and prints nothing; the
  // report waits until Open.
  EXPECT_EQ(file.IoStatus, StatusNoRecord);
  sys.dir.Write("OVUSERS.DAT", testing::RecordsBytes(3));
  // Open ends the program here instead of returning, so it has to run inside RunStep, which
  // catches the end and its exit code.
  auto outcome = RunStep([&] { file.Open("ovusers.dat", false, OpenReadWrite); });
  ASSERT_TRUE(outcome.ended);
  EXPECT_FALSE(outcome.fatal);
  EXPECT_EQ(outcome.ExitCode(), 1);  // low byte of hex FF01
  auto lines = FirstRows(8);
  EXPECT_EQ(lines[3], "   INIT for this file reported bad return code");
  EXPECT_EQ(lines[4], "   (-255) Unknown error occurred - save number!");
  // The file exists, yet it was never opened: the stored status is checked first.
  EXPECT_EQ(sys.files.opens, 0);
}

TEST_F(BufferSizingTest, MaxBufferSizeBoundsTheCapacity) {
  engine.MaxBufferSize = 1000;
  UserFile file;
  file.Create();
  // 1000 / 315 gives 3 records, 945 bytes. MaxBytes keeps the limit of 1000, not the size in use.
  EXPECT_EQ(file.Capacity, 3);
  EXPECT_EQ(file.MaxBytes, 1000);
  EXPECT_TRUE(ScreenLines().empty());
}

TEST_F(BufferSizingTest, MaxBufferSizeOver64KIsLoweredOnceWithANotice) {
  engine.MaxBufferSize = 65535;
  UserFile first;
  first.Create();
  EXPECT_EQ(engine.MaxBufferSize, 65534);
  EXPECT_EQ(first.MaxBytes, 65534);
  EXPECT_EQ(first.Capacity, 208);
  UserFile second;
  // The first Create lowered the engine's setting itself, so this one finds 65534 and has nothing
  // to announce. That is why a single line is expected below.
  second.Create();
  EXPECT_EQ(ScreenLines(), std::vector<std::string>{"KRF: Adjusting max buffer under 64k"});
}

TEST_F(BufferSizingTest, TextFileTakesTheSettingUnadjusted) {
  engine.MaxBufferSize = 70000;
  TextFile log;
  log.Create();
  EXPECT_EQ(log.MaxBytes, 70000);
  // A text file counts in records of one byte, so its capacity equals its size in bytes. The
  // lowering to 65534 belongs to record files only.
  EXPECT_EQ(log.Capacity, 70000);
  EXPECT_EQ(engine.MaxBufferSize, 70000);
  EXPECT_TRUE(ScreenLines().empty());
}

TEST_F(BufferSizingTest, RecordLengthBelowOneAbortsWithExitZeroBeforeTakingMemory) {
  for (int length : {0, -1}) {
    // Clears the lines of the previous length, which would otherwise be counted again.
    sys.screen.Reset();
    RecordFile file;
    auto outcome = RunStep([&] { file.Create(length); });
    ASSERT_TRUE(outcome.ended) << length;
    EXPECT_FALSE(outcome.fatal);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(ScreenLines(), (std::vector<std::string>{"Record length set to < 1", "Aborting"}));
    // The whole arena is still free, so the length is checked before any block is taken.
    EXPECT_EQ(sys.arena->LargestFreeParagraphs(), platform::DosArena::kDefaultParagraphs);
  }
}

TEST_F(BufferSizingTest, DebugPrintsTheRecordBlockAndWaits) {
  sys.environment.variables["DEBUG"] = "1";
  UserFile file;
  file.Create();
  EXPECT_EQ(ScreenLines(), (std::vector<std::string>{
                               "",
                               "< K_RF Memory Allocation Diagnostics: Debug >",
                               "",
                               "Maximum size of buffersize is:      65534",
                               "Calculated Record length is:        315",
                               "No. of records requested to load:   208",
                               "Maximum records loaded into buffer: 208",
                           }));
  EXPECT_EQ(sys.screen.cursor_row, 9);  // the closing empty line
  // The wait goes through the fake clock, which records one sleep of 500 ms without spending the
  // time.
  EXPECT_EQ(sys.clock.sleeps, 1);
  EXPECT_EQ(sys.clock.slept_ms, 500u);
}

TEST_F(BufferSizingTest, DebugPrintsTheTextBlock) {
  // Another value than the "1" above, with the same effect: the text is not interpreted, it only
  // has to be non-empty.
  sys.environment.variables["DEBUG"] = "yes";
  TextFile log;
  log.Create();
  EXPECT_EQ(ScreenLines(), (std::vector<std::string>{
                               "",
                               "< K_RF Memory Allocation Diagnostics:  Text Debug >",
                               "",
                               "Maximum size of buffersize is:      65534",
                               "Calculated Record length is:        1",
                               "No. of records requested to load:   65534",
                               "Maximum records loaded into buffer: 65534",
                           }));
  EXPECT_EQ(sys.clock.slept_ms, 500u);
}

TEST_F(BufferSizingTest, DebugWithAnEmptyValuePrintsNothing) {
  // Set but empty counts as off, so neither the block nor the pause appears.
  sys.environment.variables["DEBUG"] = "";
  UserFile file;
  file.Create();
  EXPECT_TRUE(ScreenLines().empty());
  EXPECT_EQ(sys.clock.sleeps, 0);
}

TEST_F(BufferSizingTest, DiagnosticsShowNegativeNumbersWithTheirSign) {
  RecordFile file;
  file.Create(315);
  // Changed after Create, to show that the requested count is worked out when the block is
  // printed: -630 / 315 is -2.
  file.MaxBytes = -630;
  file.ShowDiagnostics("Probe");
  auto lines = ScreenLines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[3], "Maximum size of buffersize is:      -630");
  EXPECT_EQ(lines[5], "No. of records requested to load:   -2");
}

TEST_F(BufferSizingTest, ObjectWhoseBlockWasRefusedIsNeverOpened) {
  // DOS refused the block although the free block was large enough: the
  // object has a capacity, no buffer, and the DOS code.
  UserFile file;
  // The fields are set by hand instead of by Create, because this state needs a refusal after the
  // free size was already found sufficient.
  file.Capacity = 208;
  file.RecordLength = 315;
  file.Buffer = nullptr;
  file.IoStatus = 8;
  sys.dir.Write("OVUSERS.DAT", testing::RecordsBytes(2));
  file.Open("OVUSERS.DAT", false, OpenReadWrite);
  // Open leaves the earlier DOS code in place, so ReportError can still name the real cause and
  // use it as the exit code.
  EXPECT_EQ(file.IoStatus, 8);
  EXPECT_FALSE(file.DataFile.open);
  EXPECT_EQ(sys.files.opens, 0);
  auto outcome = RunStep([&] { file.ReportError("Cannot open the user file"); });
  EXPECT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.ExitCode(), 8);
  EXPECT_EQ(FirstRows(5)[4], std::string(13, ' ') + "(8) Insufficient Memory");
  file.Destroy();
  EXPECT_EQ(file.IoStatus, 9);  // there was no block to release
}

TEST_F(BufferSizingTest, RecordLongerThanTheBufferLimitIsRefusedAtOpen) {
  engine.MaxBufferSize = 300;
  UserFile file;
  file.Create();
  // 300 / 315 is 0 records. Unlike a lack of free memory, a limit set too low leaves IoStatus at
  // 0, so only Open turns it into an 8.
  EXPECT_EQ(file.Capacity, 0);
  EXPECT_EQ(file.IoStatus, 0);
  sys.dir.Write("OVUSERS.DAT", testing::RecordsBytes(2));
  file.Open("OVUSERS.DAT", false, OpenReadWrite);  // nothing to report yet
  EXPECT_EQ(file.IoStatus, 8);
  EXPECT_FALSE(file.DataFile.open);
  EXPECT_TRUE(ScreenLines().empty());
  // The access operations never run on it: the file is not open.
  EXPECT_TRUE(RunStep([&] { file.AtEnd(); }).fatal);
  EXPECT_EQ(dosrt::runtime.ExitStatus, 103);
}

TEST_F(BufferSizingTest, NoRoomGivesAnEmptyBlockAndASecondDestroyGivesNine) {
  sys.SetArena(0);
  UserFile file;
  file.Create();
  EXPECT_EQ(file.IoStatus, StatusNoRecord);
  EXPECT_EQ(file.Capacity, 0);
  file.Destroy();
  EXPECT_EQ(file.IoStatus, 0);  // the empty block DOS handed out goes back
  // The first Destroy has let go of the block, so the second has none to release and reports 9.
  file.Destroy();
  EXPECT_EQ(file.IoStatus, 9);
}

TEST_F(BufferSizingTest, DosAllocateRoundsUpToParagraphsAndFills) {
  sys.SetArena(10);
  std::uint8_t* block = DosAllocate(33, 0xAB);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(engine.LastMemoryResult, 0);
  // 33 bytes need 3 paragraphs of 16, 48 bytes in all, which leaves 7 of the 10.
  EXPECT_EQ(sys.arena->LargestFreeParagraphs(), 7u);  // 33 bytes are 3 paragraphs
  for (int i = 0; i < 33; ++i) EXPECT_EQ(block[i], 0xAB);
  DosRelease(block);
  // DosRelease clears the caller's pointer, so a repeated release passes null and yields 9 rather
  // than freeing the block twice.
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(engine.LastMemoryResult, 0);
  DosRelease(block);
  EXPECT_EQ(engine.LastMemoryResult, 9);
  // 200 bytes round up to 13 paragraphs, more than the 10 that exist. Failure is a null pointer
  // plus code 8 in LastMemoryResult, which each call sets anew.
  EXPECT_EQ(DosAllocate(200, 0), nullptr);
  EXPECT_EQ(engine.LastMemoryResult, 8);
}

TEST_F(BufferSizingTest, LargestDosBlockIsTheLargestFreeBlockInBytes) {
  sys.SetArena(100);
  EXPECT_EQ(LargestDosBlock(), 1600);
  std::uint8_t* block = DosAllocate(160, 0);
  // 160 bytes take 10 of the 100 paragraphs; the other 90 are 1440 bytes.
  EXPECT_EQ(LargestDosBlock(), 1440);
  DosRelease(block);
  EXPECT_EQ(LargestDosBlock(), 1600);
}

TEST_F(BufferSizingTest, HeapBuffersShareA64KBudget) {
  engine.BufferSource = 1;
  UserFile first;
  first.Create();
  EXPECT_EQ(first.Source, 1);
  EXPECT_EQ(first.Capacity, 208);
  EXPECT_EQ(first.IoStatus, 0);
  ASSERT_NE(first.Buffer, nullptr);
  // The DOS arena is untouched, since the 65520 bytes came out of the heap's 65536.
  EXPECT_EQ(sys.arena->LargestFreeParagraphs(), platform::DosArena::kDefaultParagraphs);
  EXPECT_EQ(LargestHeapBlock(), 65536 - 65520);

  UserFile second;  // 16 bytes left: not one record
  second.Create();
  EXPECT_EQ(second.Capacity, 0);
  EXPECT_EQ(second.IoStatus, StatusNoRecord);

  TextFile log;  // the same 16 bytes serve a text buffer
  log.Create();
  EXPECT_EQ(log.Capacity, 16);
  EXPECT_EQ(log.IoStatus, 0);

  first.Destroy();
  EXPECT_EQ(first.IoStatus, 0);
  EXPECT_EQ(first.Buffer, nullptr);
  // Released while the log still holds its 16 bytes, so everything but those is one free block
  // again.
  EXPECT_EQ(LargestHeapBlock(), 65536 - 16);
  log.Destroy();
  EXPECT_EQ(LargestHeapBlock(), 65536);
}

TEST_F(BufferSizingTest, HeapThatCannotSupplyABlockIsFatal) {
  // One byte more than the whole budget. Where DosAllocate returns null, the heap ends the
  // program, so callers get no failure to check for.
  auto outcome = RunStep([] { HeapAllocate(65537); });
  EXPECT_TRUE(outcome.fatal);
  EXPECT_EQ(outcome.exit_status, 203);
}

TEST_F(BufferSizingTest, AnUnknownBufferSourceGivesNoBuffer) {
  // Neither 0 nor 1, the two sources used elsewhere here. Create still returns normally, and the
  // missing buffer shows up as status 8 at Open.
  engine.BufferSource = 7;
  UserFile file;
  file.Create();
  EXPECT_EQ(file.Buffer, nullptr);
  EXPECT_EQ(file.Capacity, 0);
  file.Open("OVUSERS.DAT", false, OpenReadWrite);
  EXPECT_EQ(file.IoStatus, 8);
  EXPECT_FALSE(file.DataFile.open);
}

TEST_F(BufferSizingTest, ResetPutsBackTheInitialSettings) {
  // Each field gets a value other than its initial one, so a field that the reset left alone would
  // fail its check.
  engine.MaxBufferSize = 12;
  engine.BufferSource = 1;
  engine.RetryTimeoutSeconds = 9;
  engine.LastMemoryResult = 8;
  ResetEngineSettings();
  EXPECT_EQ(engine.MaxBufferSize, 65534);
  EXPECT_EQ(engine.BufferSource, 0);
  EXPECT_EQ(engine.RetryTimeoutSeconds, 5);
  EXPECT_EQ(engine.LastMemoryResult, 0);
}

}  // namespace
}  // namespace kestran::recfile
