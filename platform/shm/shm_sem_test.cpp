#include "shm_sem.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "shm_test_capture.h"

namespace {

using namespace std::chrono_literals;

// Semaphores in a shared anonymous page, seen by forked children.
class ShmSem : public ::testing::Test {
 protected:
  void SetUp() override {
    shm_test::capture_start();
    void *p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    sems_ = static_cast<shm_sem *>(p);
  }
  void TearDown() override { munmap(sems_, 4096); }

  // Waits (bounded) until `n` threads wait on the semaphore.
  static bool await_waiters(shm_sem *s, int n) {
    auto end = std::chrono::steady_clock::now() + 10s;
    while (__atomic_load_n(&s->nwaiters, __ATOMIC_ACQUIRE) != n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  static int exit_code(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  shm_sem *sems_ = nullptr;
};

TEST_F(ShmSem, PingPongAcrossFork) {
  shm_sem *ping = &sems_[0], *pong = &sems_[1];
  ASSERT_EQ(shm_sem_init(ping, 0), 0);
  ASSERT_EQ(shm_sem_init(pong, 0), 0);
  constexpr int kRounds = 2000;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (int i = 0; i < kRounds; ++i) {
      if (shm_sem_wait(ping) != 0 || shm_sem_post(pong) < 0) _exit(1);
    }
    _exit(0);
  }
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_GE(shm_sem_post(ping), 0);
    ASSERT_EQ(shm_sem_wait(pong), 0);
  }
  EXPECT_EQ(exit_code(pid), 0);
  int v = -1;
  EXPECT_EQ(shm_sem_getvalue(ping, &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(ping->nwaiters, 0);
}

// Units posted in a burst reach every waiter, whether one waiter is already on its way with a unit
// waiting for it (the post then makes no wake-up call) or several sleep at once: none of them is left
// asleep beside a unit. Each waiter process takes its share of units and exits.
TEST_F(ShmSem, BurstsReachEveryWaiter) {
  struct Case {
    int waiters, units_each, rounds;
  } cases[] = {{1, 2000, 1}, {4, 1, 5}, {3, 500, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.waiters << " waiters x " << c.units_each << " units, " << c.rounds
                                    << " rounds");
    for (int round = 0; round < c.rounds; ++round) {
      shm_sem *s = &sems_[0];
      ASSERT_EQ(shm_sem_init(s, 0), 0);
      std::vector<pid_t> kids;
      for (int w = 0; w < c.waiters; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
          for (int i = 0; i < c.units_each; ++i) {
            if (shm_sem_wait(s) != 0) _exit(1);
          }
          _exit(0);
        }
        kids.push_back(pid);
      }
      if (c.units_each == 1) {
        ASSERT_TRUE(await_waiters(s, c.waiters));  // all asleep before the burst
      }
      for (int i = 0; i < c.waiters * c.units_each; ++i) ASSERT_GE(shm_sem_post(s), 0);
      // A waiter left asleep beside a unit would never exit: bounded, so that fault fails here.
      auto end = std::chrono::steady_clock::now() + 20s;
      size_t done = 0;
      while (done < kids.size() && std::chrono::steady_clock::now() < end) {
        int status = 0;
        pid_t got = waitpid(-1, &status, WNOHANG);
        if (got > 0) {
          EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
          ++done;
        } else {
          sched_yield();
        }
      }
      EXPECT_EQ(done, kids.size()) << "a waiter was left asleep";
      for (pid_t pid : kids) kill(pid, SIGKILL);
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      EXPECT_EQ(s->value, 0);
      EXPECT_EQ(s->nwaiters, 0);
      if (done != kids.size()) return;
    }
  }
}

TEST_F(ShmSem, TimedWaitDeadlines) {
  shm_sem *s = &sems_[0];
  ASSERT_EQ(shm_sem_init(s, 0), 0);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  timespec past = now;
  past.tv_sec -= 1;
  EXPECT_EQ(shm_sem_timedwait(s, &past), -1);
  timespec bad = now;
  bad.tv_nsec = 1000000000;
  EXPECT_EQ(shm_sem_timedwait(s, &bad), -1);
  // A short deadline in the future passes without a post.
  timespec soon = now;
  soon.tv_nsec += 20000000;
  if (soon.tv_nsec >= 1000000000) {
    soon.tv_nsec -= 1000000000;
    soon.tv_sec += 1;
  }
  EXPECT_EQ(shm_sem_timedwait(s, &soon), -1);
  EXPECT_EQ(s->nwaiters, 0);
  // A unit present is taken even with a past deadline.
  ASSERT_EQ(shm_sem_post(s), 0);
  EXPECT_EQ(shm_sem_timedwait(s, &past), 0);
  EXPECT_EQ(shm_test::count_lines("lll_futex"), 0);
}

TEST_F(ShmSem, MinusOneHoldsWaitersUntilResetAndPost) {
  shm_sem *s = &sems_[0];
  ASSERT_EQ(shm_sem_init(s, 0), 0);
  __atomic_store_n(&s->value, -1, __ATOMIC_RELEASE);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(shm_sem_wait(s) == 0 ? 0 : 1);
  ASSERT_TRUE(await_waiters(s, 1));
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the waiter passed a value of -1";
  // A post onto -1 only brings the value to 0: still held. (It wakes the waiter when the waiter already
  // sleeps; the waiter may also be just about to.)
  EXPECT_GE(shm_sem_post(s), 0);
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
  __atomic_store_n(&s->value, 0, __ATOMIC_RELEASE);
  EXPECT_GE(shm_sem_post(s), 0);
  EXPECT_EQ(exit_code(pid), 0);
  EXPECT_EQ(s->value, 0);
}

void *wait_forever(void *arg) {
  shm_sem_wait(static_cast<shm_sem *>(arg));
  return nullptr;
}

TEST_F(ShmSem, CancelledWaiterLeavesCountRight) {
  shm_sem *s = &sems_[0];
  ASSERT_EQ(shm_sem_init(s, 0), 0);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, nullptr, wait_forever, s), 0);
  ASSERT_TRUE(await_waiters(s, 1));
  ASSERT_EQ(pthread_cancel(t), 0);
  void *res = nullptr;
  ASSERT_EQ(pthread_join(t, &res), 0);
  EXPECT_EQ(res, PTHREAD_CANCELED);
  EXPECT_EQ(s->nwaiters, 0);
  // The semaphore still works afterwards.
  EXPECT_EQ(shm_sem_post(s), 0);
  EXPECT_EQ(shm_sem_wait(s), 0);
}

TEST_F(ShmSem, Limits) {
  shm_sem *s = &sems_[0];
  EXPECT_EQ(shm_sem_init(s, -1), -1);
  EXPECT_EQ(shm_test::count_lines("initval error. initval = -1."), 1);
  ASSERT_EQ(shm_sem_init(s, SHM_SEM_VALUE_MAX - 1), 0);
  EXPECT_EQ(shm_sem_post(s), 0);
  EXPECT_EQ(shm_sem_post(s), -1);
  int v = 0;
  EXPECT_EQ(shm_sem_getvalue(s, &v), 0);
  EXPECT_EQ(v, SHM_SEM_VALUE_MAX);
  EXPECT_EQ(shm_sem_getvalue(s, nullptr), -1);
  EXPECT_EQ(shm_test::count_lines("shm_sem_getvalue error."), 1);
}

}  // namespace
