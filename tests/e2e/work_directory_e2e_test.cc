// -C DIR and --directory=DIR: the run works in DIR as if started there. The
// user file, the change log (a /LOG= name without a directory too), the
// backup and a switch file are all found there; a DIR that is not there is
// refused on the usage screen before anything is opened.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e_users.h"
#include "run_kestran.h"

namespace kestran::e2e {
namespace {

struct Form {
  const char* name;
  std::vector<std::string> (*words)(const std::string& board_dir);
};

const Form kForms[] = {
    {"-C relative", [](const std::string&) { return std::vector<std::string>{"-C", "board"}; }},
    {"-C absolute", [](const std::string& dir) { return std::vector<std::string>{"-C", dir}; }},
    {"--directory=", [](const std::string& dir) { return std::vector<std::string>{"--directory=" + dir}; }},
    {"--directory relative", [](const std::string&) { return std::vector<std::string>{"--directory", "board"}; }},
};

TEST(WorkDirectory, EverythingIsFoundThereAsIfStartedThere) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    WorkDir top;
    ASSERT_EQ(mkdir(top.PathOf("board").c_str(), 0755), 0);
    const std::string board = top.PathOf("board");
    const std::string users = PlainUserFile({{"ALPHA", 10}, {"BETA", 20}, {"GAMMA", 10}});
    WriteWholeFile(board + "/ovusers.dat", users);
    // A switch file there names the log, by a name without a directory.
    WriteWholeFile(board + "/ARGS.TXT", "/LOG=RUN.LOG\n");
    std::vector<std::string> arguments = form.words(board);
    for (const char* word : {"--backup", "/S=10", "/N=20", "/CmdLine=ARGS.TXT"}) arguments.emplace_back(word);

    RunResult r = RunKestran(top.path(), arguments);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.OutHas("3 users were checked!")) << r.out;
    EXPECT_TRUE(ReadWholeFile(board + "/ovusers.dat") == Changed(users, 10, 20));
    EXPECT_TRUE(ReadWholeFile(board + "/ovusers.bak") == users);
    EXPECT_NE(ReadWholeFile(board + "/RUN.LOG").find("GAMMA was upgraded from 10 to 20."), std::string::npos);
    // Nothing where it was started.
    EXPECT_FALSE(top.Exists("RUN.LOG"));
    EXPECT_FALSE(top.Exists("KESTRAN.LOG"));
    EXPECT_FALSE(top.Exists("ovusers.bak"));
  }
}

// A directory that cannot be worked in ends the run before anything is
// opened: the usage screen, exit code 1, and a line naming it. The user file
// where the program was started is not touched.
TEST(WorkDirectory, ADirectoryThatIsNotThereIsRefused) {
  WorkDir top;
  const std::string users = PlainUserFile({{"ALPHA", 10}});
  top.Write("OVUSERS.DAT", users);
  struct Case {
    std::vector<std::string> words;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"-C", "nowhere"}, "kestran: -C nowhere: cannot work there: No such file or directory\n"},
      {{"--directory=OVUSERS.DAT"}, "kestran: --directory OVUSERS.DAT: cannot work there: Not a directory\n"},
      {{"/S=10", "/N=20", "-C"}, "kestran: -C: no directory given\n"},
      {{"--directory="}, "kestran: --directory: no directory given\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.words;
    arguments.insert(arguments.begin(), {"/S=10", "/N=20", "/L"});
    RunResult r = RunKestran(top.path(), arguments);
    EXPECT_EQ(r.exit_code, 1) << c.words[0];
    EXPECT_EQ(r.err, c.line);
    EXPECT_TRUE(r.OutHas("USAGE:  KESTRAN /S=10 /N=20")) << r.out;
    EXPECT_TRUE(top.Read("OVUSERS.DAT") == users);
    EXPECT_FALSE(top.Exists("KESTRAN.LOG"));
  }
}

}  // namespace
}  // namespace kestran::e2e
