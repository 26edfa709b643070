// A user file of more records than a run's 32-bit counters hold (sparse,
// here: 2^31 records and 2^32 + 1) is refused before the scan: a line that
// says why, a non-zero exit code, and nothing changed, in a run and in a
// dry run alike.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"

namespace kestran::e2e {
namespace {

TEST(MoreUsersThanCounted, AreRefusedBeforeTheScan) {
  struct Case {
    std::int64_t records;
    const char* shown;
  };
  const Case cases[] = {{std::int64_t{1} << 31, "2147483648"}, {(std::int64_t{1} << 32) + 1, "4294967297"}};
  for (const Case& c : cases) {
    for (bool dry_run : {false, true}) {
      SCOPED_TRACE(std::string(c.shown) + (dry_run ? " records, a dry run" : " records"));
      WorkDir dir;
      const std::string first = PlainUserFile({{"ADA", 10}});
      dir.Write("OVUSERS.DAT", first);
      if (truncate(dir.PathOf("OVUSERS.DAT").c_str(), c.records * kRecord) != 0) {
        GTEST_SKIP() << "the file system holds no sparse file that large";
      }
      std::vector<std::string> arguments = {"/S=10", "/N=20", "/Q"};
      if (dry_run) arguments.emplace_back("--dry-run");
      RunResult r = RunKestran(dir.path(), arguments, {}, 30);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, std::string("kestran: OVUSERS.DAT: ") + c.shown +
                           " records are more than the 2147483647 users a run can count; nothing was changed\n");
      const int fd = open(dir.PathOf("OVUSERS.DAT").c_str(), O_RDONLY);
      std::string head(kRecord, '\0');
      ASSERT_EQ(pread(fd, head.data(), head.size(), 0), kRecord);
      close(fd);
      EXPECT_TRUE(head == first) << "record 1 is as it was";
    }
  }
}

}  // namespace
}  // namespace kestran::e2e
