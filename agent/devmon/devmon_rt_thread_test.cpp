// The device monitor's real-time threads: round-robin where the process may use it, the default policy
// with one warning where the kernel refuses it, and the late start's retries. Each row runs in a child
// process of its own (the threads live for the process), which exits 0 when the row held, 1 with its
// reasons on standard error, 2 when the row cannot be shown here, 3 when the start retried for ever.
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "devmon/devmon.h"
#include "devmon/devmon_ctrl.h"
#include "devmon/devmon_ping.h"
#include "devmon/devmon_rt_thread.h"
#include "devmon/devmon_test_net.h"
#include "realtime_right.h"
#include "utility/oru_test_support.h"

namespace devmon_rt_test {
namespace {

constexpr char kWarning[] = "device monitor threads run without real-time priority";

// The ids of the process's threads named name.
std::vector<pid_t> ThreadsNamed(const std::string &name) {
  std::vector<pid_t> tids;
  DIR *dir = opendir("/proc/self/task");
  if (dir == nullptr) return tids;
  while (dirent *e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::string comm;
    std::getline(std::ifstream(std::string("/proc/self/task/") + e->d_name + "/comm"), comm);
    if (comm == name) tids.push_back(static_cast<pid_t>(atoi(e->d_name)));
  }
  closedir(dir);
  return tids;
}

// A thread names itself once it runs: the one thread named name, awaited.
pid_t AwaitThread(const std::string &name) {
  for (int i = 0; i < 3000; ++i) {
    std::vector<pid_t> tids = ThreadsNamed(name);
    if (tids.size() == 1) return tids[0];
    if (tids.size() > 1) return -1;
    usleep(10000);
  }
  return -1;
}

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The child ends without unwinding (its threads run on): its temp root is removed first.
std::string g_child_root;
[[noreturn]] void ChildExit(int code) {
  std::error_code ec;
  if (!g_child_root.empty()) std::filesystem::remove_all(g_child_root, ec);
  _exit(code);
}

std::atomic<int> g_retries{0};
void CountRetry(int) {
  // A start that can never succeed must not come back here for ever.
  if (++g_retries > 5) {
    fprintf(stderr, "the late start retried %d times\n", g_retries.load());
    ChildExit(3);
  }
}

bool g_failed = false;
void Fail(const std::string &why) {
  fprintf(stderr, "%s\n", why.c_str());
  g_failed = true;
}

// The child's status, for the parent's verdict.
int g_status = -1;
bool Held(int status) {
  g_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return g_status == 0 || g_status == 2;
}

struct PolicyRow {
  const char *name;
  bool drop_right;  // the child gives up the right to real-time scheduling before the start
  int policy;       // the policy each device monitor thread then runs under
  size_t warnings;  // lines of kWarning in the run log
};

// The dispatch and ping threads of the late start and, where the child may bind the echo port in a
// network namespace of its own (root), an echo thread.
void PolicyChild(const PolicyRow &row) {
  nrv_test::TempRoot root;
  g_child_root = root.path();
  nrv_test::RunLog log(root);
  if (!log.ok()) Fail("no run log");
  const bool echo = devmon_test::OwnNetworkNamespace();
  if (row.drop_right && !NrvDropRealtimeRight()) {
    fprintf(stderr, "the right to real-time scheduling cannot be dropped here\n");
    ChildExit(2);
  }
  if (!row.drop_right) {
    sched_param p{};
    p.sched_priority = 1;
    int policy;
    sched_param old{};
    pthread_getschedparam(pthread_self(), &policy, &old);
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &p) != 0) {
      fprintf(stderr, "this process may not use real-time scheduling\n");
      ChildExit(2);
    }
    pthread_setschedparam(pthread_self(), policy, &old);
  }
  devmon_set_retry_sleep(CountRetry);
  if (nrv_init_sub_health_ctrl(&g_sub_health_ctrl) != 0) Fail("no control block");
  if (nrv_start_dev_mon() != 0) Fail("nrv_start_dev_mon failed");
  if (g_retries != 0) Fail("the start retried " + std::to_string(g_retries.load()) + " times");
  std::vector<std::string> names = {"devmon_dispatch", "devmon_ping"};
  if (echo && devmon_init_udp_link("127.0.0.1", 10901) == nullptr) Fail("no echo thread");
  if (g_failed) ChildExit(1);  // no thread to await
  if (echo) names.push_back("devmon_echo");
  const int rr_priority = (sched_get_priority_max(SCHED_RR) + sched_get_priority_min(SCHED_RR)) / 2 - 1;
  for (const std::string &name : names) {
    pid_t tid = AwaitThread(name);
    if (tid < 0) {
      Fail(name + ": not one such thread");
      continue;
    }
    sched_param p{};
    int policy = sched_getscheduler(tid);
    sched_getparam(tid, &p);
    if (policy != row.policy) Fail(name + ": policy " + std::to_string(policy));
    if (row.policy == SCHED_RR && p.sched_priority != rr_priority) {
      Fail(name + ": priority " + std::to_string(p.sched_priority));
    }
  }
  const std::string text = log.Text();
  if (Count(text, kWarning) != row.warnings) {
    Fail("warnings " + std::to_string(Count(text, kWarning)) + " in the run log:\n" + text);
  }
  ChildExit(g_failed ? 1 : 0);
}

// A row the process cannot set up is left out, saying so (the child ends with 2): "right kept" where this
// user may not use real-time scheduling at all (an ordinary user, a container without it), "right
// dropped" where the right cannot be given up. Root, as CI runs, shows both.
TEST(DevmonRtThread, ThreadsRunRoundRobinOrFallBackWithOneWarning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const PolicyRow rows[] = {
      {"right dropped", true, SCHED_OTHER, 1},
      {"right kept", false, SCHED_RR, 0},
  };
  for (const PolicyRow &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EXIT(PolicyChild(row), Held, "");
    if (g_status == 2) {
      printf("row \"%s\" not shown: %s\n", row.name,
             row.drop_right ? "the right to real-time scheduling cannot be dropped here"
                            : "this process may not use real-time scheduling");
    }
  }
}

// Thread creation with planted results: rows give the results of the first creations, and every later
// one succeeds; 0 starts a thread of the default policy (whatever this process may use), detached as
// asked.
std::vector<int> g_planted;
std::atomic<int> g_creates{0};
int PlantedCreate(pthread_t *t, const pthread_attr_t *attr, void *(*fn)(void *), void *arg) {
  size_t i = static_cast<size_t>(g_creates++);
  int planted = i < g_planted.size() ? g_planted[i] : 0;
  if (planted != 0) return planted;
  int detach = PTHREAD_CREATE_JOINABLE;
  pthread_attr_getdetachstate(attr, &detach);
  pthread_attr_t plain;
  pthread_attr_init(&plain);
  pthread_attr_setdetachstate(&plain, detach);
  int ret = pthread_create(t, &plain, fn, arg);
  pthread_attr_destroy(&plain);
  return ret;
}

struct RetryRow {
  const char *name;
  std::vector<int> planted;
  int retries;      // pauses before a start was tried again
  int creates;      // real-time creations tried (dispatch, ping, and their fallbacks)
  size_t warnings;  // lines of kWarning in the run log
};

void RetryChild(const RetryRow &row) {
  nrv_test::TempRoot root;
  g_child_root = root.path();
  nrv_test::RunLog log(root);
  if (!log.ok()) Fail("no run log");
  g_planted = row.planted;
  devmon_set_thread_create(PlantedCreate);
  devmon_set_retry_sleep(CountRetry);
  if (nrv_init_sub_health_ctrl(&g_sub_health_ctrl) != 0) Fail("no control block");
  if (int ret = nrv_start_dev_mon(); ret != 0) Fail("nrv_start_dev_mon " + std::to_string(ret));
  if (g_retries != row.retries) Fail("retries " + std::to_string(g_retries.load()));
  if (g_creates != row.creates) Fail("creations " + std::to_string(g_creates.load()));
  if (g_failed) ChildExit(1);  // the threads awaited below may never have been created
  for (const char *name : {"devmon_dispatch", "devmon_ping", "devmon_ha_poll"}) {
    if (AwaitThread(name) < 0) Fail(std::string(name) + ": not one such thread");
  }
  if (Count(log.Text(), kWarning) != row.warnings) Fail("warnings in the run log:\n" + log.Text());
  ChildExit(g_failed ? 1 : 0);
}

TEST(DevmonRtThread, LateStartRetriesEachThreadUntilItIsCreated) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const RetryRow rows[] = {
      {"no resources for a thread, then enough", {EAGAIN, EAGAIN}, 2, 4, 0},
      {"the policy refused to both threads", {EPERM, 0, EPERM}, 0, 4, 1},
      {"the policy refused, then no resources for the plain thread", {EPERM, EAGAIN, EPERM}, 1, 5, 1},
      {"the attributes refused, then taken", {EINVAL, EINVAL}, 2, 4, 0},
      {"the ping thread's attributes refused, then taken", {0, EINVAL}, 1, 3, 0},
  };
  for (const RetryRow &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EXIT(RetryChild(row), Held, "");
    EXPECT_NE(g_status, 2);
  }
}

// The round-robin policy refused once, then every creation as asked.
std::atomic<int> g_refusals{0};
int RefuseThePolicyOnce(pthread_t *t, const pthread_attr_t *attr, void *(*fn)(void *), void *arg) {
  if (g_refusals++ == 0) return EPERM;
  return pthread_create(t, attr, fn, arg);
}

// What a thread finds of itself: whether it is detached, said once it runs.
struct SelfSeen {
  std::mutex mu;
  std::condition_variable cv;
  bool seen = false;
  int detach = -1;
};

void *SeeSelf(void *arg) {
  auto *seen = static_cast<SelfSeen *>(arg);
  pthread_attr_t mine;
  int detach = -1;
  if (pthread_getattr_np(pthread_self(), &mine) == 0) {
    (void)pthread_attr_getdetachstate(&mine, &detach);
    pthread_attr_destroy(&mine);
  }
  std::lock_guard<std::mutex> lock(seen->mu);
  seen->detach = detach;
  seen->seen = true;
  seen->cv.notify_all();
  return nullptr;
}

// The thread the fallback makes without the refused policy is detached or joinable as the caller's
// attributes ask: a detached monitor thread made joinable would never be joined, its stack kept for the
// life of the process; a joinable one made detached could not be joined.
TEST(DevmonRtThread, TheFallbackThreadKeepsTheCallersDetachState) {
  nrv_test::TempRoot root;
  nrv_test::RunLog log(root);
  ASSERT_TRUE(log.ok());
  devmon_set_thread_create(RefuseThePolicyOnce);
  for (const int detach : {PTHREAD_CREATE_DETACHED, PTHREAD_CREATE_JOINABLE}) {
    SCOPED_TRACE(detach == PTHREAD_CREATE_DETACHED ? "detached" : "joinable");
    g_refusals = 0;
    pthread_attr_t attr;
    ASSERT_EQ(0, pthread_attr_init(&attr));
    ASSERT_EQ(0, pthread_attr_setdetachstate(&attr, detach));
    SelfSeen seen;
    pthread_t t;
    const int ret = devmon_create_rt_thread(&t, &attr, SeeSelf, &seen);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(0, ret);
    EXPECT_EQ(2, g_refusals.load()) << "the policy refused, then the plain thread";
    {
      std::unique_lock<std::mutex> lock(seen.mu);
      ASSERT_TRUE(seen.cv.wait_for(lock, std::chrono::seconds(30), [&] { return seen.seen; }));
      EXPECT_EQ(detach, seen.detach);
    }
    // A joinable thread is joined whatever it found, a detached one never (its end frees it).
    if (detach == PTHREAD_CREATE_JOINABLE || seen.detach == PTHREAD_CREATE_JOINABLE) {
      EXPECT_EQ(0, pthread_join(t, nullptr));
    }
  }
  devmon_set_thread_create(nullptr);
}

}  // namespace
}  // namespace devmon_rt_test
