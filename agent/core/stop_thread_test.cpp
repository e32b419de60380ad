#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/agent_node.h"
#include "core/agent_start.h"
#include "nrv_tsan.h"
#include "utility/oru_test_support.h"

extern char **environ;

namespace {

// What the stop's work takes first; the signalled thread holds it when the signal comes, as a thread
// inside malloc or a log's lock would hold those.
std::mutex g_held;

void TakeTheHeldLock() {
  std::lock_guard<std::mutex> lock(g_held);
}

[[noreturn]] void StopRanInTheAgent() { _exit(7); }

// A copy of this program in the role NRV_TEST_STOP_CHILD names, for the cases below; its wait status
// once it ended, -1 when it did not end within a minute (killed then).
int RunRole(const char *role) {
  std::string exe = std::filesystem::read_symlink("/proc/self/exe");
  std::string filter = "--gtest_filter=StopThread.StartedByTheCasesBelow";
  char *argv[] = {exe.data(), filter.data(), nullptr};
  std::vector<std::string> env_text = {std::string("NRV_TEST_STOP_CHILD=") + role};
  for (char **e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char *> env;
  for (std::string &e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t child = -1;
  if (posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, env.data()) != 0) return -2;
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  // The stop takes a moment; the bound is only there for one that never came.
  pollfd p = {pidfd, POLLIN, 0};
  const bool ended = pidfd >= 0 && poll(&p, 1, 60000) == 1;
  if (pidfd >= 0) close(pidfd);
  if (!ended) kill(child, SIGKILL);
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -2;
  return ended ? status : -1;
}

// The agent's side of the cases below, in a copy of this program.
TEST(StopThread, StartedByTheCasesBelow) {
  const char *role = getenv("NRV_TEST_STOP_CHILD");
  if (role == nullptr) GTEST_SKIP() << "runs as the child of the cases below";
  nrv_test::RunLog log(getenv("NORVANE_ROOT"));
  if (!log.ok()) _exit(3);
  if (std::string(role) == "held") {
    // The signal goes to the thread that holds the lock, which lets go of it only once the handler has
    // returned. Work done in the handler would wait for that thread, itself: never.
    g_agent_exit_first = TakeTheHeldLock;
    if (setup_signal_handlers() != 0) _exit(4);
    g_held.lock();
    pthread_kill(pthread_self(), SIGTERM);
    g_held.unlock();
    // The stop's thread ends the process; a stop that never comes is told by the case's bound.
    for (;;) pause();
  }
  // "fork": a child forked to run a program, before its exec, shares the stop's pipe.
  g_agent_exit_first = StopRanInTheAgent;
  if (setup_signal_handlers() != 0) _exit(4);
  const pid_t forked = fork();
  if (forked == 0) {
    // Ends with this copy whatever happens to it, so that it holds no output pipe past the case.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) pause();
  }
  if (forked < 0) _exit(5);
  kill(forked, SIGTERM);
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, forked, 0));
  pollfd p = {pidfd, POLLIN, 0};
  const bool ended = pidfd >= 0 && poll(&p, 1, 30000) == 1;
  if (!ended) kill(forked, SIGKILL);
  int status = 0;
  (void)waitpid(forked, &status, 0);
  _exit(ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM ? 0 : 6);
}

TEST(StopThread, SigtermWhileTheSignalledThreadHoldsALockTheStopTakes) {
  if (getenv("NRV_TEST_STOP_CHILD") != nullptr) GTEST_SKIP() << "the child runs StartedByTheCasesBelow only";
  nrv_test::TempRoot root;
  const int status = RunRole("held");
  ASSERT_NE(-1, status) << "the stop did not end the process within 60 s: its work waited for the signalled thread";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
  const std::string text = root.Read("/var/log/oam/uvo/run/norvane_agent.log");
  EXPECT_NE(std::string::npos, text.find("caught signal 15")) << text;
}

// A SIGTERM meant for a child that has not run its program yet ends that child, not the agent.
TEST(StopThread, SigtermToAForkedChildEndsTheChildOnly) {
  if (getenv("NRV_TEST_STOP_CHILD") != nullptr) GTEST_SKIP() << "the child runs StartedByTheCasesBelow only";
  NRV_SKIP_UNDER_TSAN("a child forked from a threaded process runs with the sanitizer's interceptors off, "
                      "its signal handlers among them, until it execs");
  nrv_test::TempRoot root;
  const int status = RunRole("fork");
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_NE(7, WEXITSTATUS(status)) << "the child's SIGTERM stopped the agent";
  EXPECT_NE(6, WEXITSTATUS(status)) << "the forked child did not end by its SIGTERM";
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
