// The buffered text file: its three open modes, lines collecting in the
// buffer, and the statuses of a channel that is not open. The end-of-file
// mark that an append cuts is the text channel's, tested there.
#include "engine_fixture.h"
#include "recfile/text_file.h"

namespace kestran::recfile {
namespace {

using testing::EngineTest;

// Create runs in the constructor and takes the buffer, while each test does its own open, so a
// test can pick the mode (0 read, 1 write, 2 append) or put a file in place first.
class TextFileTest : public EngineTest {
 protected:
  TextFileTest() { log.Create(); }
  void OpenLog(std::uint8_t mode) { log.Open("KESTRAN.LOG", mode); }
  std::string LogBytes() const { return sys.dir.Read("KESTRAN.LOG"); }

  TextFile log;
};

TEST_F(TextFileTest, CreatedWithA65534ByteBuffer) {
  EXPECT_EQ(log.IoStatus, 0);
  EXPECT_EQ(log.RecordLength, 1);
  EXPECT_EQ(log.Capacity, 65534);
  // The arena counts in paragraphs of 16 bytes: 65534 bytes round up to 4096 paragraphs. Destroy
  // must give back the same number, or the free total below would not return to its start.
  EXPECT_EQ(sys.arena->LargestFreeParagraphs(), platform::DosArena::kDefaultParagraphs - 4096);
  log.Destroy();
  EXPECT_EQ(log.IoStatus, 0);
  EXPECT_EQ(sys.arena->LargestFreeParagraphs(), platform::DosArena::kDefaultParagraphs);
}

TEST_F(TextFileTest, AppendCreatesAMissingFile) {
  OpenLog(2);
  EXPECT_EQ(log.IoStatus, 0);
  EXPECT_EQ(log.OpenStatus, 0);
  log.WriteLine("first");
  // An empty line still writes its line end, which is the second CR LF in the expected bytes.
  log.WriteLine("");
  EXPECT_EQ(log.IoStatus, 0);
  log.Close();
  EXPECT_EQ(log.IoStatus, 0);
  EXPECT_EQ(LogBytes(), "first\r\n\r\n");
}

TEST_F(TextFileTest, AppendFollowsTheOldLinesOfAFileInAnyCase) {
  sys.dir.Write("kestran.log", "old line\r\n");
  OpenLog(2);
  log.WriteLine("new line");
  log.Close();
  EXPECT_EQ(sys.dir.Read("kestran.log"), "old line\r\nnew line\r\n");
  // Holds if there is no upper-case name, or if that name reads as the file with the lines in it.
  // It fails only when the append left an empty second file beside the old one.
  EXPECT_FALSE(sys.dir.Exists("KESTRAN.LOG") && sys.dir.Read("KESTRAN.LOG").empty());
}

TEST_F(TextFileTest, WriteModeEmptiesAnExistingFile) {
  sys.dir.Write("KESTRAN.LOG", "old contents\r\n");
  OpenLog(1);
  EXPECT_EQ(log.IoStatus, 0);
  // The open itself empties the file, before a line is written or the channel closed.
  EXPECT_EQ(LogBytes(), "");
  log.WriteLine("only");
  log.Close();
  EXPECT_EQ(LogBytes(), "only\r\n");
}

TEST_F(TextFileTest, ReadModeOpensForInputOnly) {
  sys.dir.Write("KESTRAN.LOG", "kept\r\n");
  OpenLog(0);
  EXPECT_EQ(log.IoStatus, 0);
  log.WriteLine("refused");
  // The refused line leaves the channel open, so the Close after it gives 0 and not 103.
  EXPECT_EQ(log.IoStatus, 105);
  log.Close();
  EXPECT_EQ(log.IoStatus, 0);
  EXPECT_EQ(LogBytes(), "kept\r\n");
}

TEST_F(TextFileTest, ReadModeOnAMissingFileGivesTwoAtOnce) {
  OpenLog(0);
  EXPECT_EQ(log.IoStatus, 2);
  EXPECT_EQ(log.OpenStatus, 2);
  // Code 2 is not one the retry loop repeats, so the open returns without a wait.
  EXPECT_EQ(sys.clock.sleeps, 0);
  EXPECT_FALSE(sys.dir.Exists("KESTRAN.LOG"));
}

TEST_F(TextFileTest, FailedOpenLeavesTheChannelClosed) {
  log.Open("NOSUCHDIR\\KESTRAN.LOG", 2);
  EXPECT_EQ(log.IoStatus, 3);
  log.WriteLine("lost");
  EXPECT_EQ(log.IoStatus, 105);
  log.Close();
  EXPECT_EQ(log.IoStatus, 103);
}

TEST_F(TextFileTest, HeldLogIsRetriedForTheTimeOut) {
  // Every open is refused with 5, a retryable code: ten attempts with 500 ms after each make the
  // 5000 ms.
  sys.files.FailOpens(5);
  OpenLog(2);
  EXPECT_EQ(log.IoStatus, 5);
  EXPECT_EQ(log.OpenStatus, 5);
  EXPECT_EQ(sys.clock.slept_ms, 5000u);
  EXPECT_EQ(sys.files.opens, 10);
  EXPECT_NE(log.OpenStarted, 0.0);
}

TEST_F(TextFileTest, AfterCloseWritesAndClosesAreRefused) {
  OpenLog(1);
  log.WriteLine("one");
  log.Close();
  EXPECT_EQ(log.IoStatus, 0);
  log.Close();
  EXPECT_EQ(log.IoStatus, 103);
  log.WriteLine("two");
  EXPECT_EQ(log.IoStatus, 105);
  EXPECT_EQ(LogBytes(), "one\r\n");
}

TEST_F(TextFileTest, LinesStayInTheBufferUntilItFillsOrCloses) {
  OpenLog(1);
  // 1000 lines of 98 bytes: 98000 bytes, past one buffer of 65534.
  const std::string line(96, 'x');
  for (int i = 0; i < 1000; ++i) {
    log.WriteLine(line);
    ASSERT_EQ(log.IoStatus, 0);
    if (i == 0) {
      EXPECT_EQ(LogBytes().size(), 0u);
    }
  }
  // 668 lines take 65464 bytes. The next line puts 70 of its 98 bytes in the block and 28 in the
  // following one, so a line may be split between two writes. Close then writes the remaining
  // 32466 bytes.
  EXPECT_EQ(sys.files.writes, 1);
  EXPECT_EQ(LogBytes().size(), 65534u);  // the first block, when it filled
  log.Close();
  EXPECT_EQ(sys.files.writes, 2);  // the rest at Close
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += line + "\r\n";
  EXPECT_EQ(LogBytes(), expected);
}

TEST_F(TextFileTest, FullDiskIsReportedAtTheLineThatFilledTheBufferOrAtClose) {
  OpenLog(1);
  sys.files.FailWrite(1, 101);
  const std::string line(96, 'y');
  int failed_at = -1;
  for (int i = 0; i < 700 && failed_at < 0; ++i) {
    log.WriteLine(line);
    if (log.IoStatus != 0) failed_at = i;
  }
  EXPECT_EQ(failed_at, 668);  // 669 lines of 98 bytes pass 65534
  EXPECT_EQ(log.IoStatus, 101);
  // The status belongs to the call and does not stick: this short line only goes into the buffer,
  // needs no write and gives 0.
  log.WriteLine("tail");
  EXPECT_EQ(log.IoStatus, 0);
  // Code 101 is not retried, so the failed block counted as one write and the one made by Close is
  // number 2.
  sys.files.FailWrite(2, 101);
  log.Close();
  EXPECT_EQ(log.IoStatus, 101);
  log.Close();
  EXPECT_EQ(log.IoStatus, 103);  // the handle went all the same
}

TEST_F(TextFileTest, LinesAreLostWhenDestroyedWithoutClose) {
  OpenLog(2);
  log.WriteLine("never written");
  log.Destroy();
  // Destroy gives 0 although the buffered line is dropped: only a full buffer or Close writes.
  EXPECT_EQ(log.IoStatus, 0);
  EXPECT_EQ(LogBytes(), "");
}

TEST_F(TextFileTest, NoRoomIsReportedAtOpen) {
  sys.SetArena(0);
  TextFile none;
  none.Create();
  EXPECT_EQ(none.Capacity, 0);
  // Create only records the failure. Open finds the status still set and ends the program with
  // exit code 1, an ordinary end and not a fatal error, before any file is created.
  EXPECT_EQ(none.IoStatus, StatusNoRecord);
  auto outcome = testing::RunStep([&] { none.Open("KESTRAN.LOG", 2); });
  EXPECT_TRUE(outcome.ended);
  EXPECT_FALSE(outcome.fatal);
  EXPECT_EQ(outcome.ExitCode(), 1);
  EXPECT_EQ(FirstRows(4)[3], "   INIT for this file reported bad return code");
  EXPECT_FALSE(sys.dir.Exists("KESTRAN.LOG"));
}

TEST_F(TextFileTest, NoBufferWithoutAStatusIsRefusedAtOpen) {
  engine.MaxBufferSize = 0;
  TextFile none;
  none.Create();
  EXPECT_EQ(none.Capacity, 0);
  // Here Create leaves no status for Open to act on, so Open goes by the missing buffer instead:
  // it returns 8 and the program runs on. Append mode would otherwise have created the file.
  EXPECT_EQ(none.IoStatus, 0);
  none.Open("KESTRAN.LOG", 2);
  EXPECT_EQ(none.IoStatus, 8);
  EXPECT_EQ(none.OpenStatus, 8);
  EXPECT_FALSE(sys.dir.Exists("KESTRAN.LOG"));
  none.WriteLine("x");
  EXPECT_EQ(none.IoStatus, 105);
}

// A write of the log that another holder refuses for a moment goes through
// the retry loop, as a transfer of the user file does; one refused for the
// whole time-out is the log's loss, with its reason, and nothing more.
TEST_F(TextFileTest, ARefusedWriteIsRetriedForTheTimeOut) {
  OpenLog(2);
  log.WriteLine("kept");
  // Writes are numbered from the start of the test, so the next one is the count so far plus one.
  // Only that one fails, and the retry after a single wait succeeds.
  sys.files.FailWrite(sys.files.writes + 1, 5, "Resource temporarily unavailable");
  log.Close();
  EXPECT_EQ(log.IoStatus, 0);
  EXPECT_EQ(sys.clock.sleeps, 1);
  EXPECT_EQ(LogBytes(), "kept\r\n");

  OpenLog(2);
  log.WriteLine("lost");
  sys.files.FailWritesFrom(sys.files.writes + 1, 5);
  log.Close();
  EXPECT_EQ(log.IoStatus, 5);
  // The total covers both halves of the test: one wait of 500 ms for the first Close and ten for
  // the second.
  EXPECT_EQ(sys.clock.slept_ms, 500u + 5000u);
  EXPECT_EQ(LogBytes(), "kept\r\n");
  EXPECT_TRUE(log.LogChannel.AnyLost());
}

}  // namespace
}  // namespace kestran::recfile
