/*
 * Feeds bytes through pipes to a StdinKeyboard and checks which key codes come out, when a key
 * counts as waiting, and how the end of input shows. The keyboard is given only the read end, and
 * the tests open and close the descriptors themselves. Whether the write end is still open decides
 * between no key yet and no key ever, so the order of sending, closing and asking matters.
 */
#include "linux/stdin_keyboard.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestran::linux {
namespace {

class PipeKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe2(fds_, O_CLOEXEC), 0); }
  void TearDown() override {
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseWriter() {
    close(fds_[1]);
    // Marks the end as closed, so TearDown does not close a number that may by then belong to
    // another descriptor.
    fds_[1] = -1;
  }
  // Every key until the end of input.
  std::vector<int> Keys(StdinKeyboard& keyboard) {
    std::vector<int> keys;
    while (keyboard.KeyWaiting()) keys.push_back(keyboard.ReadKey());
    return keys;
  }
  int fds_[2];
};

TEST_F(PipeKeyboardTest, EachKeyPressIsOneKey) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> keys;
  };
  // A sequence or character gives its first byte alone: the six bytes of ESC [ 1 ; 5 C become 27,
  // and the x after them is a key of its own. In the broken UTF-8, z does not continue 0xC3, so it
  // is kept. Byte 0 needs the explicit length 2, or the string would end before it.
  const std::vector<Case> cases = {
      {"plain bytes", "ab\r\x03", {'a', 'b', 13, 3}},
      {"cursor key", "\x1b[Ax", {27, 'x'}},
      {"cursor key with modifiers", "\x1b[1;5Cx", {27, 'x'}},
      {"function key", "\x1bOP\x1b[15~x", {27, 27, 'x'}},
      {"Linux console function key", "\x1b[[Ax", {27, 'x'}},
      {"Alt and a letter", "\x1bxy", {27, 'y'}},
      {"two escapes", "\x1b\x1b", {27, 27}},
      {"escape alone at the end", "a\x1b", {'a', 27}},
      {"UTF-8 characters", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", {0xC3, 0xE2, 0xF0, 'z'}},
      {"broken UTF-8", "\xC3z\x80", {0xC3, 'z', 0x80}},
      {"byte 0", std::string("\0q", 2), {0, 'q'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(write(fds[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    // What was written stays readable, and the close brings the end of input behind the -1
    // expected below.
    close(fds[1]);
    StdinKeyboard keyboard(fds[0]);
    EXPECT_EQ(Keys(keyboard), c.keys);
    EXPECT_EQ(keyboard.ReadKey(), -1);
    close(fds[0]);
  }
}

TEST_F(PipeKeyboardTest, KeyWaitingNeverWaitsAndTakesNothingExtra) {
  StdinKeyboard keyboard(fds_[0]);
  EXPECT_FALSE(keyboard.KeyWaiting());  // writer open, nothing sent: no wait
  Send("\x1b[B");
  EXPECT_TRUE(keyboard.KeyWaiting());
  EXPECT_TRUE(keyboard.KeyWaiting());   // asking again loses nothing
  EXPECT_EQ(keyboard.ReadKey(), 27);
  EXPECT_FALSE(keyboard.KeyWaiting());  // the whole sequence was one key

  Send("\x1b[Bq");
  EXPECT_EQ(keyboard.ReadKey(), 27);
  // The byte after the key is still in the pipe for whoever reads next.
  char rest = 0;
  ASSERT_EQ(read(fds_[0], &rest, 1), 1);
  EXPECT_EQ(rest, 'q');

  EXPECT_TRUE(keyboard.KeyCanCome());  // an open pipe may still bring one
  CloseWriter();
  EXPECT_FALSE(keyboard.KeyCanCome());
  EXPECT_FALSE(keyboard.KeyWaiting());
  EXPECT_EQ(keyboard.ReadKey(), -1);
  EXPECT_TRUE(keyboard.at_end());
}

TEST(StdinKeyboardTest, NoInputMeansNoKeyEver) {
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  StdinKeyboard from_null(null_fd);
  // A poll reports /dev/null as readable although a read gives 0 bytes, so readiness alone must
  // not count as a key.
  EXPECT_FALSE(from_null.KeyCanCome());
  EXPECT_FALSE(from_null.KeyWaiting());
  EXPECT_EQ(from_null.ReadKey(), -1);
  close(null_fd);

  // A closed descriptor, even when its number is handed out again later, is
  // never read as keys.
  int closed_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(closed_fd, 0);
  close(closed_fd);
  StdinKeyboard from_closed(closed_fd);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  // A new pipe takes the lowest free numbers, so it may reuse this one; the byte then gives a
  // wrong read something to find.
  if (fds[0] == closed_fd || fds[1] == closed_fd) {
    ASSERT_EQ(write(fds[1], "k", 1), 1);
  }
  EXPECT_FALSE(from_closed.KeyWaiting());
  EXPECT_EQ(from_closed.ReadKey(), -1);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace kestran::linux
