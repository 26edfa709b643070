// The scan allocates nothing per record: a run over twice the users makes
// exactly as many allocations, in every mode.
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "driver_fixture.h"

namespace {
// Every allocation of this test program, counted while `counting`.
bool counting = false;
long allocations = 0;

void* Allocate(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace kestran::testing_driver {
namespace {

struct ModeCase {
  const char* name;
  std::vector<std::string> arguments;
};

class Allocations : public DriverTest, public ::testing::WithParamInterface<ModeCase> {
 protected:
  // Allocations of a whole run over `users` users, one in ten a match.
  long RunOver(int users) {
    std::vector<User> all;
    for (int k = 0; k < users; ++k) all.push_back(User{"USER" + std::to_string(k), static_cast<std::int16_t>(k % 10 == 0 ? 10 : 3)});
    WriteUsers(all);
    sys.dir.Write("KESTRAN.LOG", "");
    allocations = 0;
    counting = true;
    int code = Run(GetParam().arguments);
    counting = false;
    EXPECT_EQ(code, 0);
    return allocations;
  }
};

TEST_P(Allocations, DoNotGrowWithTheRecords) {
  RunOver(3000);  // what a first run sets up for good (open-file tables) is not counted
  const long fewer = RunOver(3000);
  const long more = RunOver(6000);
  EXPECT_EQ(more, fewer);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Allocations,
    ::testing::Values(ModeCase{"Quick", {"/S=10", "/N=20", "/Q"}},
                      ModeCase{"QuickWithLog", {"/S=10", "/N=20", "/Q", "/L"}},
                      ModeCase{"FullScreen", {"/S=10", "/N=20"}},
                      ModeCase{"FullScreenWithLog", {"/S=10", "/N=20", "/L"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestran::testing_driver
