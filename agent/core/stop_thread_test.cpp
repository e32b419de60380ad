#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "core/agent_node.h"
#include "core/agent_start.h"
#include "nrv_tsan.h"
#include "run_anew.h"
#include "utility/oru_test_support.h"

namespace {

constexpr const char *kHeldRunEnv = "NRV_TEST_STOP_HELD_RUN";
constexpr const char *kForkRunEnv = "NRV_TEST_STOP_FORK_RUN";

// What the stop's work takes first; the signalled thread holds it when the signal comes, as a thread
// inside malloc or a log's lock would hold those.
std::mutex g_held;

void TakeTheHeldLock() {
  std::lock_guard<std::mutex> lock(g_held);
}

[[noreturn]] void StopRanInTheAgent() { _exit(7); }

// The signal goes to the thread that holds the lock, which lets go of it only once the handler has
// returned. Work done in the handler would wait for that thread, itself: never.
[[noreturn]] void SigtermTheThreadThatHoldsTheLock() {
  nrv_test::RunLog log(getenv("NORVANE_ROOT"));
  if (!log.ok()) _exit(3);
  g_agent_exit_first = TakeTheHeldLock;
  if (setup_signal_handlers() != 0) _exit(4);
  g_held.lock();
  pthread_kill(pthread_self(), SIGTERM);
  g_held.unlock();
  // The stop's thread ends the process; one that never comes is told by the run's limit.
  for (;;) pause();
}

// A child forked to run a program shares the stop's pipe until its exec: its SIGTERM must end it, not
// reach the agent's stop (which would exit 7 here). 0 once the child ended by its SIGTERM.
[[noreturn]] void SigtermAForkedChild() {
  nrv_test::RunLog log(getenv("NORVANE_ROOT"));
  if (!log.ok()) _exit(3);
  g_agent_exit_first = StopRanInTheAgent;
  if (setup_signal_handlers() != 0) _exit(4);
  const pid_t forked = fork();
  if (forked == 0) {
    // Ends with this run whatever happens to it, so that it holds no output pipe past the case.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) pause();
  }
  if (forked < 0) _exit(5);
  kill(forked, SIGTERM);
  int status = 0;
  (void)waitpid(forked, &status, 0);
  _exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM ? 0 : 6);
}

TEST(StopThread, SigtermWhileTheSignalledThreadHoldsALockTheStopTakes) {
  if (getenv(kHeldRunEnv) != nullptr) SigtermTheThreadThatHoldsTheLock();
  nrv_test::TempRoot root;
  NrvRunAnew run("StopThread.SigtermWhileTheSignalledThreadHoldsALockTheStopTakes", kHeldRunEnv);
  EXPECT_EQ(SIGTERM, run.signal()) << run.why() << " (a stop still running: its work waited for the signalled thread)";
  const std::string text = root.Read("/var/log/oam/uvo/run/norvane_agent.log");
  EXPECT_NE(std::string::npos, text.find("caught signal 15")) << text;
}

// A SIGTERM meant for a child that has not run its program yet ends that child, not the agent.
TEST(StopThread, SigtermToAForkedChildEndsTheChildOnly) {
  // The sanitizer turns its interceptors, signal handlers among them, off in a child forked from a
  // threaded process until it execs: the child's SIGTERM never reaches the handler there.
  NRV_SKIP_UNDER_TSAN("a child forked from a threaded process runs with the sanitizer's interceptors off, "
                      "its signal handlers among them, until it execs");
  if (getenv(kForkRunEnv) != nullptr) SigtermAForkedChild();
  nrv_test::TempRoot root;
  NrvRunAnew run("StopThread.SigtermToAForkedChildEndsTheChildOnly", kForkRunEnv);
  ASSERT_TRUE(run.ended()) << run.why();
  EXPECT_NE(7, run.status()) << "the child's SIGTERM stopped the agent";
  EXPECT_NE(6, run.status()) << "the forked child did not end by its SIGTERM";
  EXPECT_EQ(0, run.status());
}

}  // namespace
