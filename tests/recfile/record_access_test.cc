// Reading a record file forward through its buffer, the end of the file,
// rewriting records in place, and closing.
#include <sys/stat.h>

#include "engine_fixture.h"
#include "recfile/record_file.h"
#include "userfile/user_file.h"

namespace kestran::recfile {
namespace {

using testing::EngineTest;
using testing::ReadNext;
using userfile::UserFile;
using testing::RecordBytes;
using testing::RecordsBytes;
using testing::RunStep;

constexpr int kLength = 315;

class RecordAccessTest : public EngineTest {
 protected:
  // Writes the user file and opens it as the scan does.
  void OpenWith(const std::string& bytes) {
    sys.dir.Write("OVUSERS.DAT", bytes);
    file.Create();
    file.Open("ovusers.dat", false, OpenReadWrite);
    ASSERT_EQ(file.IoStatus, 0);
  }
  std::string Next() {
    std::string record(kLength, '\x5A');
    ReadNext(file, record.data());
    return record;
  }
  std::string FileBytes() const { return sys.dir.Read("OVUSERS.DAT"); }
  // The file's bytes with record k (from 0) rewritten.
  static std::string WithRecord(std::string bytes, int k, const std::string& record) {
    return bytes.replace(static_cast<std::size_t>(k) * kLength, kLength, record);
  }

  UserFile file;
};

TEST_F(RecordAccessTest, EmptyFileIsAtItsEndAtOnce) {
  OpenWith("");
  EXPECT_EQ(file.RecordCount(), 0);
  EXPECT_TRUE(file.AtEnd());
  std::string record = Next();
  EXPECT_EQ(file.IoStatus, StatusNoRecord);
  EXPECT_EQ(record, std::string(kLength, '\x5A'));  // left as it was
  EXPECT_EQ(sys.files.reads, 0);
}

// Whole records: one refill per 208, each record handed out once in order.
struct ReadCase {
  int records;
  int tail_bytes;
  int refills;
  int last_load;
};

class WholeFileReadTest : public RecordAccessTest,
                          public ::testing::WithParamInterface<ReadCase> {};

TEST_P(WholeFileReadTest, HandsOutEveryWholeRecordOnceThenEnds) {
  const ReadCase c = GetParam();
  OpenWith(RecordsBytes(c.records) + std::string(static_cast<std::size_t>(c.tail_bytes), 'T'));
  EXPECT_EQ(file.RecordCount(), c.records);
  for (int k = 0; k < c.records; ++k) {
    ASSERT_FALSE(file.AtEnd()) << k;
    ASSERT_EQ(Next(), RecordBytes(k)) << k;
    ASSERT_EQ(file.IoStatus, 0) << k;
    // A refill happens only when the buffer is used up.
    ASSERT_EQ(sys.files.reads, k / 208 + 1) << k;
  }
  EXPECT_EQ(file.LoadedCount, c.last_load);
  // A tail that begins a refill still lies ahead; otherwise the end is here.
  const bool tail_ahead = c.tail_bytes > 0 && c.records % 208 == 0;
  EXPECT_EQ(file.AtEnd(), !tail_ahead);
  std::string record = Next();
  EXPECT_EQ(file.IoStatus, StatusNoRecord);
  EXPECT_EQ(record, std::string(kLength, '\x5A'));  // the tail is never handed out
  EXPECT_TRUE(file.AtEnd());
  EXPECT_EQ(sys.files.reads, c.refills);
  Next();
  EXPECT_EQ(file.IoStatus, StatusNoRecord);
  EXPECT_EQ(sys.files.reads, c.refills);
  file.Close();
  EXPECT_EQ(file.IoStatus, 0);
  EXPECT_EQ(sys.files.writes, 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WholeFileReadTest,
                         ::testing::Values(ReadCase{1, 0, 1, 1}, ReadCase{208, 0, 1, 208},
                                           ReadCase{209, 0, 2, 1}, ReadCase{210, 100, 2, 2},
                                           ReadCase{208, 100, 2, 208}, ReadCase{0, 100, 1, 0},
                                           ReadCase{416, 0, 2, 208}),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                           const ReadCase& c = info.param;
                           std::string name = std::to_string(c.records) + "Records";
                           if (c.tail_bytes > 0) name += "And" + std::to_string(c.tail_bytes) + "Bytes";
                           return name;
                         });

TEST_F(RecordAccessTest, SecondRefillOfATailFileReadsTheLastRecordsAndTheTail) {
  OpenWith(RecordsBytes(210) + std::string(100, 'T'));
  for (int k = 0; k < 209; ++k) Next();
  EXPECT_EQ(file.LoadedCount, 2);
  std::int64_t position = 0;
  sys.files.Tell(file.DataFile.handle, position);
  EXPECT_EQ(position, 210 * kLength + 100);  // 730 bytes in the second read
  EXPECT_EQ(Next(), RecordBytes(209));
  EXPECT_TRUE(file.AtEnd());
}

TEST_F(RecordAccessTest, RecordCountLeavesOutAPartialRecord) {
  OpenWith(RecordsBytes(2) + std::string(1, 'x'));  // 631 bytes
  file.IoStatus = 77;
  EXPECT_EQ(file.RecordCount(), 2);
  EXPECT_EQ(file.IoStatus, 77);
}

TEST_F(RecordAccessTest, AtEndInTheMiddleOfALoadDoesNotTouchTheFile) {
  OpenWith(RecordsBytes(20));
  Next();
  int reads = sys.files.reads;
  int seeks = sys.files.seeks;
  file.IoStatus = 42;
  EXPECT_FALSE(file.AtEnd());
  EXPECT_EQ(file.IoStatus, 42);
  EXPECT_EQ(sys.files.reads, reads);
  EXPECT_EQ(sys.files.seeks, seeks);
}

// A part of record k (from 0) of a 300-record file: only those bytes
// change, in one write of their own, and the next read is served from
// memory (or refills on from the end of the load).
class WriteCurrentTest : public RecordAccessTest, public ::testing::WithParamInterface<int> {};

TEST_P(WriteCurrentTest, RewritesThePartInPlaceAndReadsOn) {
  const int k = GetParam();
  const std::string original = RecordsBytes(300);
  OpenWith(original);
  for (int i = 0; i < k; ++i) Next();
  std::string record = Next();
  ASSERT_EQ(record, RecordBytes(k));
  record[114] = '\x14';
  record[115] = '\x00';
  int reads = sys.files.reads;
  EXPECT_EQ(file.WriteCurrentPart(114, 2, "\x14\x00"), UserFile::WriteBack::kWritten);
  EXPECT_EQ(file.IoStatus, 0);
  EXPECT_EQ(sys.files.writes, 1);
  EXPECT_EQ(sys.files.reads, reads);  // no transfer beyond the one write

  EXPECT_EQ(FileBytes(), WithRecord(original, k, record));  // byte for byte, same length

  // The buffered copy follows the write.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(file.Buffer) + (file.CurrentIndex - 1) * kLength,
                        kLength),
            record);
  EXPECT_EQ(Next(), RecordBytes(k + 1));
  EXPECT_EQ(sys.files.reads, (k + 1) / 208 + 1);  // a refill only past the load's end
  for (int i = k + 2; i < 300; ++i) ASSERT_EQ(Next(), RecordBytes(i));
  Next();
  EXPECT_EQ(file.IoStatus, StatusNoRecord);
}

// Record 5 (position 4), the last of the first load, the first of the second
// and the very last record.
INSTANTIATE_TEST_SUITE_P(Places, WriteCurrentTest, ::testing::Values(4, 207, 208, 298),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Position" + std::to_string(info.param);
                         });

// A record handed out where it lies in the buffer shows the part written.
TEST_F(RecordAccessTest, RecordHandedOutInPlaceShowsThePartWritten) {
  const std::string original = RecordsBytes(3);
  OpenWith(original);
  Next();
  const std::uint8_t* record = file.NextInPlace();
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(record), kLength), RecordBytes(1));
  EXPECT_EQ(file.WriteCurrentPart(114, 1, "\x14"), UserFile::WriteBack::kWritten);
  ASSERT_EQ(file.IoStatus, 0);
  EXPECT_EQ(record[114], 0x14);
  std::string expected = original;
  expected[kLength + 114] = '\x14';
  EXPECT_EQ(FileBytes(), expected);
  EXPECT_EQ(Next(), RecordBytes(2));
  EXPECT_EQ(file.NextInPlace(), nullptr);
  EXPECT_EQ(file.IoStatus, StatusNoRecord);
}

// Records passed over count as read: the one passed over last is the
// current record, and the next read goes on after it.
TEST_F(RecordAccessTest, PassingOverRecordsOfTheLoadReadsThemWithoutCopies) {
  const std::string original = RecordsBytes(300);
  OpenWith(original);
  EXPECT_EQ(file.RecordsAhead(), 0);  // nothing loaded yet
  ASSERT_EQ(Next(), RecordBytes(0));
  ASSERT_EQ(file.RecordsAhead(), 207);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.RecordAhead(99)), kLength), RecordBytes(100));
  file.PassOver(100);
  EXPECT_EQ(file.IoStatus, 0);
  EXPECT_EQ(file.RecordsAhead(), 107);

  std::string record = RecordBytes(100);
  record[114] = '\x14';
  file.WriteCurrentPart(114, 1, "\x14");
  ASSERT_EQ(file.IoStatus, 0);
  EXPECT_EQ(FileBytes(), WithRecord(original, 100, record));

  EXPECT_EQ(Next(), RecordBytes(101));
  file.PassOver(1000);  // no further than the load holds
  EXPECT_EQ(file.RecordsAhead(), 0);
  EXPECT_EQ(sys.files.reads, 1);
  EXPECT_EQ(Next(), RecordBytes(208));  // the next load begins after the last one
  EXPECT_EQ(sys.files.reads, 2);
  file.Close();
  EXPECT_EQ(file.RecordsAhead(), 0);
}

// A record ahead handed out in one step is the current record, as many
// NextInPlace calls would have left it: its write-back goes to its place.
TEST_F(RecordAccessTest, HandingOutARecordAheadMakesItTheCurrentOne) {
  const std::string original = RecordsBytes(300);
  OpenWith(original);
  ASSERT_EQ(Next(), RecordBytes(0));
  const std::uint8_t* ahead = file.RecordAhead(49);
  file.HandOutAhead(49);
  EXPECT_EQ(file.IoStatus, 0);
  EXPECT_EQ(file.RecordsAhead(), 157);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ahead), kLength), RecordBytes(50));

  std::string record = RecordBytes(50);
  record[114] = '\x14';
  ASSERT_EQ(file.WriteCurrentPart(114, 1, "\x14"), UserFile::WriteBack::kWritten);
  EXPECT_EQ(FileBytes(), WithRecord(original, 50, record));
  EXPECT_EQ(ahead[114], 0x14);
  EXPECT_EQ(Next(), RecordBytes(51));
  file.Close();
}

TEST_F(RecordAccessTest, WriteOfTheVeryLastRecordLeavesTheFileAtItsEnd) {
  const std::string original = RecordsBytes(3);
  OpenWith(original);
  for (int i = 0; i < 3; ++i) Next();
  std::string record(kLength, 'W');
  file.WriteCurrentPart(0, kLength, record.data());
  file.WriteCurrentPart(0, kLength, record.data());  // again: the same place
  EXPECT_EQ(file.IoStatus, 0);
  EXPECT_EQ(FileBytes(), original.substr(0, 2 * kLength) + record);
  EXPECT_TRUE(file.AtEnd());
  Next();
  EXPECT_EQ(file.IoStatus, StatusNoRecord);
}

TEST_F(RecordAccessTest, WriteBeforeTailKeepsTheTailAndTheEnd) {
  const std::string original = RecordsBytes(2) + std::string(100, 'T');
  OpenWith(original);
  Next();
  Next();
  std::string record(kLength, 'W');
  file.WriteCurrentPart(0, kLength, record.data());
  EXPECT_EQ(FileBytes(), original.substr(0, kLength) + record + std::string(100, 'T'));
  EXPECT_TRUE(file.AtEnd());
}

TEST_F(RecordAccessTest, WriteRightAfterOpenWritesNothing) {
  const std::string original = RecordsBytes(3);
  OpenWith(original);
  std::string record(kLength, 'W');
  EXPECT_EQ(file.WriteCurrentPart(0, kLength, record.data()), UserFile::WriteBack::kFailed);
  EXPECT_EQ(file.IoStatus, StatusNoRecord);
  EXPECT_EQ(sys.files.writes, 0);
  EXPECT_EQ(sys.files.seeks, 0);
  EXPECT_EQ(FileBytes(), original);
  EXPECT_EQ(Next(), RecordBytes(0));
}

TEST_F(RecordAccessTest, FailedRefillLeavesTheRecordAndTriesAgainNextTime) {
  OpenWith(RecordsBytes(5));
  sys.files.FailRead(1, 154);
  std::string record = Next();
  EXPECT_EQ(file.IoStatus, 154);
  EXPECT_EQ(record, std::string(kLength, '\x5A'));
  EXPECT_EQ(file.LoadedCount, 0);
  EXPECT_EQ(file.CurrentIndex, 0);
  EXPECT_EQ(sys.clock.sleeps, 0);  // not a retryable code
  std::string none(kLength, 'W');
  file.WriteCurrentPart(0, kLength, none.data());
  EXPECT_EQ(file.IoStatus, StatusNoRecord);
  EXPECT_EQ(Next(), RecordBytes(0));
  EXPECT_EQ(file.IoStatus, 0);
}

// The part is read back after the failed write: the old bytes are there,
// so the buffer keeps them too.
TEST_F(RecordAccessTest, FailedWriteLeavesTheRecordAsItWasAndThePosition) {
  const std::string original = RecordsBytes(4);
  OpenWith(original);
  Next();
  Next();
  sys.files.FailWrite(1, 101);
  std::string record(kLength, 'W');
  EXPECT_EQ(file.WriteCurrentPart(0, kLength, record.data()), UserFile::WriteBack::kFailed);
  EXPECT_EQ(file.IoStatus, 101);
  EXPECT_EQ(FileBytes(), original);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(file.Buffer) + kLength, kLength), RecordBytes(1));
  EXPECT_EQ(Next(), RecordBytes(2));
  EXPECT_EQ(sys.files.reads, 2);  // the load, and the part read back
}

// A file layer whose n-th read stops part-way with success, as a file server
// may answer although the file did not shrink.
class ShortReadFiles : public fakes::FaultyFileSystem {
 public:
  ShortReadFiles(platform::FileSystem& inner, int n, std::uint32_t keep)
      : FaultyFileSystem(inner), n_(n), keep_(keep) {}
  platform::FileResult Read(int handle, void* buffer, std::uint32_t count) override {
    bool cut = reads + 1 == n_;
    return FaultyFileSystem::Read(handle, buffer, cut && keep_ < count ? keep_ : count);
  }

 private:
  int n_;
  std::uint32_t keep_;
};

// A read short of a file that is as long as it was is a read error, with a
// reason in plain words; the size is looked at again to tell it.
TEST_F(RecordAccessTest, ReadShortOfAFileThatDidNotShrinkIsAReadError) {
  const std::string original = RecordsBytes(300);
  sys.dir.Write("OVUSERS.DAT", original);
  ShortReadFiles files(sys.real_files, 1, 1000);  // 3 records and 55 bytes
  sys.services.files = &files;
  file.Create();
  file.Open("OVUSERS.DAT", false, OpenReadWrite);
  ASSERT_EQ(file.IoStatus, 0);
  EXPECT_EQ(file.RecordCount(), 300);
  const int sizes = files.sizes;
  Next();
  EXPECT_EQ(file.IoStatus, 100);
  EXPECT_EQ(file.IoReason.reason(), "the read ended at byte 1000, before the file's end at byte 94500");
  EXPECT_EQ(files.sizes - sizes, 1);  // the look after the short read: the size counted serves until then
  EXPECT_EQ(file.ShrunkTo(), -1);
  // The next read tries the load again.
  EXPECT_EQ(Next(), RecordBytes(0));
  EXPECT_EQ(file.IoStatus, 0);
}

TEST_F(RecordAccessTest, AccessToAFileThatIsNotOpenIsFatal103) {
  file.Create();
  file.Open("missing.dat", false, OpenReadWrite);
  ASSERT_EQ(file.IoStatus, 2);
  std::string record(kLength, ' ');
  for (auto step : std::vector<std::function<void()>>{
           [&] { ReadNext(file, record.data()); }, [&] { file.AtEnd(); },
           [&] { file.RecordCount(); }}) {
    dosrt::ResetRuntime();
    auto outcome = RunStep(step);
    EXPECT_TRUE(outcome.ended);
    EXPECT_TRUE(outcome.fatal);
    EXPECT_EQ(outcome.exit_status, 103);
  }
  file.Close();
  EXPECT_EQ(file.IoStatus, 103);
}

TEST_F(RecordAccessTest, WriteAfterCloseIsFatal103AndWritesNothing) {
  const std::string original = RecordsBytes(3);
  OpenWith(original);
  std::string record = Next();
  file.Close();
  auto outcome = RunStep([&] { file.WriteCurrentPart(114, 1, "\x14"); });
  EXPECT_TRUE(outcome.fatal);
  EXPECT_EQ(outcome.exit_status, 103);
  EXPECT_EQ(sys.files.writes, 0);
  EXPECT_EQ(FileBytes(), original);
}

TEST_F(RecordAccessTest, CloseReportsAndASecondCloseGives103) {
  OpenWith(RecordsBytes(1));
  file.Close();
  EXPECT_EQ(file.IoStatus, 0);
  file.Close();
  EXPECT_EQ(file.IoStatus, 103);
  file.Destroy();
  EXPECT_EQ(file.IoStatus, 0);
}

TEST_F(RecordAccessTest, CreateTrueMakesAnEmptyFile) {
  sys.dir.Write("NEW.DAT", "old contents");
  file.Create();
  file.Open("NEW.DAT", true, OpenReadWrite);
  EXPECT_EQ(file.IoStatus, 0);
  EXPECT_EQ(file.RecordCount(), 0);
  EXPECT_TRUE(file.AtEnd());
  file.Close();
  EXPECT_EQ(sys.dir.Read("NEW.DAT"), "");
}

TEST_F(RecordAccessTest, NameIsKeptWhole) {
  const std::string name = std::string(120, 'D') + "\\" + std::string(130, 'N');
  ASSERT_EQ(mkdir((sys.dir.path() + "/" + std::string(120, 'D')).c_str(), 0777), 0);
  sys.dir.Write(std::string(120, 'D') + "/" + std::string(130, 'N'), RecordsBytes(1));
  file.Create();
  file.Open(name, false, OpenReadWrite);
  EXPECT_EQ(file.IoStatus, 0);
  EXPECT_EQ(file.DataFile.name.str(), name);
  file.Close();
}

TEST_F(RecordAccessTest, SmallBufferRefillsEveryThreeRecords) {
  engine.MaxBufferSize = 1000;
  sys.dir.Write("OVUSERS.DAT", RecordsBytes(7));
  file.Create();
  file.Open("OVUSERS.DAT", false, OpenReadWrite);
  for (int k = 0; k < 7; ++k) ASSERT_EQ(Next(), RecordBytes(k));
  EXPECT_EQ(sys.files.reads, 3);
  EXPECT_TRUE(file.AtEnd());
}

}  // namespace
}  // namespace kestran::recfile
