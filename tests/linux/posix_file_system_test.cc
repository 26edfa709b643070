#include "linux/posix_file_system.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "dosrt/failure_note.h"
#include "fakes/file_size_limit.h"
#include "fakes/other_process_locks.h"
#include "fakes/test_services.h"
#include "linux/dos_names.h"
#include "platform/result_codes.h"
#include "gtest/gtest.h"

namespace kestran::linux {
namespace {

class PosixFileSystemTest : public ::testing::Test {
 protected:
  int OpenOk(std::string_view name, std::uint8_t mode, PosixFileSystem& on) {
    int handle = -1;
    EXPECT_EQ(on.Open(name, mode, handle), 0) << name;
    return handle;
  }
  int OpenOk(std::string_view name, std::uint8_t mode) { return OpenOk(name, mode, fs); }
  int OpenCode(std::string_view name, std::uint8_t mode) {
    int handle = -1;
    return fs.Open(name, mode, handle).code();
  }
  std::string ReadAll(int handle) {
    char bytes[4096];
    const platform::FileResult read = fs.Read(handle, bytes, sizeof bytes);
    EXPECT_EQ(read, 0);
    return std::string(bytes, read.bytes());
  }
  bool SetDosAttrib(const std::string& name, const char* value) {
    return setxattr((dir.path() + "/" + name).c_str(), "user.DOSATTRIB", value, std::strlen(value) + 1, 0) == 0;
  }

  fakes::TempDir dir;
  // Declared after the directory and so destroyed before it.
  PosixFileSystem fs;
};

// A child process that runs `hold` on the test's file and keeps what it took
// until the test ends it.
class HoldingChild {
 public:
  // Two pipes keep the processes in step. The child reports on `ready` once `hold` has run, then
  // blocks on `release_`; the parent returns from here only after that report, so the lock is in
  // place when the test goes on.
  explicit HoldingChild(const std::function<void()>& hold) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release_) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      hold();
      char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(2);
      if (read(release_[0], &byte, 1) < 0) _exit(2);
      // _exit leaves without running the test program's exit handlers or flushing its copied
      // output buffers a second time.
      _exit(0);
    }
    char byte;
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    close(ready[1]);
  }
  ~HoldingChild() {
    char byte = 1;
    // If the child cannot be told to end it is killed, or the wait below would never return.
    if (write(release_[1], &byte, 1) != 1) kill(pid_, SIGKILL);
    int status = 0;
    // Waiting reaps the child and makes sure its locks are gone before the next one starts.
    waitpid(pid_, &status, 0);
    close(release_[0]);
    close(release_[1]);
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
};

TEST_F(PosixFileSystemTest, ResolvesNamesWithoutRegardToCase) {
  ASSERT_EQ(mkdir("Board", 0777), 0);
  dir.Write("Board/OVUSERS.DAT", "x");
  dir.Write("Ab", "");
  dir.Write("aB", "");
  dir.Write("AB", "");
  struct Case { const char* dos; const char* linux; };
  // Each part of the path is matched on its own, and a part without a match is kept as written: in
  // "board\New.Log" only the directory changes. Of Ab, aB and AB the last comes first in byte
  // order, because capitals sort before small letters.
  const Case cases[] = {
      {"ovusers.dat", "ovusers.dat"},  // no such file here: as written
      {"board\\ovusers.dat", "Board/OVUSERS.DAT"},
      {"BOARD/OvUsers.Dat", "Board/OVUSERS.DAT"},
      {"board\\New.Log", "Board/New.Log"},
      {"ab", "AB"},  // several match: the first in byte order
      {"aB", "aB"},  // exists as written
      {"missing\\sub\\File", "missing/sub/File"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveDosName(c.dos), c.linux) << c.dos;
  // The lookup also works from an absolute path, with the DOS separators mixed into it.
  EXPECT_EQ(ResolveDosName(dir.path() + "\\BOARD\\ovusers.DAT"), dir.path() + "/Board/OVUSERS.DAT");
}

TEST_F(PosixFileSystemTest, OpensInAnyCaseAndCreatesAsWritten) {
  dir.Write("OVUSERS.DAT", "records");
  int handle = OpenOk("ovusers.dat", 2);
  EXPECT_EQ(ReadAll(handle), "records");
  EXPECT_EQ(fs.Close(handle), 0);

  ASSERT_EQ(fs.Create("New.Log", handle), 0);
  EXPECT_EQ(fs.Close(handle), 0);
  EXPECT_TRUE(dir.Exists("New.Log"));

  // An existing file in another case is the one emptied.
  dir.Write("kestran.log", "old lines");
  ASSERT_EQ(fs.Create("KESTRAN.LOG", handle), 0);
  EXPECT_EQ(fs.Close(handle), 0);
  // Had the create made a file of its own, both spellings would now stand side by side.
  EXPECT_FALSE(dir.Exists("KESTRAN.LOG"));
  EXPECT_EQ(dir.Read("kestran.log"), "");
}

TEST_F(PosixFileSystemTest, SameFileSeesThroughSpellingsAndLinks) {
  ASSERT_EQ(mkdir("logs", 0777), 0);
  dir.Write("OVUSERS.DAT", "records");
  // Equal contents must not count as the same file; this one differs from OVUSERS.DAT in name and
  // inode only.
  dir.Write("OTHER.DAT", "records");
  ASSERT_EQ(symlink("../OVUSERS.DAT", "logs/users.lnk"), 0);
  ASSERT_EQ(link("OVUSERS.DAT", "logs/hard.dat"), 0);
  EXPECT_TRUE(fs.SameFile("ovusers.dat", "OVUSERS.DAT"));
  EXPECT_TRUE(fs.SameFile("OVUSERS.DAT", "LOGS\\USERS.LNK"));
  EXPECT_TRUE(fs.SameFile("OVUSERS.DAT", "logs/hard.dat"));
  EXPECT_TRUE(fs.SameFile("OVUSERS.DAT", "./logs/../OVUSERS.DAT"));
  EXPECT_FALSE(fs.SameFile("OVUSERS.DAT", "OTHER.DAT"));
  EXPECT_FALSE(fs.SameFile("OVUSERS.DAT", "KESTRAN.LOG"));  // not there
  // Even one and the same name is not the same file when nothing stands under it.
  EXPECT_FALSE(fs.SameFile("MISSING", "MISSING"));
}

TEST_F(PosixFileSystemTest, OpenCodes) {
  ASSERT_EQ(mkdir("Sub", 0777), 0);
  dir.Write("plain", "x");
  struct Case { const char* name; std::uint8_t mode; int code; };
  // A missing last name gives 2, but a missing directory, or a file used as one, gives 3. A
  // directory is refused with 5 in all three access modes. Mode 3 names no access and gives 12,
  // while 0x42 and 0x41 carry a sharing bit above the access and still open.
  const Case cases[] = {
      {"missing.dat", 0, 2}, {"nodir\\missing.dat", 0, 3}, {"plain\\inner", 0, 3},
      {"Sub", 0, 5},         {"sub", 1, 5},                {"SUB", 2, 5},
      {"plain", 3, 12},      {"plain", 0x42, 0},           {"plain", 0x41, 0},
  };
  for (const Case& c : cases) {
    int handle = -1;
    EXPECT_EQ(fs.Open(c.name, c.mode, handle), c.code) << c.name << " mode " << int(c.mode);
    if (c.code == 0) fs.Close(handle);
  }
  // A link to nothing: its path is at fault, unless the create can make
  // the file where it points.
  ASSERT_EQ(symlink("nodir/target", "to-nowhere"), 0);
  ASSERT_EQ(symlink("Sub/target", "to-sub"), 0);
  EXPECT_EQ(OpenCode("to-nowhere", 0), 3);
  // The directory Sub exists, but an open makes no file, so the link still leads nowhere and mode
  // 2 gives 3.
  EXPECT_EQ(OpenCode("TO-SUB", 2), 3);
  int handle = -1;
  EXPECT_EQ(fs.Create("to-nowhere", handle), 3);
  // Create follows the link and makes Sub/target, the file it points at. For to-nowhere the
  // directory is missing as well, and create makes no directories.
  ASSERT_EQ(fs.Create("to-sub", handle), 0);
  fs.Close(handle);
  EXPECT_TRUE(dir.Exists("Sub/target"));
  EXPECT_EQ(fs.Create("nodir\\new.log", handle), 3);
  EXPECT_EQ(fs.Create("Sub", handle), 5);
  EXPECT_FALSE(dir.Exists("nodir"));
}

// The kernel lets root write whatever the mode bits say, so the refusal has to come from the file
// service itself.
TEST_F(PosixFileSystemTest, ReadOnlyFilesRefuseWritingEvenForRoot) {
  dir.Write("bymode", "keep");
  ASSERT_EQ(chmod("bymode", 0444), 0);
  std::vector<std::string> names = {"bymode"};
  dir.Write("byattr", "keep");
  // 0x21 is the archive bit 0x20 with the read-only bit 0x01. The file joins the list only if the
  // attribute could be stored.
  if (SetDosAttrib("byattr", "0x21")) names.push_back("byattr");
  for (const std::string& name : names) {
    EXPECT_EQ(OpenCode(name, 1), 5) << name;
    EXPECT_EQ(OpenCode(name, 2), 5) << name;
    int handle = -1;
    EXPECT_EQ(fs.Create(name, handle), 5) << name;
    // The contents are still there, so the refusal came before the create emptied the file.
    EXPECT_EQ(dir.Read(name), "keep");
    handle = OpenOk(name, 0);
    EXPECT_EQ(ReadAll(handle), "keep");
    fs.Close(handle);
  }
  // Skipped only at the end, so the checks on the mode bits have run by now.
  if (names.size() == 1) GTEST_SKIP() << "the file system refuses user extended attributes";
}

TEST_F(PosixFileSystemTest, SharingConflictsAcrossOpenFileDescriptions) {
  dir.Write("shared", "data");
  // A flock lock belongs to the open file description, so two opens conflict even within one
  // process.
  PosixFileSystem other;
  struct Case { std::uint8_t first, second; int code; };
  // Two readers share the file; as soon as either side may write, the second open is refused.
  const Case cases[] = {{0, 0, 0}, {0, 2, 5}, {2, 0, 5}, {1, 1, 5}, {2, 2, 5}};
  for (const Case& c : cases) {
    int first = OpenOk("shared", c.first);
    int second = -1;
    EXPECT_EQ(other.Open("SHARED", c.second, second), c.code)
        << int(c.first) << " then " << int(c.second);
    if (c.code == 0) other.Close(second);
    fs.Close(first);
  }
  // Once the holder closes, the file opens again.
  int handle = OpenOk("shared", 2, other);
  other.Close(handle);
}

TEST_F(PosixFileSystemTest, SharingConflictsWithAnotherProcess) {
  dir.Write("shared", "data");
  for (int lock : {LOCK_EX, LOCK_SH}) {
    HoldingChild child([&] {
      // Opened in the child, after the fork, so the lock belongs to a description the parent does
      // not share.
      int fd = open("shared", O_RDONLY);
      if (fd < 0 || flock(fd, lock) != 0) _exit(3);
    });
    EXPECT_EQ(OpenCode("shared", 2), 5);
    int handle = -1;
    EXPECT_EQ(fs.Create("shared", handle), 5);
    EXPECT_EQ(dir.Read("shared"), "data");  // nothing was cut
    // Another program's shared lock still admits a reader, while its exclusive lock keeps out
    // readers as well.
    EXPECT_EQ(fs.Open("shared", 0, handle), lock == LOCK_SH ? 0 : 5);
    if (lock == LOCK_SH) fs.Close(handle);
  }
}

TEST_F(PosixFileSystemTest, CreateLeavesAHeldFileAlone) {
  dir.Write("held.dat", "precious");
  PosixFileSystem other;
  int holder = OpenOk("held.dat", 2, other);
  int handle = -1;
  // An open that truncates would empty the file before the conflict showed, so the holder must be
  // noticed first and the file cut afterwards.
  EXPECT_EQ(fs.Create("HELD.DAT", handle), 5);
  EXPECT_EQ(dir.Read("held.dat"), "precious");
  other.Close(holder);
  ASSERT_EQ(fs.Create("HELD.DAT", handle), 0);
  EXPECT_EQ(dir.Read("held.dat"), "");
  fs.Close(handle);
}

// The transfers of a handle on bytes 0 to 299 of a file where bytes 100 to
// 199 carry another owner's lock.
void ExpectTransfersAroundLock(PosixFileSystem& fs, int handle, bool write_lock) {
  char bytes[100];
  struct Case { std::int64_t at; std::uint32_t count; bool write; int code; };
  const Case cases[] = {
      {0, 100, false, 0},   {200, 100, false, 0}, {0, 100, true, 0},   {200, 100, true, 0},
      {150, 10, false, write_lock ? 5 : 0},       {50, 100, true, 5},   {199, 1, true, 5},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(fs.Seek(handle, c.at), 0);
    std::memset(bytes, 'w', sizeof bytes);
    const platform::FileResult result = c.write ? fs.Write(handle, bytes, c.count) : fs.Read(handle, bytes, c.count);
    EXPECT_EQ(result.code(), c.code) << (c.write ? "write " : "read ") << c.count << " at " << c.at;
    EXPECT_EQ(result.bytes(), c.code == 0 ? c.count : 0u);
    std::int64_t position = -1;
    fs.Tell(handle, position);
    EXPECT_EQ(position, c.at + (c.code == 0 ? c.count : 0));
  }
}

TEST_F(PosixFileSystemTest, RecordLocksOfAnotherProcessBlockTheirBytes) {
  dir.Write("records", std::string(300, 'r'));
  for (short type : {F_WRLCK, F_RDLCK}) {
    // Classic record locks belong to the process and never conflict with its own, so the holder
    // has to be another process.
    fakes::LockingProcess child("records", type, 100, 100);
    ASSERT_TRUE(child.locked());
    int handle = OpenOk("records", 2);
    ExpectTransfersAroundLock(fs, handle, type == F_WRLCK);
    fs.Close(handle);
  }
  // The transfers write only 'w', so a range still full of 'r' shows that no refused write reached
  // it.
  EXPECT_EQ(dir.Read("records").substr(100, 100), std::string(100, 'r'));
}

TEST_F(PosixFileSystemTest, OpenFileDescriptionLocksBlockTheirBytes) {
  dir.Write("records", std::string(300, 'r'));
  int fd = open("records", O_RDWR);
  ASSERT_GE(fd, 0);
  // Zeroed because the kernel refuses these lock commands unless l_pid is 0. Such locks belong to
  // the open file description, so this process can play the other owner itself.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 100;
  lock.l_len = 100;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
  int handle = OpenOk("records", 2);
  ExpectTransfersAroundLock(fs, handle, true);
  fs.Close(handle);
  close(fd);
}

// A handle's own locks on bytes 0 to 299 where bytes 100 to 199 carry
// another process's lock: what each kind meets, and that a release frees
// the bytes for the other.
TEST_F(PosixFileSystemTest, OwnLocksMeetAnotherProcesssLocksByKind) {
  dir.Write("records", std::string(300, 'r'));
  struct Case { std::int64_t at; std::uint32_t count; platform::RangeLock kind; int under_read_lock; int under_write_lock; };
  const Case cases[] = {
      {0, 100, platform::RangeLock::kExclusive, 0, 0},  {200, 100, platform::RangeLock::kExclusive, 0, 0},
      {150, 10, platform::RangeLock::kShared, 0, 5},    {50, 100, platform::RangeLock::kExclusive, 5, 5},
      {199, 1, platform::RangeLock::kExclusive, 5, 5},  {0, 300, platform::RangeLock::kShared, 0, 5},
  };
  for (short type : {F_RDLCK, F_WRLCK}) {
    fakes::LockingProcess child("records", type, 100, 100);
    ASSERT_TRUE(child.locked());
    int handle = OpenOk("records", 2);
    for (const Case& c : cases) {
      int expected = type == F_RDLCK ? c.under_read_lock : c.under_write_lock;
      EXPECT_EQ(fs.LockRange(handle, c.at, c.count, c.kind), expected) << c.count << " at " << c.at;
      EXPECT_EQ(fs.LockRange(handle, c.at, c.count, platform::RangeLock::kNone), 0);
    }
    // The handle's own lock replaces the query: its transfers go through.
    char bytes[300];
    const platform::FileResult read = fs.Read(handle, bytes, 300);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(read.bytes(), 300u);
    fs.Close(handle);
  }
}

TEST_F(PosixFileSystemTest, OwnLocksLastUntilReleasedOrClosed) {
  dir.Write("records", std::string(300, 'r'));
  auto other_can_lock = [] { return fakes::OtherProcessCanLock("records", F_WRLCK, 0, 0); };
  int handle = OpenOk("records", 2);
  ASSERT_EQ(fs.LockRange(handle, 0, 100, platform::RangeLock::kShared), 0);
  EXPECT_FALSE(other_can_lock());
  ASSERT_EQ(fs.LockRange(handle, 0, 100, platform::RangeLock::kNone), 0);
  EXPECT_TRUE(other_can_lock());
  ASSERT_EQ(fs.LockRange(handle, 100, 100, platform::RangeLock::kExclusive), 0);
  EXPECT_FALSE(other_can_lock());
  fs.Close(handle);
  EXPECT_TRUE(other_can_lock());
  // A write lock on a file open for reading is the handle's own failure
  // (EBADF, 6), not another's lock to wait for.
  int reading = OpenOk("records", 0);
  const platform::FileResult refused = fs.LockRange(reading, 0, 100, platform::RangeLock::kExclusive);
  EXPECT_EQ(refused, 6);
  EXPECT_EQ(refused.reason(), "Bad file descriptor");
  EXPECT_EQ(fs.LockRange(reading, 0, 100, platform::RangeLock::kShared), 0);
  fs.Close(reading);
}

TEST_F(PosixFileSystemTest, PositionsSizeAndTruncate) {
  dir.Write("file", "0123456789");
  int handle = OpenOk("file", 2);
  std::int64_t size = 0;
  EXPECT_EQ(fs.Size(handle, size), 0);
  EXPECT_EQ(size, 10);
  char bytes[4];
  ASSERT_EQ(fs.Seek(handle, 3), 0);
  platform::FileResult result = fs.Read(handle, bytes, 4);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(std::string(bytes, result.bytes()), "3456");
  result = fs.Write(handle, "ab", 2);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(result.bytes(), 2u);
  ASSERT_EQ(fs.Seek(handle, 8), 0);
  result = fs.Read(handle, bytes, 4);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(result.bytes(), 2u);  // short at the end
  result = fs.Read(handle, bytes, 4);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(result.bytes(), 0u);
  // A write at a place leaves the position where it was.
  std::int64_t position = 0;
  result = fs.WriteAt(handle, "Z", 1, 1);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(result.bytes(), 1u);
  ASSERT_EQ(fs.Tell(handle, position), 0);
  EXPECT_EQ(position, 10);
  EXPECT_EQ(dir.Read("file"), "0Z23456ab9");
  EXPECT_EQ(fs.WriteAt(handle, "Z", 1, -1), 25);
  ASSERT_EQ(fs.Seek(handle, 5), 0);
  ASSERT_EQ(fs.Truncate(handle), 0);
  EXPECT_EQ(dir.Read("file"), "0Z234");
  EXPECT_EQ(fs.Seek(handle, -1), 25);
  EXPECT_EQ(fs.Close(handle), 0);
  EXPECT_EQ(fs.Close(handle), 6);
  EXPECT_EQ(fs.Read(handle, bytes, 1), 6);
  EXPECT_EQ(fs.Write(handle, bytes, 1), 6);
  EXPECT_EQ(fs.WriteAt(handle, bytes, 1, 0), 6);
}

// A write the system takes only part of fails with the bytes that went in
// its result, and the handle's position moves on over them alone: here the
// file-size limit stops it, as a full disk would.
TEST_F(PosixFileSystemTest, AWriteCutShortGivesTheBytesThatWent) {
  dir.Write("file", "0123456789");
  const int handle = OpenOk("file", 2);
  platform::FileResult at, on;
  {
    const fakes::FileSizeLimit limit(14);
    ASSERT_TRUE(limit.set());
    at = fs.WriteAt(handle, "abcdef", 6, 10);
    ASSERT_EQ(fs.Seek(handle, 12), 0);
    on = fs.Write(handle, "wxyz", 4);
  }
  EXPECT_EQ(at, platform::dos::kWriteFault);
  EXPECT_EQ(at.bytes(), 4u);
  EXPECT_EQ(at.reason(), "File too large");
  EXPECT_EQ(on, platform::dos::kWriteFault);
  EXPECT_EQ(on.bytes(), 2u);
  std::int64_t position = 0;
  EXPECT_EQ(fs.Tell(handle, position), 0);
  EXPECT_EQ(position, 14);
  EXPECT_EQ(fs.Close(handle), 0);
  EXPECT_EQ(dir.Read("file"), "0123456789abwx");
}

TEST_F(PosixFileSystemTest, AccessOfTheHandleIsHonoured) {
  dir.Write("file", "abc");
  char bytes[3];
  int reading = OpenOk("file", 0);
  EXPECT_EQ(fs.Write(reading, "x", 1), 5);
  EXPECT_EQ(fs.WriteAt(reading, "x", 1, 0), 5);
  EXPECT_EQ(fs.Truncate(reading), 5);
  fs.Close(reading);
  int writing = OpenOk("file", 1);
  EXPECT_EQ(fs.Read(writing, bytes, 3), 5);
  fs.Close(writing);
  EXPECT_EQ(dir.Read("file"), "abc");
}

TEST_F(PosixFileSystemTest, DevicesAndFullDisk) {
  int handle = OpenOk("/dev/full", 1);
  bool device = false;
  EXPECT_EQ(fs.IsDevice(handle, device), 0);
  EXPECT_TRUE(device);
  const platform::FileResult full = fs.Write(handle, "line\r\n", 6);
  EXPECT_EQ(full, 101);
  EXPECT_EQ(full.bytes(), 0u);
  EXPECT_EQ(fs.WriteAt(handle, "line\r\n", 6, 0), 101);
  fs.Close(handle);

  ASSERT_EQ(mkfifo("pipe", 0666), 0);
  handle = OpenOk("PIPE", 0);  // no writer: the open does not wait
  EXPECT_EQ(fs.IsDevice(handle, device), 0);
  EXPECT_TRUE(device);
  fs.Close(handle);

  dir.Write("disk", "");
  handle = OpenOk("disk", 0);
  EXPECT_EQ(fs.IsDevice(handle, device), 0);
  EXPECT_FALSE(device);
  fs.Close(handle);
}

TEST_F(PosixFileSystemTest, FindFirstAdmitsOnlyPlainFiles) {
  dir.Write("OVUSERS.DAT", std::string(630, 'u'));
  dir.Write("locked", "");
  ASSERT_EQ(chmod("locked", 0444), 0);
  ASSERT_EQ(mkdir("folder", 0777), 0);
  ASSERT_EQ(symlink("/dev/null", "device"), 0);
  ASSERT_EQ(symlink("OVUSERS.DAT", "link.dat"), 0);
  platform::FoundFile found;
  ASSERT_EQ(fs.FindFirst("ovusers.dat", platform::kAttrArchive, found), 0);
  EXPECT_EQ(found.name, "OVUSERS.DAT");
  EXPECT_EQ(found.attributes, platform::kAttrArchive);
  EXPECT_EQ(found.size, 630);
  ASSERT_EQ(fs.FindFirst("LINK.DAT", platform::kAttrArchive, found), 0);
  EXPECT_EQ(found.name, "link.dat");
  ASSERT_EQ(fs.FindFirst("locked", platform::kAttrArchive, found), 0);
  EXPECT_EQ(found.attributes, platform::kAttrArchive | platform::kAttrReadOnly);
  EXPECT_EQ(fs.FindFirst("folder", platform::kAttrArchive | platform::kAttrDirectory, found), 2);
  EXPECT_EQ(fs.FindFirst("device", platform::kAttrArchive, found), 2);
  EXPECT_EQ(fs.FindFirst("missing", platform::kAttrArchive, found), 2);
  EXPECT_EQ(fs.FindFirst("nodir\\missing", platform::kAttrArchive, found), 3);
  EXPECT_EQ(fs.FindFirst("ovusers.dat\\inner", platform::kAttrArchive, found), 3);  // a file as a directory

  dir.Write("hidden", "");
  dir.Write("system", "");
  if (!SetDosAttrib("hidden", "0x22") || !SetDosAttrib("system", "0x24")) {
    GTEST_SKIP() << "the file system refuses user extended attributes";
  }
  EXPECT_EQ(fs.FindFirst("hidden", platform::kAttrArchive, found), 2);
  EXPECT_EQ(fs.FindFirst("system", platform::kAttrArchive, found), 2);
  ASSERT_EQ(fs.FindFirst("hidden", platform::kAttrArchive | platform::kAttrHidden, found), 0);
  EXPECT_EQ(found.attributes, platform::kAttrArchive | platform::kAttrHidden);
  EXPECT_EQ(fs.FindFirst("system", platform::kAttrArchive | platform::kAttrHidden, found), 2);
  ASSERT_EQ(fs.FindFirst("system", platform::kAttrArchive | platform::kAttrSystem, found), 0);
  EXPECT_EQ(found.attributes, platform::kAttrArchive | platform::kAttrSystem);
}

// user.DOSATTRIB as a DOS emulator and as file servers write it: the
// hexadecimal text up to the first NUL, whatever follows it.
TEST_F(PosixFileSystemTest, DosAttributesAreTheTextUpToTheFirstNul) {
  std::string block;
  for (int i = 0; i < 300; ++i) block += static_cast<char>((i * 37 + 5) & 0xFF);
  struct Case { const char* name; std::string value; std::uint8_t attributes; };
  const Case cases[] = {
      {"text alone", "0x21", platform::kAttrReadOnly},
      {"text and NUL", std::string("0x21\0", 5), platform::kAttrReadOnly},
      {"upper-case hex", std::string("0X7\0", 4), platform::kAttrReadOnly | platform::kAttrHidden | platform::kAttrSystem},
      {"without 0x", std::string("21\0", 3), platform::kAttrReadOnly},
      {"short binary block", std::string("0x21\0\0", 6) + block.substr(0, 56), platform::kAttrReadOnly},
      {"long binary block", std::string("0x24\0", 5) + block, platform::kAttrSystem},
      {"bytes after the NUL", std::string("0x22\0", 5) + "\x01\x02", platform::kAttrHidden},
      {"no text before the NUL", std::string("\0", 1) + "0x21", 0},
      {"not hexadecimal", std::string("0x2G\0", 5), 0},
      {"empty", "", 0},
  };
  dir.Write("file", "");
  const std::string path = dir.path() + "/file";
  for (const Case& c : cases) {
    if (setxattr(path.c_str(), "user.DOSATTRIB", c.value.data(), c.value.size(), 0) != 0) {
      GTEST_SKIP() << "the file system refuses user extended attributes";
    }
    platform::FoundFile found;
    ASSERT_EQ(fs.FindFirst("file", platform::kAttrArchive | platform::kAttrHidden | platform::kAttrSystem, found), 0) << c.name;
    EXPECT_EQ(found.attributes, platform::kAttrArchive | c.attributes) << c.name;
    // A read-only mark refuses writing on the handle's side as well.
    int handle = -1;
    const bool read_only = (c.attributes & platform::kAttrReadOnly) != 0;
    EXPECT_EQ(fs.Open("file", 2, handle), read_only ? 5 : 0) << c.name;
    if (!read_only) fs.Close(handle);
  }
}

}  // namespace
}  // namespace kestran::linux

namespace kestran::linux {
namespace {

// Syncing is asked of disk files; a device has nothing to sync and a handle
// that is not open is refused.
TEST_F(PosixFileSystemTest, SyncTakesDiskFilesAndDevicesAndRefusesUnknownHandles) {
  dir.Write("DATA.DAT", "abc");
  int file = OpenOk("DATA.DAT", 2);
  ASSERT_EQ(fs.Write(file, "xyz", 3), 0);
  EXPECT_EQ(fs.Sync(file), 0);
  int device = OpenOk("/dev/null", 1);
  EXPECT_EQ(fs.Sync(device), 0);
  EXPECT_EQ(fs.Close(file), 0);
  EXPECT_EQ(fs.Sync(file), 6);
  EXPECT_EQ(fs.Close(device), 0);
  EXPECT_EQ(dir.Read("DATA.DAT"), "xyz");
}

// A read at a place leaves the handle's position alone; an open for
// appending writes at the file's end wherever the handle stands.
TEST_F(PosixFileSystemTest, ReadAtAPlaceAndWritesThatAppend) {
  dir.Write("F.DAT", "0123456789");
  int handle = OpenOk("F.DAT", 2);
  char bytes[4] = {};
  platform::FileResult read = fs.ReadAt(handle, bytes, 3, 5);
  EXPECT_EQ(read, 0);
  EXPECT_EQ(std::string(bytes, read.bytes()), "567");
  std::int64_t position = -1;
  EXPECT_EQ(fs.Tell(handle, position), 0);
  EXPECT_EQ(position, 0);
  read = fs.ReadAt(handle, bytes, 4, 8);
  EXPECT_EQ(read, 0);
  EXPECT_EQ(read.bytes(), 2u);  // the end comes first
  EXPECT_EQ(fs.Close(handle), 0);

  handle = OpenOk("F.DAT", 2 | platform::kOpenAppending);
  dir.Write("F.DAT", "0123456789AB");  // another program made it longer
  EXPECT_EQ(fs.Write(handle, "xy", 2), 0);
  EXPECT_EQ(fs.WriteAt(handle, "z", 1, 0), 0);
  EXPECT_EQ(fs.Close(handle), 0);
  EXPECT_EQ(dir.Read("F.DAT"), "0123456789ABxyz");
}

// A local file system keeps every lock, so it refuses none.
TEST_F(PosixFileSystemTest, ALocalFileSystemRefusesNoLocks) {
  dir.Write("F.DAT", std::string(630, 'r'));
  const int handle = OpenOk("F.DAT", 2);
  EXPECT_EQ(fs.LocksRefused(handle), "");
  EXPECT_EQ(fs.LockRange(handle, 0, 315, platform::RangeLock::kExclusive), 0);
  EXPECT_EQ(fs.LocksRefused(handle), "");
  EXPECT_EQ(fs.Close(handle), 0);
}

// A new file is only ever a new one: whatever stands under the name (a
// file, a link to one, a link to nothing) is left as it is. It gets the
// model's read and write permission bits exactly, whatever the umask, and
// none of its others (execute, setuid, setgid, sticky).
TEST_F(PosixFileSystemTest, CreateNewOpensNothingThatExists) {
  dir.Write("MODEL.DAT", "m");
  ASSERT_EQ(chmod((dir.path() + "/MODEL.DAT").c_str(), 07753), 0);
  dir.Write("TARGET", "target");
  dir.Write("taken.new", "taken");
  ASSERT_EQ(symlink("TARGET", "LINK.NEW"), 0);
  ASSERT_EQ(symlink("NOWHERE", "DANGLING.NEW"), 0);
  int model = OpenOk("MODEL.DAT", 0);
  int handle = -1;
  for (const char* name : {"TAKEN.NEW", "LINK.NEW", "DANGLING.NEW"}) {
    EXPECT_EQ(fs.CreateNew(name, model, handle), 80) << name;
  }
  EXPECT_EQ(dir.Read("TARGET"), "target");
  EXPECT_EQ(dir.Read("taken.new"), "taken");
  EXPECT_FALSE(dir.Exists("NOWHERE"));

  const mode_t umask_before = umask(077);
  ASSERT_EQ(fs.CreateNew("Fresh.New", model, handle), 0);
  umask(umask_before);
  EXPECT_EQ(fs.WriteAt(handle, "abc", 3, 0), 0);
  EXPECT_EQ(fs.Close(handle), 0);
  struct stat st {};
  ASSERT_EQ(stat((dir.path() + "/Fresh.New").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0642u);
  EXPECT_EQ(dir.Read("Fresh.New"), "abc");
  EXPECT_EQ(fs.CreateNew("OTHER.NEW", 99, handle), 6);
  EXPECT_EQ(fs.Close(model), 0);
}

// A rename replaces the name that matches without regard to case, and a
// link under it rather than its target; a removal takes a link itself.
TEST_F(PosixFileSystemTest, RenameReplacesAndRemoveTakesTheNameAlone) {
  dir.Write("copy.1", "new copy");
  dir.Write("ovusers.bak", "older copy");
  ASSERT_EQ(fs.Rename("copy.1", "OVUSERS.BAK"), 0);
  EXPECT_EQ(dir.Read("ovusers.bak"), "new copy");
  EXPECT_FALSE(dir.Exists("copy.1"));
  EXPECT_FALSE(dir.Exists("OVUSERS.BAK"));

  dir.Write("TARGET", "target");
  ASSERT_EQ(symlink("TARGET", "LINK.BAK"), 0);
  dir.Write("copy.2", "second copy");
  ASSERT_EQ(fs.Rename("copy.2", "LINK.BAK"), 0);
  EXPECT_EQ(dir.Read("TARGET"), "target");
  EXPECT_EQ(dir.Read("LINK.BAK"), "second copy");

  ASSERT_EQ(symlink("TARGET", "GONE.LNK"), 0);
  EXPECT_EQ(fs.Remove("gone.lnk"), 0);
  EXPECT_EQ(dir.Read("TARGET"), "target");
  EXPECT_EQ(fs.Remove("GONE.LNK"), 2);
  EXPECT_EQ(fs.Rename("MISSING", "LINK.BAK"), 2);

  ASSERT_EQ(mkdir("A.DIR", 0777), 0);
  dir.Write("A.DIR/KEEP", "kept");
  dir.Write("copy.3", "third copy");
  const platform::FileResult renamed = fs.Rename("copy.3", "A.DIR");
  EXPECT_EQ(renamed, 5);
  EXPECT_EQ(renamed.reason(), "Is a directory");
  EXPECT_EQ(dir.Read("A.DIR/KEEP"), "kept");
}

// Whether another process may want the file, as the scan asks before it
// leaves a gap between its lock windows: yes while another descriptor has
// the file open; no when the file is the handle's alone, and for an open
// made and closed between two looks (no one has it open at the look).
TEST_F(PosixFileSystemTest, OthersMayWantAFileTheyOpenOrHaveOpen) {
  dir.Write("USERS.DAT", "records");
  const std::string path = dir.path() + "/USERS.DAT";
  // Where the file system takes no leases the answer is always yes.
  const int probe = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  const bool leases = fcntl(probe, F_SETLEASE, F_WRLCK) == 0;
  const int refusal = errno;
  if (leases) fcntl(probe, F_SETLEASE, F_UNLCK);
  close(probe);
  const int handle = OpenOk("USERS.DAT", 2);
  if (!leases) {
    EXPECT_TRUE(fs.OthersMayWantTheFile(handle));
    GTEST_SKIP() << "no write leases here: " << std::strerror(refusal);
  }
  struct Step {
    const char* what;
    std::function<void()> before;
    bool others;
  };
  int kept = -1;
  const Step steps[] = {
      {"alone", [] {}, false},
      {"another descriptor open for reading", [&] { kept = open(path.c_str(), O_RDONLY | O_CLOEXEC); }, true},
      {"still open", [] {}, true},
      {"closed again", [&] { close(kept); }, false},
      {"opened and closed between two looks", [&] { close(open(path.c_str(), O_RDONLY | O_CLOEXEC)); }, false},
  };
  for (const Step& step : steps) {
    step.before();
    EXPECT_EQ(fs.OthersMayWantTheFile(handle), step.others) << step.what;
  }
  EXPECT_EQ(fs.Close(handle), 0);
  // A handle open only for reading locks shared: only a writer can want a
  // lock that waits for it.
  const int reading = OpenOk("USERS.DAT", 0);
  const Step reader_steps[] = {
      {"alone", [] {}, false},
      {"another reader has it open", [&] { kept = open(path.c_str(), O_RDONLY | O_CLOEXEC); }, false},
      {"a writer opens", [&] { close(kept), kept = open(path.c_str(), O_RDWR | O_CLOEXEC); }, true},
      {"the writer keeps it open", [] {}, true},
      {"the writer is gone", [&] { close(kept); }, false},
  };
  for (const Step& step : reader_steps) {
    step.before();
    EXPECT_EQ(fs.OthersMayWantTheFile(reading), step.others) << step.what;
  }
  EXPECT_EQ(fs.Close(reading), 0);
}

// Another's open while the look holds its lease for a moment breaks the
// lease, which signals the holder: the signal must not end the program.
// A child opens and closes the file as fast as it can while the parent
// looks thousands of times.
TEST_F(PosixFileSystemTest, AnOpenDuringTheLookIsNoHarm) {
  dir.Write("USERS.DAT", "records");
  const std::string path = dir.path() + "/USERS.DAT";
  const int handle = OpenOk("USERS.DAT", 2);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (;;) close(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  }
  int others = 0;
  for (int look = 0; look < 20000; ++look) others += fs.OthersMayWantTheFile(handle) ? 1 : 0;
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_GT(others, 0);
  EXPECT_EQ(fs.Close(handle), 0);
}

}  // namespace
}  // namespace kestran::linux
