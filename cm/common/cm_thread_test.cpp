// CM thread creation: the types, the null arguments, and the round-robin fallback in a child without
// real-time rights.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>

#include "cm_test_util.h"
#include "cm_thread.h"
#include "realtime_right.h"

namespace {

struct Seen {
  std::atomic<int> runs{0};
  std::atomic<int> policy{-1};
  std::atomic<int> priority{-1};
};

s32 record_policy(void *arg) {
  auto *seen = static_cast<Seen *>(arg);
  int policy;
  struct sched_param p;
  pthread_getschedparam(pthread_self(), &policy, &p);
  seen->policy = policy;
  seen->priority = p.sched_priority;
  ++seen->runs;
  return 0;
}

TEST(CmThread, DefaultTypesAndBadArguments) {
  for (u32 type : {CM_THREAD_CREATE_WITH_MIN_SIZE, CM_THREAD_CREATE_WITH_DEFAULT_SIZE}) {
    Seen seen;
    tvax_pthread_t tid = 0;
    ASSERT_EQ(0, cm_pthreadCreate(&tid, record_policy, &seen, type));
    ASSERT_EQ(0, tvax_thrd_join(tid, nullptr));
    EXPECT_EQ(1, seen.runs.load());
    EXPECT_EQ(SCHED_OTHER, seen.policy.load());
  }
  cm_test::CmLog log;
  tvax_pthread_t tid;
  EXPECT_EQ(-1, cm_pthreadCreate(&tid, nullptr, nullptr, 0));
  EXPECT_EQ(-1, cm_pthreadCreate(nullptr, record_policy, nullptr, 0));
  EXPECT_EQ(2u, log.count("Invalid param tid="));
}

// Exit codes of the child: 0 the fallback held, 2 the right could not be dropped here, 1 a failure.
void rr_fallback_child() {
  if (!NrvDropRealtimeRight()) {
    fprintf(stderr, "cannot drop the real-time right in this environment\n");
    _exit(2);
  }
  cm_test::CmLog log;
  Seen seen;
  tvax_pthread_t tid = 0;
  s32 ret = cm_pthreadCreate(&tid, record_policy, &seen, CM_THREAD_CREATE_SCHED_RR);
  if (ret != 0 || tvax_thrd_join(tid, nullptr) != 0) _exit(1);
  bool ok = seen.runs == 1 && seen.policy == SCHED_OTHER && log.count("Cm create the pthread failed, ret=1.") == 1 &&
            log.count("Cm create the RR pthread failed, ret=-1.") == 1;
  if (!ok) {
    for (const std::string &t : log.texts()) fprintf(stderr, "line: %s\n", t.c_str());
    fprintf(stderr, "runs %d policy %d\n", seen.runs.load(), seen.policy.load());
  }
  _exit(ok ? 0 : 1);
}

int g_child_status = -1;

TEST(CmThread, RoundRobinFallsBackInAChildWithoutRealtimeRights) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(rr_fallback_child(), [](int status) {
    g_child_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return g_child_status == 0 || g_child_status == 2;
  }, "");
  if (g_child_status == 2) GTEST_SKIP() << "the real-time right cannot be dropped here; the fallback is not shown";
}

TEST(CmThread, RoundRobinWhereAllowed) {
  struct sched_param p = {1};
  int policy;
  struct sched_param old;
  pthread_getschedparam(pthread_self(), &policy, &old);
  if (pthread_setschedparam(pthread_self(), SCHED_RR, &p) != 0) {
    GTEST_SKIP() << "this process may not use SCHED_RR (the fallback case covers it)";
  }
  pthread_setschedparam(pthread_self(), policy, &old);
  Seen seen;
  tvax_pthread_t tid = 0;
  ASSERT_EQ(0, cm_pthreadCreate(&tid, record_policy, &seen, CM_THREAD_CREATE_SCHED_RR));
  ASSERT_EQ(0, tvax_thrd_join(tid, nullptr));
  EXPECT_EQ(SCHED_RR, seen.policy.load());
  // (min + max) / 2 - 1: 49 with the usual range 1..99
  EXPECT_EQ((sched_get_priority_min(SCHED_RR) + sched_get_priority_max(SCHED_RR)) / 2 - 1, seen.priority.load());
}

}  // namespace
