// Files that are no whole number of user records: the bytes over the last
// whole record are no user, and the run says so before the scan, then goes
// on as always, leaving them alone. The dry run says the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"

namespace kestran::e2e {
namespace {

struct Shape {
  const char* name;
  std::string bytes;
  std::string line;  // the whole of standard error
  std::string checked;
};

std::string Text(std::size_t size) {
  std::string text;
  while (text.size() < size) text += "a line of a text file\n";
  return text.substr(0, size);
}

std::vector<Shape> Shapes() {
  const std::string three = PlainUserFile({{"ALPHA", 10}, {"BETA", 0}, {"GAMMA", 10}});
  return {
      {"three records and 55 bytes", three + std::string(55, '\x01'),
       "kestran: OVUSERS.DAT: 1000 bytes are 3 records of 315 and 55 bytes over; the bytes over are left alone\n",
       "3 users were checked!"},
      {"a text file of 33 bytes", Text(33),
       "kestran: OVUSERS.DAT: 33 bytes are 0 records of 315 and 33 bytes over; the bytes over are left alone\n",
       "0 users were checked!"},
      {"a text file of 1000 bytes", Text(1000),
       "kestran: OVUSERS.DAT: 1000 bytes are 3 records of 315 and 55 bytes over; the bytes over are left alone\n",
       "3 users were checked!"},
      {"whole records", three, "", "3 users were checked!"},
      {"empty", "", "", "0 users were checked!"},
  };
}

TEST(BytesOver, AreToldOfBeforeTheScanAndLeftAlone) {
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.name);
    WorkDir dir;
    dir.Write("OVUSERS.DAT", shape.bytes);
    const std::size_t whole = shape.bytes.size() / kRecord * kRecord;

    RunResult dry = RunKestran(dir.path(), {"--dry-run", "/S=10", "/N=20"});
    EXPECT_EQ(dry.exit_code, 0);
    EXPECT_EQ(dry.err, shape.line);

    RunResult r = RunKestran(dir.path(), {"/S=10", "/N=20", "/L"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.err, shape.line);
    EXPECT_TRUE(r.OutHas(shape.checked)) << r.out;
    const std::string after = dir.Read("OVUSERS.DAT");
    ASSERT_EQ(after.size(), shape.bytes.size());
    EXPECT_TRUE(after.substr(0, whole) == Changed(shape.bytes.substr(0, whole), 10, 20));
    EXPECT_TRUE(after.substr(whole) == shape.bytes.substr(whole));
  }
}

}  // namespace
}  // namespace kestran::e2e
