#include "utility/oru_child.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utility/oru_child_inner.h"
#include "utility/oru_shell.h"
#include "utility/oru_test_sandbox.h"
#include "utility/oru_test_support.h"

namespace {

struct RunCase {
  const char *name;
  const char *cmd;
  int32_t rc;
  int32_t exit_code;
  const char *output;
};

constexpr RunCase kRunCases[] = {
    {"reply then exit 3", "echo 'result=0;value=ok;'; exit 3", OM_RUN_OK, 3, "result=0;value=ok;\n"},
    {"silence", "exit 0", OM_RUN_OK, 0, ""},
    {"standard error not read", "echo err >&2; echo out", OM_RUN_OK, 0, "out\n"},
    {"killed by signal", "echo before; kill -9 $$", OM_RUN_ABNORMAL, -1, "before\n"},
    {"terminated by signal", "kill -TERM $$", OM_RUN_ABNORMAL, -1, ""},
    {"not executable", "/nonexistent/script.sh", OM_RUN_OK, 127, ""},
    {"garbage bytes", "printf '\\001\\002\\377garbage'", OM_RUN_OK, 0, "\001\002\377garbage"},
};

TEST(OmReadBufByCmd, RunCodesExitCodesAndOutput) {
  for (const RunCase &c : kRunCases) {
    SCOPED_TRACE(c.name);
    char out[256] = {0};
    int32_t ret = 42;
    EXPECT_EQ(OM_ReadBufByCmd(c.cmd, 10, out, sizeof(out), &ret), c.rc);
    EXPECT_EQ(ret, c.exit_code);
    EXPECT_EQ(std::string(out), c.output);
  }
}

TEST(OmReadBufByCmd, NullCommandIsSetupFailure) {
  int32_t ret = 5;
  EXPECT_EQ(OM_ReadBufByCmd(nullptr, 1, nullptr, 0, &ret), OM_RUN_SETUP_FAIL);
}

// A flood far beyond the buffer: the first output_len - 1 bytes are kept, the rest is read and thrown
// away, so the child never blocks on a full pipe and the run ends normally.
TEST(OmReadBufByCmd, FloodKeepsBufferPrefixAndTerminates) {
  char out[2048];
  memset(out, 0, sizeof(out));
  int32_t ret = -5;
  EXPECT_EQ(OM_ReadBufByCmd("head -c 300000 /dev/zero | tr '\\0' x; echo tail", 20, out, sizeof(out), &ret),
            OM_RUN_OK);
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(strlen(out), sizeof(out) - 1);
  EXPECT_EQ(std::string(out), std::string(sizeof(out) - 1, 'x'));
  // Without an output buffer the flood is discarded just the same.
  EXPECT_EQ(OM_ReadBufByCmd("head -c 300000 /dev/zero", 20, nullptr, 0, &ret), OM_RUN_OK);
}

// The hang: the script starts a sleeping grandchild and sleeps itself. At the time-out the whole process
// group goes; with this process as subreaper the grandchild's end is seen here, so the test proves it
// was killed, and that nothing is left to reap.
TEST(OmReadBufByCmd, TimeoutKillsProcessGroupAndLeavesNothing) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  oru_test::SandboxRoot sb(oru_test::kNoParts);
  std::string pidfile = sb.Path("/grandchild.pid");
  std::string cmd = "sleep 60 & echo $! > " + pidfile + "; echo partial; sleep 60";
  char out[256] = {0};
  int32_t ret = 0;
  EXPECT_EQ(OM_ReadBufByCmd(cmd.c_str(), 1, out, sizeof(out), &ret), OM_RUN_TIMEOUT);
  EXPECT_EQ(ret, -1);
  EXPECT_EQ(std::string(out), "partial\n");
  pid_t grandchild = atoi(oru_test::ReadFile(pidfile).c_str());
  ASSERT_GT(grandchild, 0);
  int status = 0;
  pid_t got = 0;
  for (int i = 0; i < 500 && got == 0; ++i) {
    got = waitpid(grandchild, &status, WNOHANG);
    if (got == 0) usleep(10000);
  }
  ASSERT_EQ(got, grandchild);
  EXPECT_TRUE(WIFSIGNALED(status));
  errno = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // The next run sees none of the killed run's output.
  char next[64] = {0};
  EXPECT_EQ(OM_ReadBufByCmd("echo fresh", 5, next, sizeof(next), &ret), OM_RUN_OK);
  EXPECT_EQ(std::string(next), "fresh\n");
}

// A background child that keeps standard output open: without an output buffer the run returns as soon
// as the command itself ends.
TEST(OmReadBufByCmd, BackgroundChildDoesNotHoldDiscardedRun) {
  oru_test::SandboxRoot sb(oru_test::kNoParts);
  std::string pidfile = sb.Path("/bg.pid");
  std::string cmd = "sleep 60 & echo $! > " + pidfile;
  uint64_t start = OM_GetMilliSecond();
  int32_t ret = -5;
  EXPECT_EQ(OM_ReadBufByCmd(cmd.c_str(), 30, nullptr, 0, &ret), OM_RUN_OK);
  EXPECT_LT(OM_GetMilliSecond() - start, 20000U);
  pid_t bg = atoi(oru_test::ReadFile(pidfile).c_str());
  if (bg > 0) kill(bg, SIGKILL);
}

int CountOpenFds() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  while (d != nullptr && readdir(d) != nullptr) ++n;
  if (d != nullptr) closedir(d);
  return n;
}

TEST(OmReadBufByCmd, NoDescriptorLeaksIntoChildOrParent) {
  int fd = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dup2(fd, 200), 200);
  close(fd);
  int before = CountOpenFds();
  char out[512] = {0};
  EXPECT_EQ(OM_ReadBufByCmd("ls /proc/$$/fd", 5, out, sizeof(out), nullptr), OM_RUN_OK);
  EXPECT_EQ(std::string(out).find("200"), std::string::npos) << out;
  EXPECT_EQ(OM_ReadBufByCmd("sleep 5", 1, nullptr, 0, nullptr), OM_RUN_TIMEOUT);
  EXPECT_EQ(CountOpenFds(), before);
  close(200);
}

// A program given no input reads /dev/null, whatever the agent's own standard input is: before the
// daemon detaches that is its caller's (a terminal, a pipe), or nothing.
TEST(OmReadBufByCmd, AProgramWithoutInputReadsDevNull) {
  const int saved = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  ASSERT_GE(saved, 0);
  struct Row {
    const char *name;
    bool pipe;  // the agent's standard input a pipe with a line in it; else closed
  };
  for (const Row &row : {Row{"the agent's input a pipe with a line", true}, Row{"the agent's input closed", false}}) {
    SCOPED_TRACE(row.name);
    close(STDIN_FILENO);
    if (row.pipe) {
      int ends[2];
      ASSERT_EQ(0, pipe(ends));
      ASSERT_EQ(STDIN_FILENO, ends[0]);
      ASSERT_EQ(5, write(ends[1], "line\n", 5));
      close(ends[1]);
    }
    char out[256] = {0};
    EXPECT_EQ(OM_ReadBufByCmd("readlink /proc/self/fd/0; cat", 5, out, sizeof(out), nullptr), OM_RUN_OK);
    EXPECT_EQ("/dev/null\n", std::string(out));
  }
  ASSERT_EQ(STDIN_FILENO, dup2(saved, STDIN_FILENO));
  close(saved);
}

TEST(OmExecFullDuplex, InputArrivesWithLineFeedAndNul) {
  char out[128] = {0};
  OM_EXEC_PARAMS_S p{};
  p.cmd = "head -c 5 | od -An -tx1";
  p.input = "abc";
  p.output = out;
  p.outSize = sizeof(out);
  p.timeout = 5;
  p.scriptRet = -7;
  EXPECT_EQ(OM_ExecFullDuplex(&p), OM_RUN_OK);
  EXPECT_GT(p.childPid, 0);
  EXPECT_EQ(p.scriptRet, 0);
  EXPECT_EQ(std::string(out), " 61 62 63 0a 00\n");
}

TEST(OmExecFullDuplex, ArgvRunsWithoutShell) {
  char out[128] = {0};
  char a0[] = "printf";
  char a1[] = "[%s]";
  char a2[] = "a b;$(id)";
  char *argv[] = {a0, a1, a2, nullptr};
  OM_EXEC_PARAMS_S p{};
  p.cmd = "/usr/bin/printf";
  p.argv = argv;
  p.output = out;
  p.outSize = sizeof(out);
  p.timeout = 5;
  EXPECT_EQ(OM_ExecFullDuplex(&p), OM_RUN_OK);
  EXPECT_EQ(std::string(out), "[a b;$(id)]");
}

// A child that never reads its input and has ended: writing a large input must neither block nor
// raise SIGPIPE in the agent.
TEST(OmExecFullDuplex, UnreadInputNeitherBlocksNorKills) {
  std::string big(300000, 'k');
  OM_EXEC_PARAMS_S p{};
  p.cmd = "exec 0<&-; echo done";
  p.input = big.c_str();
  char out[64] = {0};
  p.output = out;
  p.outSize = sizeof(out);
  p.timeout = 5;
  EXPECT_EQ(OM_ExecFullDuplex(&p), OM_RUN_OK);
  EXPECT_EQ(std::string(out), "done\n");
}

TEST(OmExecFullDuplex, ReaderToEndOfFileTimesOut) {
  OM_EXEC_PARAMS_S p{};
  p.cmd = "cat >/dev/null";
  p.input = "x";
  p.timeout = 1;
  p.scriptRet = 9;
  EXPECT_EQ(OM_ExecFullDuplex(&p), OM_RUN_TIMEOUT);
  EXPECT_EQ(p.scriptRet, 9);
}

struct LibPathCase {
  const char *name;
  const char *root;    // NORVANE_ROOT (null: unset, a node); its "R" stands for a temp root
  const char *before;  // null: unset
  const char *after;   // "R" as in root
  int ret;
  const char *left_out = "";  // what om_ldlibrarypath_left_out names then, "R" as in root
};

// The programs the agent runs find the product's libraries in its root's folder in a sandbox, the
// system's where they are; a value set before is kept behind the system's folder, whatever the root.
TEST(OmSetLdLibraryPath, Table) {
  static const std::string kLong(501, 'a');
  static const std::string kDeep = "R/" + kLong;
  const LibPathCase cases[] = {
      {"unset", nullptr, nullptr, "/usr/lib64:/opt/kelvane/agent/lib", 0},
      {"already in front", nullptr, "/usr/lib64:/x", "/usr/lib64:/x", 0},
      {"other value", nullptr, "/a:/b", "/usr/lib64:/a:/b", 0},
      {"too long", nullptr, kLong.c_str(), kLong.c_str(), 1},
      {"unset, in a sandbox", "R", nullptr, "/usr/lib64:R/opt/kelvane/agent/lib", 0},
      {"other value, in a sandbox", "R", "/a", "/usr/lib64:/a", 0},
      {"unset, in a sandbox whose name holds a colon", "R/a:b", nullptr, "/usr/lib64", 0, "R/a:b/opt/kelvane/agent/lib"},
      {"unset, in a sandbox too deep for the value", kDeep.c_str(), nullptr, nullptr, 1},
  };
  nrv_test::TempRoot temp;  // NORVANE_ROOT unset again at its end
  auto with_root = [&temp](const char *text) {
    std::string out = text;
    if (const size_t at = out.find('R'); at != std::string::npos) out.replace(at, 1, temp.path());
    return out;
  };
  for (const LibPathCase &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.root == nullptr) unsetenv("NORVANE_ROOT");
    else setenv("NORVANE_ROOT", with_root(c.root).c_str(), 1);
    if (c.before == nullptr) unsetenv("LD_LIBRARY_PATH");
    else setenv("LD_LIBRARY_PATH", c.before, 1);
    EXPECT_EQ(om_set_ldlibrarypath(), c.ret);
    EXPECT_EQ(with_root(c.left_out), om_ldlibrarypath_left_out());
    const char *v = getenv("LD_LIBRARY_PATH");
    if (c.after == nullptr) {
      EXPECT_EQ(v, nullptr);
      continue;
    }
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(with_root(c.after), v);
  }
  unsetenv("LD_LIBRARY_PATH");
}

TEST(OmWaitReadableWithSelect, ReadyNotReadyAndOutOfRange) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_EQ(OM_WaitReadableWithSelect(p[0]), 0);
  ASSERT_EQ(write(p[1], "x", 1), 1);
  EXPECT_EQ(OM_WaitReadableWithSelect(p[0]), 1);
  EXPECT_EQ(OM_WaitReadableWithSelect(5000), 1);
  close(p[0]);
  close(p[1]);
}

struct SplitCase {
  const char *line;
  std::vector<std::string> words;  // empty: the line needs the shell
};

TEST(OmSplitPlainLine, ScriptLinesAndLinesThatNeedTheShell) {
  const SplitCase cases[] = {
      {"/a/b.sh x 'y z' \"w\"", {"/a/b.sh", "x", "y z", "w"}},
      {"/a.sh 'it'\"'\"'s' ''", {"/a.sh", "it's", ""}},
      {"  /a.sh  x\t y ", {"/a.sh", "x", "y"}},
      {"/a.sh a=b,c:d@e%f^g+h-i.j", {"/a.sh", "a=b,c:d@e%f^g+h-i.j"}},
      {"/a.sh '$(id);`x`|*'", {"/a.sh", "$(id);`x`|*"}},
      {"sudo -u opsuser /a.sh k", {"sudo", "-u", "opsuser", "/a.sh", "k"}},
      {"a.sh x", {}},
      {"'/a.sh' x", {}},
      {"X=1 /a.sh", {}},
      {"/a.sh x > f", {}},
      {"/a.sh x; /b.sh", {}},
      {"/a.sh x | cat", {}},
      {"/a.sh $X", {}},
      {"/a.sh \"$X\"", {}},
      {"/a.sh \"`id`\"", {}},
      {"/a.sh *", {}},
      {"/a.sh ~", {}},
      {"/a.sh {a,b}", {}},
      {"/a.sh #c", {}},
      {"/a.sh a\\ b", {}},
      {"/a.sh x &", {}},
      {"/a.sh 'open", {}},
      {"/a.sh x\ny", {}},
      {"", {}},
      {"   ", {}},
  };
  for (const SplitCase &c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> words{"stale"};
    EXPECT_EQ(OmSplitPlainLine(c.line, &words), !c.words.empty());
    EXPECT_EQ(words, c.words);
  }
}

struct RoadCase {
  const char *name;
  std::string line;  // after the sandbox root
  uint32_t timeout;
  int32_t rc;
  int32_t exit_code;
  const char *output;
};

// Scripts run directly when their line allows it, through bash otherwise or when they can't be
// executed directly. "$_" tells the two apart: bash sets it to the script's path for the script, a
// direct run passes ours on.
TEST(OmReadBufByCmd, ScriptRoadAndBashFallback) {
  oru_test::SandboxRoot sb(oru_test::kNoParts);
  oru_test::WriteFile(sb.Path("/ok.sh"), "#!/bin/sh\necho \"${_##*/}|$#|$1|$2\"\n", 0755);
  oru_test::WriteFile(sb.Path("/nosheb.sh"), "echo \"$#|$1\"\n", 0755);
  oru_test::WriteFile(sb.Path("/noexec.sh"), "#!/bin/sh\necho ran\n", 0644);
  oru_test::WriteFile(sb.Path("/slow.sh"), "#!/bin/sh\necho started\nsleep 60\n", 0755);
  const char *underscore = getenv("_");
  const std::string old_underscore = underscore != nullptr ? underscore : "";
  setenv("_", "direct", 1);
  setenv("NRV_ROAD_WORD", "x y", 1);
  const std::string r = sb.root();
  const RoadCase cases[] = {
      {"plain and quoted words run directly", r + "/ok.sh a 'b c'", 10, OM_RUN_OK, 0, "direct|2|a|b c\n"},
      {"a word marked secret is refused: nothing runs", r + "/ok.sh \x0e'p w'\x0f", 10, OM_RUN_SETUP_FAIL, -1, ""},
      {"a pipe keeps the shell", r + "/ok.sh a | cat", 10, OM_RUN_OK, 0, "ok.sh|1|a|\n"},
      {"a variable keeps the shell", r + "/ok.sh \"$NRV_ROAD_WORD\"", 10, OM_RUN_OK, 0, "ok.sh|1|x y|\n"},
      {"no interpreter line: bash runs it", r + "/nosheb.sh a", 10, OM_RUN_OK, 0, "1|a\n"},
      {"no exec bit: bash reports it", r + "/noexec.sh a", 10, OM_RUN_OK, 126, ""},
      {"missing script: bash reports it", r + "/nope.sh", 10, OM_RUN_OK, 127, ""},
      // 1 s time-out and the 1 s grace of the kill: about 2 s.
      {"a direct run times out and is killed", r + "/slow.sh", 1, OM_RUN_TIMEOUT, -1, "started\n"},
  };
  for (const RoadCase &c : cases) {
    SCOPED_TRACE(c.name);
    char out[256] = {0};
    int32_t ret = 42;
    EXPECT_EQ(OM_ReadBufByCmd(c.line.c_str(), c.timeout, out, sizeof(out), &ret), c.rc);
    EXPECT_EQ(ret, c.exit_code);
    EXPECT_EQ(std::string(out), c.output);
  }
  unsetenv("NRV_ROAD_WORD");
  if (underscore != nullptr) setenv("_", old_underscore.c_str(), 1);
  else unsetenv("_");
}

}  // namespace
