// The diagnosis shell's socket: a line runs and its print comes back to an allowed peer; the peer
// check over the allowed-uid table; the socket file's mode.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dbg.h"
#include "dbg_client/dbg_client.h"

namespace {

void echo_words(int32_t argc, char **argv) {
  for (int32_t i = 1; i < argc; ++i) DBG_Print("%s%s", i > 1 ? "," : "", argv[i]);
  DBG_PrintBuf("\n");
}

class DbgSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = NrvMakeTempDir("dbg_shell_");
    ASSERT_NE("", dir_);
    path_ = dir_ + "/diag.sock";
    ASSERT_EQ(0, DBG_DiagnoseAgentInit(41, "shelltest"));
    DBG_CMD_S cmd{};
    strcpy(cmd.szCommand, "echowords");
    cmd.fnCmdDo = echo_words;
    ASSERT_EQ(0, DBG_RegCmd(&cmd));
    ASSERT_EQ(0, DBG_ShellStart(path_.c_str()));
  }
  void TearDown() override {
    DBG_ShellStop();
    DBG_ShellSetAllowedUids(nullptr, 0);
    (void)DBG_UnRegCmd("echowords");
    (void)DBG_DiagnoseAgentDestroy(41);
    rmdir(dir_.c_str());
  }
  std::string dir_, path_;
};

TEST_F(DbgSocket, AnAllowedPeersLineRunsAndItsPrintComesBack) {
  struct stat st{};
  ASSERT_EQ(0, stat(path_.c_str(), &st));
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ("a,b,c\n", nrv_test::DbgShellLine(path_, "echowords a b c"));
  EXPECT_EQ(-1, DBG_ShellStart(path_.c_str()));  // one shell per process
}

// Whoever runs the test, its own uid decides: in the table it is served, out of it refused.
TEST_F(DbgSocket, ThePeerCheckFollowsTheAllowedUidTable) {
  const uint32_t me = static_cast<uint32_t>(geteuid());
  struct Case {
    const char *name;
    bool set;
    std::vector<uint32_t> uids;
    std::string out;
  };
  const Case cases[] = {
      {"default: own uid and root", false, {}, "x\n"},
      {"own uid listed", true, {me + 1, me}, "x\n"},
      {"own uid not listed", true, {me + 1}, "permission denied\n"},
      {"an empty table", true, {}, "permission denied\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.set) {
      DBG_ShellSetAllowedUids(c.uids.empty() ? &me /* not read */ : c.uids.data(), c.uids.size());
    } else {
      DBG_ShellSetAllowedUids(nullptr, 0);
    }
    EXPECT_EQ(c.out, nrv_test::DbgShellLine(path_, "echowords x"));
  }
}

TEST_F(DbgSocket, UnknownOrOverlongLinesAnswerWithoutRunning) {
  EXPECT_FALSE(nrv_test::DbgShellLine(path_, "nosuchword").empty());  // the shell's own answer
  EXPECT_EQ("bad command line\n", nrv_test::DbgShellLine(path_, std::string(2000, 'w')));
  EXPECT_EQ("y\n", nrv_test::DbgShellLine(path_, "echowords y"));
}

// A program sets the path early; the first agent announced starts the shell there.
TEST_F(DbgSocket, AnAnnouncedAgentStartsTheShellAtTheSetPath) {
  DBG_ShellStop();
  EXPECT_EQ("", nrv_test::DbgShellLine(path_, "echowords z"));
  DBG_ShellSetPath(path_.c_str());
  ASSERT_EQ(0, DBG_DiagnoseAgentInit(42, "shelltest2"));
  EXPECT_EQ("z\n", nrv_test::DbgShellLine(path_, "echowords z"));
  DBG_ShellSetPath(nullptr);
  (void)DBG_DiagnoseAgentDestroy(42);
}

// An exit() while the shell serves ends the process with its status (it used to destroy the joinable
// acceptor thread: std::terminate, SIGABRT).
using DbgSocketDeathTest = DbgSocket;

TEST_F(DbgSocketDeathTest, AnExitWhileTheShellServesEndsWithItsStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(3), ::testing::ExitedWithCode(3), "");
}

}  // namespace
