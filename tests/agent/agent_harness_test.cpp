// The harness itself: a test process told to end from outside (Ctrl-C on a run: SIGINT; a time limit
// that ends it: SIGTERM) ends the agents it started before it ends by the signal. Left running, they
// would have no one to stop them.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent_harness.h"
#include "temp_files.h"

namespace agent_prog {
namespace {

// Whether pid is a process that has not ended (a zombie has) and, with parent, is that one's child.
bool LiveProcess(pid_t pid, pid_t parent = 0) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close_paren = stat.rfind(')');  // "<pid> (comm) <state> <ppid> ..."
  return close_paren != std::string::npos && stat.size() > close_paren + 4 && stat[close_paren + 2] != 'Z' &&
         (parent == 0 || atoi(stat.c_str() + close_paren + 4) == parent);
}

TEST(TestHarness, ProcessToldToEndStopsTheAgentItStartedFirst) {
  // An agent left behind comes to this process, which ends it after the check.
  ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    Sandbox box;  // removed here: the process that starts the agent ends by the signal
    int report[2];
    ASSERT_EQ(0, pipe2(report, O_CLOEXEC));
    const pid_t harness = fork();
    ASSERT_GE(harness, 0);
    if (harness == 0) {
      close(report[0]);
      AgentProcess agent(&box);
      const std::string why = LayAndStart(box, agent);
      if (!why.empty()) fprintf(stderr, "%s\n", why.c_str());
      const pid_t started = why.empty() ? agent.pid() : -1;
      (void)!write(report[1], &started, sizeof started);
      if (!why.empty()) _exit(1);
      for (;;) pause();
    }
    close(report[1]);
    pid_t agent = -1;
    // A hang guard: the lay and the start under the sanitizers on a busy machine.
    pollfd p = {report[0], POLLIN, 0};
    const bool said = poll(&p, 1, 300000) == 1 && read(report[0], &agent, sizeof agent) == sizeof agent;
    close(report[0]);
    if (!said || agent <= 0) {
      kill(harness, SIGKILL);
      waitpid(harness, nullptr, 0);
      FAIL() << "the harness process did not start its agent";
    }
    ASSERT_TRUE(LiveProcess(agent));

    ASSERT_EQ(0, kill(harness, sig));
    int status = 0;
    const bool ended = WaitFor([&] { return waitpid(harness, &status, WNOHANG) == harness; }, 60s);
    if (!ended) {
      kill(harness, SIGKILL);
      waitpid(harness, &status, 0);
    }
    EXPECT_TRUE(ended) << "the harness process did not end on the signal";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "wait status " << status;
    EXPECT_FALSE(LiveProcess(agent)) << "agent " << agent << " still runs after its harness ended";
    ExpectNoSanitizerReport(box);
    if (LiveProcess(agent, getpid())) {
      kill(agent, SIGKILL);
      waitpid(agent, nullptr, 0);
    }
  }
}


// The components' port that the harness picked, taken by another process before the agent listens (a
// machine running other tests): the start is made again on another port, and the case goes on. A
// case that names the port itself gets no second start, and one taken port fails it. The seam that takes
// the pick meets the same race (another run on the machine took it first): it picks another then, as the
// harness does, and takes that.
TEST(TestHarness, ComponentsPortTakenBeforeTheStartIsPickedAgain) {
  Sandbox box;
  AgentProcess agent(&box);
  int held = -1, taken = -1;
  std::string seam_why;
  const std::string why = LayAndStart(box, agent, [&] {
    for (int tries = 0; held < 0 && tries < 20; ++tries) {
      if (tries > 0 && !box.PickServicePort(&seam_why)) return;
      taken = box.service_port();
      held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(taken));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (held >= 0 && (bind(held, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(held, 1) != 0)) {
        seam_why = "the picked port " + std::to_string(taken) + " could not be taken first: " + strerror(errno);
        close(held);
        held = -1;
      }
    }
  });
  ASSERT_GE(held, 0) << seam_why;
  close(held);
  ASSERT_EQ("", why);
  EXPECT_NE(box.service_port(), taken);
  EXPECT_TRUE(box.ServicePortPicked());
  EXPECT_NE(std::string::npos, box.AgentOutput().find(":" + std::to_string(taken) + ": " + strerror(EADDRINUSE)))
      << box.AgentOutput();
  ExpectNoSanitizerReport(box);
}

// A start the agent refuses says the agent's own refusal on the line of the launcher's status, the line
// a digest of the run shows of the failure after GoogleTest's three (a key store's segment "belongs to
// user nobody" there names whose objects stopped it).
TEST(TestHarness, RefusedStartSaysTheAgentsRefusalOnTheLineOfTheStatus) {
  Sandbox box;
  AgentProcess agent(&box);
  const std::string why =
      LayAndStart(box, agent, [&] { box.AddReply("norvane_inqury_server_type.sh * result=0;value=Bogus;"); });
  const std::string first = why.substr(0, why.find('\n'));
  EXPECT_EQ(0u, first.find("the launcher ended with wait status 256, the agent saying: norvane_agent: not started: "
                           "UVO_INIT: Init uvo module step (16:GetServerType) failed."))
      << why;
}

// Lets agent launch a shell script of the root's, named name, in place of the agent.
bool ScriptLauncher(Sandbox &box, AgentProcess *agent, const std::string &name, const std::string &body) {
  if (box.dir().empty()) return false;
  const std::string path = box.Path("/" + name);
  WriteFile(path, "#!/bin/sh\n" + body);
  agent->SetProgram(path);
  return chmod(path.c_str(), 0700) == 0;
}

// A launch that has not ended in its time says where its processes wait before it ends them: here a
// stand-in launcher that waits for a child of its own, which sleeps (as the agent's launcher waits for
// its daemon's verdict). The case's line names each process and thread with its wait channel, the root
// keeps the whole report (gdb's stacks among it), and neither process runs on.
TEST(TestHarness, HungLaunchSaysWhereItsProcessesWait) {
  BecomeSubreaper();
  Sandbox box;
  AgentProcess agent(&box);
  ASSERT_TRUE(ScriptLauncher(box, &agent, "hung-launcher", "sleep 600 &\necho $! > \"$NORVANE_ROOT/child\"\nwait\n"));
  agent.SetLaunchDeadline(3s);
  EXPECT_EQ(-1, agent.Launch());
  const std::string said = agent.StuckReport();
  const pid_t child = atoi(ReadFile(box.Path("/child")).c_str());
  ASSERT_GT(child, 0) << said;
  EXPECT_EQ(0u, said.find("the launcher (pid ")) << said;
  EXPECT_NE(std::string::npos, said.find(") did not end within 3 s; where its processes wait (")) << said;
  EXPECT_NE(std::string::npos, said.find(" (hung-launcher), state S, parent " + std::to_string(getpid()) + ":\n"))
      << said;
  const std::string child_line = "process " + std::to_string(child) + " (sleep), state S, parent ";
  EXPECT_NE(std::string::npos, said.find(child_line)) << said;
  // Each thread's line names the kernel function it waits in (the shell's wait, the child's sleep).
  for (const std::string &thread : {std::string(" (hung-launcher) S waits in "),
                                    "  thread " + std::to_string(child) + " (sleep) S waits in "}) {
    const size_t at = said.find(thread);
    ASSERT_NE(std::string::npos, at) << thread << "\n" << said;
    const std::string channel = said.substr(at + thread.size(), said.find('\n', at) - at - thread.size());
    EXPECT_TRUE(!channel.empty() && channel != "-" && channel != "0") << thread << "\n" << said;
  }
  const std::string report = ReadFile(box.Path(kStartStuckFile));
  EXPECT_EQ(0u, report.find("process ")) << report;
  EXPECT_NE(std::string::npos, report.find(child_line)) << report;
  // (gdb is one of the packages scripts/install-deps installs.)
  const size_t gdb = report.find("gdb of process " + std::to_string(child) + " (sleep)");
  ASSERT_NE(std::string::npos, gdb) << report;
  EXPECT_NE(std::string::npos, report.find("nanosleep", gdb)) << report;
  EXPECT_FALSE(LiveProcess(child)) << "the launcher's child runs on";
}

// An AddressSanitizer build, as each compiler tells it.
#if defined(__SANITIZE_ADDRESS__)
#define NRV_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NRV_TEST_ASAN 1
#endif
#endif

#if defined(NRV_TEST_ASAN)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *));
// A thread of the test held inside setenv, within its allocation (the allocator's hook waits there),
// with setenv's lock taken: as a management service's or a peer's thread may be caught at the fork.
struct SetenvHeld {
  static inline std::atomic<bool> armed{false};
  static inline std::atomic<pthread_t> holder{};
  static inline sem_t inside, go;
  static void OnMalloc(const volatile void *, size_t) {
    if (pthread_equal(holder.load(), pthread_self()) && armed.exchange(false)) {
      sem_post(&inside);
      while (sem_wait(&go) != 0) {
      }
    }
  }
  static void OnFree(const volatile void *) {}
  std::thread thread;
  SetenvHeld() {
    static const bool installed = [] {
      sem_init(&inside, 0, 0);
      sem_init(&go, 0, 0);
      return __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    }();
    EXPECT_TRUE(installed);
    thread = std::thread([] {
      holder = pthread_self();
      armed = true;
      setenv("NRV_TEST_HELD_BY_A_THREAD", "a value long enough that setenv allocates it", 1);
    });
    while (sem_wait(&inside) != 0) {
    }
  }
  ~SetenvHeld() {
    sem_post(&go);
    thread.join();
    unsetenv("NRV_TEST_HELD_BY_A_THREAD");
  }
};
#endif

// The launcher's child builds nothing between its fork and its exec: with a thread of the test held in
// setenv at the fork, the launch still starts its program (here a stand-in that notes its environment)
// with the root and the case's settings, rather than waiting in the child for a lock that none frees.
TEST(TestHarness, LaunchWhileAThreadHoldsSetenvStarts) {
#if !defined(NRV_TEST_ASAN)
  GTEST_SKIP() << "needs the allocator hooks of an AddressSanitizer build";
#else
  Sandbox box;
  AgentProcess agent(&box);
  ASSERT_TRUE(ScriptLauncher(box, &agent, "noting-launcher",
                             "printf '%s %s\\n' \"$NORVANE_ROOT\" \"$NRV_TEST_SETTING\" > \"$NORVANE_ROOT/launched\"\n"));
  agent.SetEnv({"NRV_TEST_SETTING=first", "NRV_TEST_SETTING=the case's"});
  agent.SetLaunchDeadline(20s);
  int status = -1;
  {
    SetenvHeld held;
    status = agent.Launch();
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << "\n" << agent.StuckReport();
  EXPECT_EQ(box.dir() + " the case's\n", ReadFile(box.Path("/launched")));
#endif
}

// The agent's own start held at a step (its server-type script sleeps): the case's line names the step in
// the launcher's stack and shows the start's lines still in the run log's buffer, which no log tick has
// written out yet; the held script goes with the launcher.
TEST(TestHarness, HungAgentStartSaysItsStackAndBufferedLines) {
  Sandbox box;
  AgentProcess agent(&box);
  agent.SetLaunchDeadline(30s);
  const std::string why =
      LayAndStart(box, agent, [&] { box.AddReply("norvane_inqury_server_type.sh * sleep=600 result=0;value=x;"); });
  EXPECT_EQ(0u, why.find("the launcher (pid ")) << why;
  EXPECT_NE(std::string::npos, why.find(" <- run_node_script <- GetUvoServerType <- run_uvo_step_table <- ")) << why;
  EXPECT_NE(std::string::npos, why.find("the run log's lines still in the buffer of process ")) << why;
  EXPECT_NE(std::string::npos, why.find("UVO_INIT: Init uvo module step (15:UvoAlarm) successed")) << why;
  const std::string calls = ReadFile(box.Path("/calls"));
  EXPECT_NE(std::string::npos, calls.find("norvane_inqury_server_type.sh")) << calls;
  // Every process of the start (the agent, the script, its sleep) carries the root in its environment.
  const std::string root = "NORVANE_ROOT=" + box.dir();
  std::vector<pid_t> left;
  if (DIR *d = opendir("/proc")) {
    while (dirent *e = readdir(d)) {
      const pid_t pid = atoi(e->d_name);
      if (pid <= 0 || !LiveProcess(pid)) continue;
      const std::string env = ReadFile("/proc/" + std::to_string(pid) + "/environ");
      if (env.rfind(root + '\0', 0) == 0 || env.find('\0' + root + '\0') != std::string::npos) left.push_back(pid);
    }
    closedir(d);
  }
  EXPECT_TRUE(left.empty()) << left.size() << " processes of the root run on, the first " << left.front();
}

// A failed case's sandbox logs (the run log, the agent's output, the stand-ins' calls) are kept before its
// root goes, named after the case: a failure seen once in a loaded run is read from them afterwards. A
// case that passes keeps none. Each runs in a child (its failure is the child's alone, its output
// silenced), keeping into a folder of this case's.
TEST(TestHarness, FailedCaseKeepsItsSandboxLogs) {
  const std::string kept = NrvMakeTempDir("kept.");
  ASSERT_FALSE(kept.empty());
  const std::pair<const char *, const char *> files[] = {
      {"/var/log/oam/uvo/run/norvane_agent.log", "a run log line\n"},
      {"/agent.out", "the agent's output\n"},
      {"/calls", "a stand-in's call\n"},
  };
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "a failed case" : "a case that passes");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setenv("NRV_TEST_KEPT_DIR", kept.c_str(), 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      {
        Sandbox box;
        std::string dir = box.dir();
        for (const char *part : {"/var", "/log", "/oam", "/uvo", "/run"}) mkdir((dir += part).c_str(), 0700);
        for (const auto &[path, text] : files) WriteFile(box.Path(path), text);
        if (fails) ADD_FAILURE() << "a failure of the child's";
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<std::string> entries;
    if (DIR *d = opendir(kept.c_str())) {
      while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) entries.push_back(e->d_name);
      }
      closedir(d);
    }
    if (!fails) {
      EXPECT_TRUE(entries.empty()) << entries.front();
      continue;
    }
    ASSERT_EQ(1u, entries.size());
    const std::string name = "TestHarness.FailedCaseKeepsItsSandboxLogs.";
    EXPECT_EQ(0u, entries[0].rfind(name, 0)) << entries[0];
    for (const auto &[path, text] : files) EXPECT_EQ(text, ReadFile(kept + "/" + entries[0] + path)) << path;
  }
}

}  // namespace
}  // namespace agent_prog
