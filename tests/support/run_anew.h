// Runs one case of this test program in a fresh run of the program, for a case whose body ends the
// process (by exit(), with threads running): a fork of a multi-threaded test program would end with
// the leak check missing the stacks of the threads the fork left behind.
//
//   TEST(Suite, Case) {
//     if (getenv("NRV_TEST_SUITE_CASE_RUN") != nullptr) body_that_ends_the_process();
//     NrvRunAnew run("Suite.Case", "NRV_TEST_SUITE_CASE_RUN");
//     ASSERT_TRUE(run.ended()) << run.why();
//     EXPECT_EQ(0, run.status());
//   }
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

class NrvRunAnew {
 public:
  // Starts this program with only the case `test` (Suite.Case), `env`=1 added to its environment and
  // its standard output dropped (its standard error, a sanitizer's report among it, is this one's), and
  // waits for it. A run still going after `limit` (a guard against a hang, not a timing check) is
  // killed.
  NrvRunAnew(const std::string &test, const std::string &env,
             std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::vector<std::string> vars{env + "=1"};
    for (char **e = environ; *e != nullptr; ++e) vars.emplace_back(*e);
    std::vector<char *> envp;
    for (std::string &v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=" + test;
    char name[] = "test-run-anew";
    char *argv[] = {name, filter.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (err != 0) {
      why_ = "not started: error " + std::to_string(err);
      return;
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    int st = 0;
    while (waitpid(pid, &st, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        why_ = "still running after " + std::to_string(limit.count()) + " s: killed";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFSIGNALED(st)) {
      signal_ = WTERMSIG(st);
      why_ = "ended by signal " + std::to_string(signal_);
      return;
    }
    ended_ = true;
    status_ = WEXITSTATUS(st);
  }

  // True when the run ended by itself with an exit status.
  bool ended() const { return ended_; }
  int status() const { return status_; }
  // The signal that ended it; 0 when none did.
  int signal() const { return signal_; }
  // Why it did not end so.
  const std::string &why() const { return why_; }

 private:
  bool ended_ = false;
  int status_ = -1;
  int signal_ = 0;
  std::string why_;
};
