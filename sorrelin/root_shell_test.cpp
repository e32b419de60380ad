#include "root_shell.h"

#include <signal.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "test_support.h"

namespace {

using namespace sorrelin_test;

class ShellTest : public SorrelinTest {
 protected:
  std::string Script(const std::string &name, const std::string &body) {
    std::string p = root_.Path("/scripts/" + name);
    WriteScript(p, body);
    return p;
  }
};

struct AnswerCase {
  const char *name;
  const char *body;
  int ret;
  int scriptRet;
  const char *value;
  const char *logLine;
};

constexpr AnswerCase kAnswerCases[] = {
    {"value 2", "printf 'result=0;value=2\\n'\n", 0, 0, "2\n", nullptr},
    {"result 3 exit 0", "printf 'result=3;value=x;'\n", 3, 3, "x", "run shell command failed: 3"},
    {"result 3 exit 1", "printf 'result=3;value=x;'\nexit 1\n", -1, 1, "", "return(0,1)"},
    {"silence", "exit 0\n", -1, 0, "", "sacnf shell resp failed"},
    {"value cut at buffer", "printf 'result=0;value=abcdefghij;'\n", 0, 0, "abcdefg", nullptr},
    // Taken as an int the result would wrap to 0, success.
    {"result beyond an int", "printf 'result=4294967296;value=x;'\n", -1, -1, "x", "run shell command failed: -1"},
    {"negative result beyond an int", "printf 'result=-4294967296;value=x;'\n", -1, -1, "x", nullptr},
    {"killed by a signal", "kill -9 $$\n", -1, -1, "", "The child was killed by signal 9."},
};

TEST_F(ShellTest, AnswerTable) {
  for (const AnswerCase &c : kAnswerCases) {
    SCOPED_TRACE(c.name);
    std::string cmd = Script("s.sh", c.body);
    char value[8] = {0};
    int scriptRet = -7;
    EXPECT_EQ(c.ret, RootShellOperateFixedCmd(&scriptRet, value, sizeof(value), 2, cmd.c_str()));
    EXPECT_EQ(c.scriptRet, scriptRet);
    EXPECT_STREQ(c.value, value);
    if (c.logLine != nullptr) {
      EXPECT_TRUE(RunLogHas(c.logLine)) << RunLog();
    }
  }
}

TEST_F(ShellTest, ForbiddenCharactersAreRefusedBeforeAnythingRuns) {
  struct Case {
    const char *tail;
    const char *hex;
  };
  constexpr Case kCases[] = {{" > x", "0x3e"},  {" \r", "0x0d"},   {" | x", "0x7c"}, {" ; x", "0x3b"},
                             {" & x", "0x26"},  {" $x", "0x24"},   {" < x", "0x3c"}, {" `x`", "0x60"},
                             {" \\x", "0x5c"}, {" !x", "0x21"},    {" \n", "0x0a"},  {" \r>", "0x3e"}};
  std::string marker = root_.Path("/ran");
  std::string cmd = Script("m.sh", "touch " + marker + "\nprintf 'result=0;value=1;'\n");
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.hex);
    char value[16];
    int scriptRet = -7;
    std::string full = cmd + c.tail;
    EXPECT_EQ(-1, RootShellOperateFixedCmd(&scriptRet, value, sizeof(value), 2, full.c_str()));
    EXPECT_EQ(-7, scriptRet);
    EXPECT_TRUE(RunLogHas(std::string("contains injection char ") + c.hex)) << RunLog();
    EXPECT_FALSE(FileExists(marker));
  }
  EXPECT_EQ(0, RootCheckShellCmdForSafe(""));
  EXPECT_EQ(0, RootCheckShellCmdForSafe(nullptr));
}

TEST_F(ShellTest, OverrunKillsTheWholeGroupAndLeavesNoZombie) {
  std::string pidFile = root_.Path("/grandchild");
  std::string cmd = Script("slow.sh", "sleep 60 &\necho $! > " + pidFile + "\nsleep 60\n");
  char value[16];
  int scriptRet = 5;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, RootShellOperateFixedCmd(&scriptRet, value, sizeof(value), 1, cmd.c_str()));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(-1, scriptRet);
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_TRUE(RunLogHas("return(129,-1).")) << RunLog();
  EXPECT_TRUE(RunLogHas("executes timeout(settime:1000 ms")) << RunLog();
  // The shell was reaped by the runner (no zombie child is left to this process).
  EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
  // Its background child went with the group.
  pid_t grandchild = atoi(ReadFile(pidFile).c_str());
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(WaitFor([&] {
    std::string stat = ReadFile("/proc/" + std::to_string(grandchild) + "/stat");
    size_t p = stat.rfind(')');
    return stat.empty() || (p != std::string::npos && stat.size() > p + 2 && stat[p + 2] == 'Z');
  }));
}

TEST_F(ShellTest, FloodOfOutputNeverBlocks) {
  // 100 kB before the answer line: the pipe is read and the excess dropped, the answer is not found.
  std::string cmd = Script("flood.sh", "head -c 102400 /dev/zero | tr '\\0' 'x'\nprintf 'result=0;value=1;'\n");
  char value[16];
  int scriptRet = -7;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, RootShellOperateFixedCmd(&scriptRet, value, sizeof(value), 2, cmd.c_str()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(0, scriptRet);
  EXPECT_TRUE(RunLogHas("sacnf shell resp failed: 0")) << RunLog();
}

TEST_F(ShellTest, ChildKeepsOnlyStandardStreamsAndThePipe) {
  std::string out = root_.Path("/fds");
  std::string cmd = Script("fds.sh", "ls /proc/$$/fd > " + out + "\nprintf 'result=0;value=1;'\n");
  int leaked = open("/dev/null", O_RDONLY);  // not close-on-exec: must still not reach the script
  ASSERT_GE(leaked, 3);
  char value[16];
  int scriptRet = -7;
  EXPECT_EQ(0, RootShellOperateFixedCmd(&scriptRet, value, sizeof(value), 2, cmd.c_str()));
  close(leaked);
  std::string fds = ReadFile(out);
  // A whole line: fd 5 must not be taken for the tail of bash's own 255.
  EXPECT_EQ(std::string::npos, ("\n" + fds).find("\n" + std::to_string(leaked) + "\n")) << fds;
}

TEST_F(ShellTest, FormattedCommand) {
  std::string dir = root_.Path("/scripts/");
  Script("args.sh", "printf 'result=0;value=%s-%s;' \"$1\" \"$2\"\n");
  char value[32] = {0};
  int scriptRet = -7;
  EXPECT_EQ(0, RootShellOperateCmdArgList(&scriptRet, value, sizeof(value), 2, "%s%s %s %d", dir.c_str(), "args.sh",
                                          "a", 7));
  EXPECT_STREQ("a-7", value);
  EXPECT_EQ(-1, RootShellOperateCmdArgList(&scriptRet, value, sizeof(value), 2, "%s", ""));
  EXPECT_TRUE(RunLogHas("Constract command failed")) << RunLog();
  EXPECT_EQ(-1, RootShellOperateCmdArgList(&scriptRet, value, sizeof(value), 2, "%s%s 1", dir.c_str(), "missing.sh"));
  EXPECT_TRUE(RunLogHas("Scanf the response failed: -1")) << RunLog();
}

TEST_F(ShellTest, WaitTableBacksOff) {
  EXPECT_EQ(0u, g_WaitChildIntervalMsTbl[4]);
  EXPECT_EQ(1u, g_WaitChildIntervalMsTbl[5]);
  EXPECT_EQ(100u, g_WaitChildIntervalMsTbl[12]);
  // A short script is collected (how soon is the table's business, pinned above; no timed check here).
  std::string cmd = Script("quick.sh", "printf 'result=0;value=q;'\n");
  char value[8];
  int scriptRet = -1;
  EXPECT_EQ(0, RootShellOperateFixedCmd(&scriptRet, value, sizeof(value), 2, cmd.c_str()));
  EXPECT_STREQ("q", value);
}

TEST_F(ShellTest, InvalidInput) {
  char value[8];
  int scriptRet = -7;
  EXPECT_EQ(-1, RootShellOperateFixedCmd(&scriptRet, value, sizeof(value), 2, ""));
  EXPECT_EQ(-1, RootShellOperateFixedCmd(&scriptRet, nullptr, 8, 2, "true"));
  EXPECT_EQ(-1, RootShellOperateFixedCmd(&scriptRet, value, 0, 2, "true"));
  EXPECT_EQ(-7, scriptRet);
  EXPECT_TRUE(RunLogHas("invalid input param"));
  int code = 0;
  EXPECT_EQ(-1, Root_ReadBufByCmd(nullptr, 1, value, sizeof(value), &code));
}

}  // namespace
