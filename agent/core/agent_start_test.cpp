#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/agent_intake.h"
#include "core/agent_node.h"
#include "core/agent_start.h"
#include "core/agent_threads.h"
#include "root_limits.h"
#include "start_fds.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_support.h"

namespace {

int g_calls[4];
int step_ok_0() { return ++g_calls[0], 0; }
int step_ok_2() { return ++g_calls[2], 0; }
int step_fail_3() { return ++g_calls[3], 7; }

TEST(StartSteps, EmptyRowsAreLoggedAsSkippedAndTheFirstFailureStopsTheTable) {
  nrv_test::TempRoot root;
  nrv_test::RunLog log(root);
  ASSERT_TRUE(log.ok());
  const UVO_MODULE_FUNC_S rows[] = {
      {step_ok_0, nullptr, "First"},
      {nullptr, nullptr, "Empty"},
      {step_ok_2, nullptr, "Third"},
      {step_fail_3, nullptr, "Fourth"},
      {step_ok_0, nullptr, "NeverRun"},
  };
  std::fill(std::begin(g_calls), std::end(g_calls), 0);
  EXPECT_EQ(1, run_uvo_step_table(rows, std::size(rows), "module"));
  EXPECT_EQ(1, g_calls[0]);  // the row after the failure did not run
  EXPECT_EQ(1, g_calls[2]);
  EXPECT_EQ(1, g_calls[3]);

  std::string text = log.Text();
  EXPECT_NE(std::string::npos, text.find("UVO_INIT: Init uvo module step (0:First) successed(time:"));
  EXPECT_NE(std::string::npos, text.find("UVO_INIT: Init uvo module step (1:Empty) skipped, nothing to run."));
  EXPECT_NE(std::string::npos, text.find("UVO_INIT: Init uvo module step (3:Fourth) failed."));
  EXPECT_EQ(std::string::npos, text.find("NeverRun"));
  // One info line per step, its result; the start line is at the debug level only.
  for (const char *step : {"(0:First)", "(2:Third)", "(3:Fourth)"}) {
    SCOPED_TRACE(step);
    size_t info = 0, debug_start = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(step) == std::string::npos) continue;
      if (line.find("[INFO]") != std::string::npos || line.find("[ERROR]") != std::string::npos) ++info;
      if (line.find("[DEBUG]") != std::string::npos && line.find(" start.") != std::string::npos) ++debug_start;
    }
    EXPECT_EQ(1u, info) << text;
    EXPECT_EQ(1u, debug_start) << text;
  }
}

// An empty start row is logged as having nothing to start and counts for nothing; a failing
// start stops the rest.
TEST(ThreadStarts, UnbuiltStartsAreLoggedAndAFailureStops) {
  nrv_test::TempRoot root;
  nrv_test::RunLog log(root);
  ASSERT_TRUE(log.ok());
  const agent_thread_start_t starts[] = {
      {step_ok_0, "first_start"},
      {nullptr, "unbuilt_start"},
      {step_fail_3, "failing_start"},
      {step_ok_2, "never_start"},
  };
  std::fill(std::begin(g_calls), std::end(g_calls), 0);
  EXPECT_EQ(1, run_thread_starts(starts, std::size(starts)));
  EXPECT_EQ(1, g_calls[0]);
  EXPECT_EQ(1, g_calls[3]);
  EXPECT_EQ(0, g_calls[2]);
  std::string text = log.Text();
  EXPECT_NE(std::string::npos, text.find("UVO_INIT: unbuilt_start has nothing to start."));
  EXPECT_EQ(std::string::npos, text.find("first_start has nothing to start"));

  const agent_thread_start_t only_unbuilt[] = {{nullptr, "a"}, {nullptr, "b"}};
  std::fill(std::begin(g_calls), std::end(g_calls), 0);
  EXPECT_EQ(0, run_thread_starts(only_unbuilt, std::size(only_unbuilt)));
}

// The launcher's end of the verdict link, and whether anything had reached it when the daemon began
// to close its logs.
int g_launcher_end = -1;
bool g_verdict_before_logs_closed = false;
void NoteVerdictAtExit() {
  pollfd p = {g_launcher_end, POLLIN, 0};
  g_verdict_before_logs_closed = poll(&p, 1, 0) == 1;
}

// A refused start in the daemon: the launcher gets the refusal only once the logs are closed, so that
// whoever reads them after the launcher's status finds the start's last lines. A later "started" changes
// nothing; a daemon that said no refusal closes the link bare (the launcher then names how it ended).
TEST(StartVerdict, TheLauncherHearsOfARefusalOnceTheLogsAreClosed) {
  struct Case {
    const char *name;
    const char *refusal;  // said by the failed step; null: nothing said
    const char *heard;    // what the launcher reads
  };
  const Case cases[] = {
      {"refusal", "norvane_agent: not started: a step failed.\n", "Rnorvane_agent: not started: a step failed.\n"},
      {"nothing said", nullptr, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    nrv_test::TempRoot root;
    nrv_test::RunLog log(root);
    ASSERT_TRUE(log.ok());
    int link[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link));
    g_launcher_end = link[0];
    g_verdict_before_logs_closed = false;
    g_agent_exit_first = NoteVerdictAtExit;
    agent_start_TEST_set_verdict_fd(link[1]);
    ORU_LOG(ORU_LOG_ERROR, "the step's cause");
    if (c.refusal != nullptr) {
      agent_start_say("%s", c.refusal);
      agent_start_done();
    }
    agent_start_refused();
    g_agent_exit_first = nullptr;
    EXPECT_FALSE(g_verdict_before_logs_closed);
    std::string heard;
    char buf[256];
    for (ssize_t n; (n = read(link[0], buf, sizeof buf)) > 0;) heard.append(buf, static_cast<size_t>(n));
    close(link[0]);
    EXPECT_EQ(c.heard, heard);
    EXPECT_NE(std::string::npos, root.Read("/var/log/oam/uvo/run/norvane_agent.log").find("the step's cause"));
  }
}

// A start that went through: when the launcher hears of it, the start's lines are in the run log file, not
// still in its buffer, so that whoever reads the log once the launcher has returned finds them (the
// daemon's "Gone daemon,pid=N", by which scripts/run-sandbox knows the daemon it started, among them).
TEST(StartVerdict, TheLauncherHearsOfAStartOnceItsLinesAreInTheRunLog) {
  nrv_test::TempRoot root;
  nrv_test::RunLog log(root);
  ASSERT_TRUE(log.ok());
  int link[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link));
  agent_start_TEST_set_verdict_fd(link[1]);
  ORU_LOG(ORU_LOG_INFO, "Gone daemon,pid=%d", 4242);
  agent_start_done();
  char heard = 0;
  ASSERT_EQ(1, read(link[0], &heard, 1));
  close(link[0]);
  EXPECT_EQ('S', heard);
  EXPECT_NE(std::string::npos, root.Read("/var/log/oam/uvo/run/norvane_agent.log").find("Gone daemon,pid=4242"));
}

// The program's folder, by a link standing for /proc/self/exe: up to kNrvBinDirMaxLen bytes it is
// taken (the channel file's name then fills the configuration client's buffer exactly); one byte more
// is refused in one line naming the folder, its length and the limit, quoted where it could not stand
// in the line as it is.
TEST(ProgramFolder, ALongerOneThanTheChannelFileNameHoldsIsRefused) {
  nrv_test::TempRoot root;
  const std::string exe = root.path() + "/exe";
  const std::string fits = "/" + std::string(kNrvBinDirMaxLen - 1, 'b');
  const std::string over = fits + "c";
  const struct {
    std::string dir;
    std::string says;
  } cases[] = {
      {fits, ""},
      {"/opt/kelvane/agent/bin", ""},
      {over, "norvane_agent: not started: its program's folder " + over + " is " + std::to_string(kNrvBinDirMaxLen + 1) +
                 " bytes long, over the " + std::to_string(kNrvBinDirMaxLen) +
                 " the configuration client's channel file name can hold (<folder>/../conf/lumo_conf.xml): run it "
                 "from a shorter folder"},
      {"/a b\n" + std::string(kNrvBinDirMaxLen, 'c'),
       "norvane_agent: not started: its program's folder \"/a b\\n" + std::string(kNrvBinDirMaxLen, 'c') + "\" is " +
           std::to_string(kNrvBinDirMaxLen + 5) + " bytes long, over the " + std::to_string(kNrvBinDirMaxLen) +
           " the configuration client's channel file name can hold (<folder>/../conf/lumo_conf.xml): run it from a "
           "shorter folder"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.dir.size());
    unlink(exe.c_str());
    ASSERT_EQ(0, symlink((c.dir + "/norvane_agent").c_str(), exe.c_str()));
    EXPECT_EQ(c.says, agent_start_judge_program_dir(exe.c_str()));
  }
  // A link that cannot be read is left to the configuration client's own step.
  EXPECT_EQ("", agent_start_judge_program_dir((root.path() + "/no-such-link").c_str()));
}

// A root whose real path holds ':' (which a root may) leaves the product's library folder out of
// LD_LIBRARY_PATH, whose loader would split it in two. The pre-start runs before the run log exists: it
// says so on standard error, to whoever starts the agent, and in the run log once that is open. In a
// child: the pre-start sets the process's umask and starts the timer service.
TEST(PreStart, ALibraryFolderLeftOutOfTheSearchPathIsSaidOnStandardErrorAndInTheRunLog) {
  nrv_test::TempRoot base;
  const std::string root = base.path() + "/a:b";
  for (const char *d : {"/opt/kelvane/agent/conf", "/var/log/oam/uvo/run", "/var/log/oam/uvo/audit/bak"}) {
    ASSERT_TRUE(std::filesystem::create_directories(root + d)) << d;
  }
  std::ofstream(root + "/opt/kelvane/agent/conf/log.cfg") << "oru_log_level=0\nflow_control=0\n";
  const std::string said = "the product's library folder " + root +
                           "/opt/kelvane/agent/lib holds ':', the library search path's list separator: left out "
                           "of LD_LIBRARY_PATH, the programs the agent runs do not look for libraries there";
  EXPECT_EXIT(
      {
        setenv("NORVANE_ROOT", root.c_str(), 1);
        unsetenv("LD_LIBRARY_PATH");
        if (oru_dir_init() != 0 || InitUvoPreHandle() != 0) _exit(2);
        oru_log_buf_to_file();
        std::ifstream in(root + "/var/log/oam/uvo/run/norvane_agent.log");
        std::stringstream log;
        log << in.rdbuf();
        const bool logged = log.str().find("[WARN]") != std::string::npos &&
                            log.str().find("InitUvoPreHandle:" + said + "\n") != std::string::npos;
        const char *path = getenv("LD_LIBRARY_PATH");
        _exit(logged && path != nullptr && std::string(path) == "/usr/lib64" ? 0 : 3);
      },
      testing::ExitedWithCode(0), "norvane_agent: warning: " + said + "\n");
}

}  // namespace

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <vector>

#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

extern char **environ;

namespace {

// The daemon's side of Daemon.LetsGoOfTheDescriptorsItWasStartedWith, in a copy of this program that the
// case starts with its pipe's write end as descriptor 5, as `norvane_agent 5>&1 | cat` starts the agent,
// and a file as descriptor 6. The number 6 is taken by another file (NRV_TEST_DAEMON_TAKEN) once noted,
// as one of the agent's own files may take a number freed meanwhile; the daemon writes "kept" to it when
// it still has that file there. The copy starts a program before it detaches, as the start's steps run
// scripts; the daemon then lives on until the case opens and closes the FIFO that NRV_TEST_DAEMON_END
// names.
TEST(Daemon, StartedByTheCaseBelow) {
  const char *end_fifo = getenv("NRV_TEST_DAEMON_END");
  const char *taken_path = getenv("NRV_TEST_DAEMON_TAKEN");
  // Skipped in an ordinary run: this half does its work only in the copy the case below starts.
  if (end_fifo == nullptr || taken_path == nullptr) {
    GTEST_SKIP() << "runs as the child of LetsGoOfTheDescriptorsItWasStartedWith";
  }
  nrv_start_note_inherited_fds();
  const int taken = open(taken_path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (taken < 0 || dup3(taken, 6, O_CLOEXEC) != 6) _exit(5);
  close(taken);
  pid_t sleeper = -1;
  char sleep_arg0[] = "sleep", sleep_arg1[] = "60";
  char *sleep_argv[] = {sleep_arg0, sleep_arg1, nullptr};
  if (posix_spawnp(&sleeper, "sleep", nullptr, nullptr, sleep_argv, environ) != 0) _exit(3);
  if (go_daemon() != 0) _exit(4);
  struct stat at6 {}, file {};
  if (fstat(6, &at6) == 0 && stat(taken_path, &file) == 0 && at6.st_dev == file.st_dev && at6.st_ino == file.st_ino &&
      write(6, "kept", 4) != 4) {
    _exit(6);
  }
  const int end = open(end_fifo, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  agent_start_done();  // the launcher exits 0
  pollfd p = {end, POLLIN, 0};
  (void)poll(&p, 1, 60000);
  kill(sleeper, SIGKILL);
  _exit(0);
}

// A daemon that kept a descriptor it was started with (a pipe to `cat`, a file) would hold it for as long
// as it runs: the caller's pipe would never end. Neither the daemon nor a program started before it
// detached holds one once the launcher has returned; a number that another file took since it was noted
// is that file's, and stays open.
TEST(Daemon, LetsGoOfTheDescriptorsItWasStartedWith) {
  // Skipped in that copy, which is there to be the daemon, not to start another.
  if (getenv("NRV_TEST_DAEMON_END") != nullptr) GTEST_SKIP() << "the child runs StartedByTheCaseBelow only";
  // The daemon and the program it started come back to this process when the launcher ends, to be reaped.
  ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
  nrv_test::TempRoot root;
  const std::string end_fifo = root.path() + "/daemon_end";
  ASSERT_EQ(0, mkfifo(end_fifo.c_str(), 0600));
  const std::string out = root.path() + "/child.out";
  const std::string started_with = root.path() + "/started_with";
  const std::string taken = root.path() + "/taken";
  int caller[2];
  ASSERT_EQ(0, pipe2(caller, O_CLOEXEC));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, caller[1], 5);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addopen(&fa, 6, started_with.c_str(), O_WRONLY | O_CREAT, 0600);
  std::string exe = std::filesystem::read_symlink("/proc/self/exe");
  std::string filter = "--gtest_filter=Daemon.StartedByTheCaseBelow";
  char *argv[] = {exe.data(), filter.data(), nullptr};
  std::vector<std::string> env_text = {"NRV_TEST_DAEMON_END=" + end_fifo, "NRV_TEST_DAEMON_TAKEN=" + taken};
  for (char **e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char *> env;
  for (std::string &e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t launcher = -1;
  const int spawned = posix_spawn(&launcher, exe.c_str(), &fa, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&fa);
  close(caller[1]);
  ASSERT_EQ(0, spawned);
  int status = 0;
  ASSERT_EQ(launcher, waitpid(launcher, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << root.Read("/child.out");
  // The pipe ends at once; the bound is only there for a daemon that holds it.
  pollfd p = {caller[0], POLLIN, 0};
  char byte;
  EXPECT_TRUE(poll(&p, 1, 20000) == 1 && read(caller[0], &byte, 1) == 0)
      << "the caller's pipe is still held once the launcher returned";
  EXPECT_EQ("kept", root.Read("/taken")) << "the file that took a noted number was closed by the daemon";
  close(caller[0]);
  const int end = open(end_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(end, 0) << "no daemon waits for its end";
  if (end >= 0) close(end);
  while (waitpid(-1, nullptr, 0) > 0) {
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace

namespace {

TEST(FormatDisk, EachDiskNameReachesTheScriptAsOneArgument) {
  oru_test::SandboxRoot sandbox;
  ASSERT_TRUE(sandbox.laid());
  (void)oru_dir_init();
  EXPECT_EQ(1, format_disk(nullptr));
  EXPECT_EQ(0, format_disk("sdb sdc"));
  // A name carrying shell text stays one argument and runs nothing.
  EXPECT_EQ(0, format_disk("sdd;touch${IFS}/tmp/x 'sde' *"));
  sandbox.AddReply("norvane_agent_handle.sh format_disk* result=1;value=busy;");
  EXPECT_EQ(1, format_disk("sdf"));
  std::string calls = sandbox.Calls();
  EXPECT_NE(std::string::npos, calls.find("norvane_agent_handle.sh [format_disk] [sdb] [sdc]\n"));
  EXPECT_NE(std::string::npos,
            calls.find("norvane_agent_handle.sh [format_disk] [sdd;touch${IFS}/tmp/x] ['sde'] [*]\n"));
  EXPECT_NE(std::string::npos, calls.find("norvane_agent_handle.sh [format_disk] [sdf]\n"));
}

// The process monitor's row starts it through the program's hook: an unset hook is a failed start, a
// set one answers for itself.
// The process monitor and the alarm collection belong to subsystems: their rows start through the
// hook the program sets, and fail (logged) while it is unset.
TEST(ThreadStarts, SubsystemRowsStartThroughTheirHooks) {
  nrv_test::TempRoot root;
  nrv_test::RunLog log(root);
  ASSERT_TRUE(log.ok());
  struct Row {
    size_t index;
    const char *name;
    int (*agent_core_hooks_t::*hook)();
  };
  const Row rows[] = {
      {1, "start_monitor_thread_service", &agent_core_hooks_t::start_monitor_thread_service},
      {2, "start_heartbeat_get_alarm_thread_service", &agent_core_hooks_t::start_heartbeat_get_alarm_thread_service},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    const agent_thread_start_t &row = g_uvoAsyncThreadStarts[r.index];
    ASSERT_STREQ(row.name, r.name);
    ASSERT_NE(row.start, nullptr);
    const auto saved = g_agent_core_hooks.*r.hook;
    struct Case {
      int (*hook)();
      int want;
      int calls;
    };
    const Case cases[] = {{nullptr, 1, 0}, {step_ok_0, 0, 1}, {step_fail_3, 1, 0}};
    for (const Case &c : cases) {
      SCOPED_TRACE(c.want);
      std::fill(std::begin(g_calls), std::end(g_calls), 0);
      g_agent_core_hooks.*r.hook = c.hook;
      EXPECT_EQ(row.start() != 0, c.want != 0);
      EXPECT_EQ(g_calls[0], c.calls);
    }
    g_agent_core_hooks.*r.hook = saved;
    EXPECT_NE(std::string::npos, log.Text().find(std::string(r.name) + " is not set"));
  }
}

}  // namespace
