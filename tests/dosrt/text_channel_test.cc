#include "dosrt/text_channel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "dosrt/failure_note.h"
#include "fakes/test_services.h"
#include "gtest/gtest.h"

namespace kestran::dosrt {
namespace {

class TextChannelTest : public ::testing::Test {
 protected:
  std::vector<std::string> ReadLines(const std::string& name, std::uint8_t* buffer = nullptr,
                                     std::uint16_t size = 0) {
    TextChannel channel;
    channel.Assign(name);
    channel.SetBuffer(buffer, size);
    EXPECT_EQ(channel.Reset(), 0);
    std::vector<std::string> lines;
    bool at_end = false;
    while (channel.Eof(at_end) == 0 && !at_end) {
      ShortString line;
      EXPECT_EQ(channel.ReadLine(line), 0);
      lines.push_back(line.str());
      if (lines.size() > 100) break;  // a reader that does not move on
    }
    EXPECT_EQ(channel.Close(), 0);
    return lines;
  }

  fakes::TestServices services;
};

TEST_F(TextChannelTest, AppendCutsAtTheFirstEndMarkOfTheLast128Bytes) {
  struct Case { const char* what; std::string before; std::string after; };
  const std::string early = std::string(100, 'a') + '\x1a' + std::string(199, 'b');
  const std::string late = std::string(200, 'a') + '\x1a' + std::string(20, 'b') + '\x1a' + "cc";
  const Case cases[] = {
      {"no mark", "old\r\n", "old\r\n"},
      {"mark at the end", "old\r\n\x1a", "old\r\n"},
      {"mark with text behind", "old\r\n\x1ajunk", "old\r\n"},
      {"mark before the last 128 bytes", early, early},
      {"two marks in the last 128 bytes", late, std::string(200, 'a')},
      {"mark just inside", std::string(172, 'a') + '\x1a' + std::string(127, 'b'), std::string(172, 'a')},
      {"mark just outside", std::string(171, 'a') + '\x1a' + std::string(128, 'b'),
       std::string(171, 'a') + '\x1a' + std::string(128, 'b')},
      {"empty file", "", ""},
      {"two marks with text after both", std::string(200, 'a') + "\x1A" + "junk\x1A" + std::string(50, 'z'),
       std::string(200, 'a')},
      {"mark near the start of a longer file", "head\x1A" + std::string(200, 'b'),
       "head\x1A" + std::string(200, 'b')},
  };
  for (const Case& c : cases) {
    services.dir.Write("KESTRAN.LOG", c.before);
    TextChannel channel;
    channel.Assign("kestran.log");
    ASSERT_EQ(channel.Append(), 0) << c.what;
    EXPECT_EQ(channel.mode(), TextChannel::Mode::kOutput);
    EXPECT_EQ(channel.WriteLine("new"), 0);
    EXPECT_EQ(channel.Close(), 0);
    EXPECT_EQ(services.dir.Read("KESTRAN.LOG"), c.after + "new\r\n") << c.what;
  }
}

// Appending is for logs, which are regular files: a device or a FIFO is
// refused at once (its reader could stall every write), without a read.
TEST_F(TextChannelTest, AppendToADeviceIsRefused) {
  TextChannel channel;
  channel.Assign("/dev/null");
  EXPECT_EQ(channel.Append(), 5);
  EXPECT_EQ(channel.LastFailure().reason(), "refused: it is a character device, not a regular file");
  EXPECT_TRUE(channel.LastFailure().final());

  ASSERT_EQ(mkfifo("pipe", 0666), 0);
  int reader = open("pipe", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  channel.Assign("PIPE");
  EXPECT_EQ(channel.Append(), 5);
  EXPECT_EQ(channel.LastFailure().reason(), "refused: it is a FIFO, not a regular file");
  EXPECT_EQ(services.files.reads, 0);
  char bytes[16];
  EXPECT_LE(read(reader, bytes, sizeof bytes), 0) << "nothing written";
  close(reader);
}

// Lines written to a device go out as each one is whole.
TEST_F(TextChannelTest, RewriteOfADeviceGetsEachLineAtOnce) {
  ASSERT_EQ(mkfifo("pipe", 0666), 0);
  int reader = open("pipe", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  TextChannel channel;
  channel.Assign("PIPE");
  ASSERT_EQ(channel.Rewrite(), 0);
  ASSERT_EQ(channel.WriteLine("one\x1a"), 0);
  char bytes[16];
  EXPECT_EQ(read(reader, bytes, sizeof bytes), 6);
  EXPECT_EQ(std::string(bytes, 6), "one\x1a\r\n");
  ASSERT_EQ(channel.Write("two"), 0);
  EXPECT_EQ(read(reader, bytes, sizeof bytes), -1);
  EXPECT_EQ(channel.Close(), 0);
  EXPECT_EQ(read(reader, bytes, sizeof bytes), 3);
  EXPECT_EQ(services.files.reads, 0);
  close(reader);
}

TEST_F(TextChannelTest, OpensFollowTheirModes) {
  TextChannel channel;
  channel.Assign("missing.log");
  EXPECT_EQ(channel.Append(), 2);
  EXPECT_EQ(channel.mode(), TextChannel::Mode::kClosed);
  EXPECT_EQ(channel.Reset(), 2);
  EXPECT_EQ(channel.WriteLine("x"), 105);
  EXPECT_EQ(channel.Close(), 103);
  channel.Assign("nodir\\x.log");
  EXPECT_EQ(channel.Rewrite(), 3);
  EXPECT_EQ(channel.mode(), TextChannel::Mode::kClosed);

  services.dir.Write("Old.Log", "old text\r\n");
  channel.Assign("OLD.LOG");
  ASSERT_EQ(channel.Rewrite(), 0);
  EXPECT_EQ(services.dir.Read("Old.Log"), "");
  EXPECT_EQ(channel.WriteLine(""), 0);
  EXPECT_EQ(channel.Close(), 0);
  EXPECT_EQ(services.dir.Read("Old.Log"), "\r\n");
  EXPECT_EQ(channel.WriteLine("late"), 105);
  EXPECT_EQ(channel.Close(), 103);

  ASSERT_EQ(channel.Reset(), 0);
  EXPECT_EQ(channel.mode(), TextChannel::Mode::kInput);
  EXPECT_EQ(channel.WriteLine("x"), 105);
  EXPECT_EQ(channel.Close(), 0);

  ASSERT_EQ(channel.Rewrite(), 0);
  ShortString line;
  bool at_end = false;
  EXPECT_EQ(channel.ReadLine(line), 104);
  EXPECT_EQ(channel.Eof(at_end), 104);
  EXPECT_EQ(channel.Close(), 0);
}

TEST_F(TextChannelTest, NameIsKeptWholeUpTo255Characters) {
  TextChannel channel;
  channel.Assign(std::string(79, 'n') + "TAIL");
  EXPECT_EQ(channel.name(), std::string(79, 'n') + "TAIL");
  channel.Assign(std::string(255, 'n') + "TAIL");
  EXPECT_EQ(channel.name(), std::string(255, 'n'));
}

TEST_F(TextChannelTest, ABufferReachesTheFileWhenFullAndTheRestAtClose) {
  std::vector<std::uint8_t> buffer(65534);
  TextChannel channel;
  channel.Assign("big.log");
  channel.SetBuffer(buffer.data(), 65534);
  ASSERT_EQ(channel.Rewrite(), 0);
  const std::string line(98, 'L');  // 100 bytes with the line end
  std::string expected;
  for (int i = 0; i < 655; ++i) {
    ASSERT_EQ(channel.WriteLine(line), 0);
    expected += line + "\r\n";
  }
  EXPECT_EQ(services.dir.Read("big.log"), "");  // 65500 bytes wait in the buffer
  EXPECT_EQ(services.files.writes, 0);
  ASSERT_EQ(channel.WriteLine(line), 0);
  expected += line + "\r\n";
  EXPECT_EQ(services.files.writes, 1);
  EXPECT_EQ(services.dir.Read("big.log"), expected.substr(0, 65534));
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(channel.WriteLine(line), 0);
    expected += line + "\r\n";
  }
  EXPECT_EQ(services.files.writes, 1);
  EXPECT_EQ(channel.Close(), 0);
  EXPECT_EQ(services.files.writes, 2);
  EXPECT_EQ(services.dir.Read("big.log"), expected);
}

// A line of two parts holds each part's bytes exactly, whatever their
// lengths: the short ones are copied by overlapping word moves.
TEST_F(TextChannelTest, ALineOfTwoPartsHoldsBothWholeAtEveryLength) {
  std::vector<std::uint8_t> buffer(65534);
  TextChannel channel;
  channel.Assign("parts.log");
  channel.SetBuffer(buffer.data(), 65534);
  ASSERT_EQ(channel.Rewrite(), 0);
  std::string source;
  for (int i = 0; i < 40; ++i) source += static_cast<char>('a' + i % 26);
  std::string expected;
  for (std::size_t head = 0; head <= 40; ++head) {
    for (std::size_t tail = 0; tail <= 40; tail += 3) {
      const std::string_view h = std::string_view(source).substr(0, head);
      const std::string_view t = std::string_view(source).substr(40 - tail);
      ASSERT_EQ(channel.WriteLine(h, t), 0);
      expected += std::string(h) + std::string(t) + "\r\n";
    }
  }
  EXPECT_EQ(channel.Close(), 0);
  EXPECT_EQ(services.dir.Read("parts.log"), expected);
}

TEST_F(TextChannelTest, ReadsLinesAcrossBufferBoundaries) {
  const std::string bytes = std::string("one\r\ntwo\nstill two\r\n") + std::string(300, 'x') +
                            "y\r\nafter\r\r\n" + std::string("\0\xff\x07", 3) + "\r\n\r\nlast" +
                            "\r\n\x1ahidden\r\n";
  services.dir.Write("Lines.txt", bytes);
  const std::vector<std::string> expected = {
      "one", "two", "still two", std::string(255, 'x'), "after", "",
      std::string("\0\xff\x07", 3), "", "last"};
  std::uint8_t small[7];
  std::uint8_t one[1];
  EXPECT_EQ(ReadLines("lines.txt"), expected);
  EXPECT_EQ(ReadLines("lines.txt", small, sizeof small), expected);
  EXPECT_EQ(ReadLines("lines.txt", one, sizeof one), expected);

  // A last line without its end, and a lone CR at the very end.
  services.dir.Write("tail.txt", "a\r\nb");
  EXPECT_EQ(ReadLines("tail.txt"), (std::vector<std::string>{"a", "b"}));
  services.dir.Write("cr.txt", "a\r");
  EXPECT_EQ(ReadLines("cr.txt"), (std::vector<std::string>{"a"}));
  // Linux and old Mac line ends, alone and mixed, across the one-byte buffer.
  services.dir.Write("mixed.txt", "a\nb\rc\r\n\nd\n\re\n");
  const std::vector<std::string> mixed = {"a", "b", "c", "", "d", "", "e"};
  EXPECT_EQ(ReadLines("mixed.txt"), mixed);
  EXPECT_EQ(ReadLines("mixed.txt", one, sizeof one), mixed);
  services.dir.Write("empty.txt", "");
  EXPECT_TRUE(ReadLines("empty.txt").empty());
}

// A line of two parts is the same line as its text in one: in the room
// left, across a full buffer, filling it exactly, or with a part empty.
TEST_F(TextChannelTest, ALineOfTwoPartsIsWrittenAsOneText) {
  struct Case {
    const char* what;
    const char* head;
    const char* tail;
  };
  const Case cases[] = {
      {"in the room left", "ab", "cd"},
      {"across the buffer", "head", "tail-12"},
      {"filling it exactly", "abc", "def"},
      {"an empty head", "", "tail"},
      {"an empty tail", "head", ""},
  };
  for (const Case& c : cases) {
    std::uint8_t buffer[8];
    TextChannel channel;
    channel.Assign("log");
    channel.SetBuffer(buffer, sizeof buffer);
    ASSERT_EQ(channel.Rewrite(), 0) << c.what;
    EXPECT_EQ(channel.WriteLine(c.head, c.tail), 0) << c.what;
    EXPECT_EQ(channel.WriteLine("z"), 0) << c.what;
    EXPECT_EQ(channel.Close(), 0) << c.what;
    EXPECT_EQ(services.dir.Read("log"), std::string(c.head) + c.tail + "\r\nz\r\n") << c.what;
  }
}

TEST_F(TextChannelTest, AFullDeviceGives101) {
  TextChannel channel;
  channel.Assign("/dev/full");
  ASSERT_EQ(channel.Rewrite(), 0);
  EXPECT_EQ(channel.WriteLine("line"), 101);
  EXPECT_EQ(channel.Close(), 0);  // the failed line was dropped
}

TEST_F(TextChannelTest, AFailedWriteDropsTheBufferAndCloseStillCloses) {
  std::uint8_t buffer[10];
  TextChannel channel;
  channel.Assign("log");
  channel.SetBuffer(buffer, sizeof buffer);
  ASSERT_EQ(channel.Rewrite(), 0);
  services.files.FailWrite(1, 101);
  EXPECT_EQ(channel.Write("0123456789"), 101);  // the full buffer fails to go out
  EXPECT_EQ(channel.WriteLine("abc"), 0);
  EXPECT_EQ(channel.Close(), 0);
  EXPECT_EQ(services.dir.Read("log"), "abc\r\n");

  ASSERT_EQ(channel.Rewrite(), 0);
  EXPECT_EQ(channel.WriteLine("lost"), 0);
  services.files.FailWrite(3, 101);
  EXPECT_EQ(channel.Close(), 101);
  EXPECT_EQ(channel.mode(), TextChannel::Mode::kClosed);
  EXPECT_EQ(channel.Close(), 103);
  // The handle went: another open of the file for writing is not refused.
  linux::PosixFileSystem other;
  int handle = -1;
  EXPECT_EQ(other.Open("log", 2, handle), 0);
  EXPECT_EQ(services.dir.Read("log"), "");
}

// What failed writes dropped is counted in lines, by the part of the text
// each line was written in, so a writer can say what its file lacks.
TEST_F(TextChannelTest, LostLinesAreCountedByPart) {
  struct Case {
    const char* what;
    int first_failing_write;  // every write from this one on fails; 0 none
    std::uint32_t header, body, closing;
    bool to_the_end;
  };
  // A buffer of 8 bytes holds one line of 6 and its CR LF: each line is a
  // write of its own, in order: H1 H2 B1 B2 B3 C1, then nothing at close.
  const Case cases[] = {
      {"nothing lost", 0, 0, 0, 0, false},
      {"from the second body line", 4, 0, 2, 1, true},
      {"from the first write", 1, 2, 3, 1, true},
      {"only the closing part", 6, 0, 0, 1, true},
  };
  for (const Case& c : cases) {
    fakes::TestServices fresh;
    std::uint8_t buffer[8];
    TextChannel channel;
    channel.Assign("log");
    channel.SetBuffer(buffer, sizeof buffer);
    ASSERT_EQ(channel.Rewrite(), 0) << c.what;
    if (c.first_failing_write > 0) fresh.files.FailWritesFrom(c.first_failing_write, 101);
    for (const char* line : {"head 1", "head 2"}) channel.WriteLine(line);
    channel.BeginPart(1);
    for (const char* line : {"body 1", "body 2", "body 3"}) channel.WriteLine(line);
    channel.BeginPart(2);
    channel.WriteLine("close1");
    channel.Close();
    EXPECT_EQ(channel.LinesLost(0), c.header) << c.what;
    EXPECT_EQ(channel.LinesLost(1), c.body) << c.what;
    EXPECT_EQ(channel.LinesLost(2), c.closing) << c.what;
    EXPECT_EQ(channel.AnyLost(), c.first_failing_write > 0) << c.what;
    EXPECT_EQ(channel.LostToTheEnd(), c.to_the_end) << c.what;
  }
}

TEST_F(TextChannelTest, ALossInTheMiddleIsNotAtTheEndAndALoneLineFeedEndsNoLine) {
  std::uint8_t buffer[8];
  TextChannel channel;
  channel.Assign("log");
  channel.SetBuffer(buffer, sizeof buffer);
  ASSERT_EQ(channel.Rewrite(), 0);
  services.files.FailWrite(2, 101);
  channel.BeginPart(1);
  channel.WriteLine("line 1");
  channel.WriteLine("a\nb\nc!");  // a text that holds line feeds: still one line
  channel.WriteLine("line 3");
  EXPECT_EQ(channel.Close(), 0);
  EXPECT_EQ(channel.LinesLost(1), 1u);
  EXPECT_TRUE(channel.AnyLost());
  EXPECT_FALSE(channel.LostToTheEnd());
  EXPECT_EQ(services.dir.Read("log"), "line 1\r\nline 3\r\n");
}

TEST_F(TextChannelTest, TheFirstLossKeepsTheSystemsReason) {
  TextChannel channel;
  channel.Assign("/dev/full");
  ASSERT_EQ(channel.Rewrite(), 0);
  EXPECT_EQ(channel.WriteLine("line"), 101);
  EXPECT_EQ(channel.LossReason(), "No space left on device");
  EXPECT_EQ(channel.LinesLost(0), 1u);
}

TEST_F(TextChannelTest, AFailedReadOfTheTailLeavesTheChannelClosed) {
  services.dir.Write("held.log", "text\x1a");
  services.files.FailRead(1, 5);
  TextChannel channel;
  channel.Assign("held.log");
  EXPECT_EQ(channel.Append(), 5);
  EXPECT_EQ(channel.mode(), TextChannel::Mode::kClosed);
  EXPECT_EQ(services.dir.Read("held.log"), "text\x1a");
  ASSERT_EQ(channel.Append(), 0);  // the handle of the failed attempt is gone
  EXPECT_EQ(channel.Close(), 0);
  EXPECT_EQ(services.dir.Read("held.log"), "text");
}

// A sync writes out the buffered lines before the file is made durable; a
// failed write-out is reported and nothing is synced.
TEST_F(TextChannelTest, SyncWritesOutTheBufferFirst) {
  std::uint8_t buffer[4096];
  TextChannel channel;
  channel.Assign("run.log");
  channel.SetBuffer(buffer, sizeof buffer);
  EXPECT_EQ(channel.Sync(), 105);
  ASSERT_EQ(channel.Rewrite(), 0);
  EXPECT_EQ(channel.WriteLine("kept"), 0);
  EXPECT_EQ(services.dir.Read("run.log"), "");
  EXPECT_EQ(channel.Sync(), 0);
  EXPECT_EQ(services.dir.Read("run.log"), "kept\r\n");
  EXPECT_EQ(services.files.synced, std::vector<std::string>{"run.log"});

  EXPECT_EQ(channel.WriteLine("lost"), 0);
  services.files.FailWrite(services.files.writes + 1, 101);
  EXPECT_EQ(channel.Sync(), 101);
  EXPECT_EQ(services.files.synced.size(), 1u);
  EXPECT_EQ(channel.Close(), 0);
  EXPECT_EQ(services.dir.Read("run.log"), "kept\r\n");
}

// An appended file takes each write at its end as it then stands: another
// program's lines written meanwhile are kept, before the channel's.
TEST_F(TextChannelTest, AppendedLinesFollowWhatAnotherProgramAddedMeanwhile) {
  services.dir.Write("KESTRAN.LOG", "first\r\n\x1a");
  std::uint8_t buffer[16];
  TextChannel channel;
  channel.Assign("KESTRAN.LOG");
  channel.SetBuffer(buffer, sizeof buffer);
  ASSERT_EQ(channel.Append(), 0);  // cut at the Ctrl-Z
  EXPECT_EQ(channel.WriteLine("ours"), 0);
  const int fd = ::open((services.dir.path() + "/KESTRAN.LOG").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "theirs\r\n", 8), 8);
  ::close(fd);
  EXPECT_EQ(channel.WriteLine("more of ours"), 0);  // fills the buffer: it goes out
  EXPECT_EQ(channel.Close(), 0);
  EXPECT_EQ(services.dir.Read("KESTRAN.LOG"), "first\r\ntheirs\r\nours\r\nmore of ours\r\n");
}

// A write of the buffer that fails goes to the owner's retry, which writes
// on from where the failed one stopped.
TEST_F(TextChannelTest, AFailedWriteGoesToTheRetryGiven) {
  static int retries;
  static int first_code;
  retries = 0;
  TextChannel channel;
  channel.Assign("log");
  channel.SetRetry([](platform::FileResult failure, platform::FileResult (*attempt)(void*), void* context) {
    ++retries;
    first_code = failure.code();
    return attempt(context);
  });
  ASSERT_EQ(channel.Rewrite(), 0);
  services.files.FailWriteAfter(services.files.writes + 1, 3, 5, "Resource temporarily unavailable");
  EXPECT_EQ(channel.WriteLine("abcdef"), 0);
  EXPECT_EQ(channel.Close(), 0);
  EXPECT_EQ(retries, 1);
  EXPECT_EQ(first_code, 5);
  EXPECT_EQ(services.dir.Read("log"), "abcdef\r\n");
  EXPECT_FALSE(channel.AnyLost());
}

}  // namespace
}  // namespace kestran::dosrt
