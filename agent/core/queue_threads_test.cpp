// The start-up wait of the queue threads: released by the process monitor's set-up as it happens,
// not at the next of its once-a-second looks.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "core/agent_threads.h"
#include "monitor/agent_watchdog.h"
#include "utility/oru_test_support.h"

namespace {

class StartWait : public ::testing::Test {
 protected:
  void SetUp() override {
    g_norvane_agent_init_success = 0;
    g_norvane_agent_loop_flag = 1;
  }
  void TearDown() override {
    agent_TEST_set_start_wait_period_ms(0);
    g_norvane_agent_init_success = 0;
    g_norvane_agent_loop_flag = 1;
  }
  // Until the waiter in `slot` has beaten its slot (it logs and beats before each wait).
  static void AwaitBeat(uint8_t slot) {
    for (;;) {
      pthread_mutex_lock(&g_agent_pthread_t.lock);  // the beat writes under it
      const bool beaten = agent_pthread_hb[slot].cur_times == 0;
      pthread_mutex_unlock(&g_agent_pthread_t.lock);
      if (beaten) return;
      std::this_thread::yield();
    }
  }
  // Marks the slot unbeaten again, under the lock the waiter's beat takes.
  static void Unbeat(uint8_t slot) {
    pthread_mutex_lock(&g_agent_pthread_t.lock);
    agent_pthread_hb[slot].cur_times = 7;
    pthread_mutex_unlock(&g_agent_pthread_t.lock);
  }
};

TEST_F(StartWait, SetUpReleasesEveryWaitingThreadAtOnce) {
  // An hour between looks: only the set-up's signal can end these waits.
  agent_TEST_set_start_wait_period_ms(3600 * 1000);
  const std::vector<uint8_t> slots = {10, 15, 17, 31, 42};
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (uint8_t slot : slots) {
    agent_pthread_hb[slot].cur_times = 7;
    waiters.emplace_back([slot, &released] {
      agent_wait_for_start(slot);
      ++released;
    });
  }
  for (uint8_t slot : slots) AwaitBeat(slot);
  EXPECT_EQ(released.load(), 0) << "nothing is released before the set-up";
  agent_set_init_success();
  for (std::thread &t : waiters) t.join();
  EXPECT_EQ(released.load(), static_cast<int>(slots.size()));
  EXPECT_EQ(g_norvane_agent_init_success, 1);
}

TEST_F(StartWait, EndsWithoutWaitingOnceSetOrStopped) {
  struct Case {
    const char *name;
    int init_success;
    int loop_flag;
  };
  const Case cases[] = {{"set before the thread looks", 1, 1}, {"agent stopping", 0, 0}};
  agent_TEST_set_start_wait_period_ms(3600 * 1000);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_norvane_agent_init_success = c.init_success;
    g_norvane_agent_loop_flag = c.loop_flag;
    agent_pthread_hb[10].cur_times = 7;
    agent_wait_for_start(10);
    EXPECT_EQ(agent_pthread_hb[10].cur_times, 7u) << "no wait, so no beat";
  }
}

TEST_F(StartWait, ALoopFlagClearedMeanwhileEndsTheWaitAtItsNextLook) {
  agent_TEST_set_start_wait_period_ms(1);
  agent_pthread_hb[12].cur_times = 7;
  std::thread waiter([] { agent_wait_for_start(12); });
  AwaitBeat(12);
  g_norvane_agent_loop_flag = 0;
  waiter.join();
  EXPECT_EQ(g_norvane_agent_init_success, 0);
}

// Every waiting thread looks once a second for ten seconds of a start: the wait is said once for all,
// and only by an agent that takes over processes of an earlier run.
TEST_F(StartWait, TheWaitIsSaidOnceAndOnlyOnARestart) {
  struct Case {
    const char *name;
    bool restarting;
    size_t lines;
  };
  const Case cases[] = {{"first start", false, 0}, {"restart", true, 1}};
  agent_TEST_set_start_wait_period_ms(1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    nrv_test::TempRoot root;
    nrv_test::RunLog log(root);
    ASSERT_TRUE(log.ok());
    g_norvane_agent_init_success = 0;
    agent_set_restarting(c.restarting);
    const std::vector<uint8_t> slots = {10, 15, 17};
    std::vector<std::thread> waiters;
    for (uint8_t slot : slots) {
      agent_pthread_hb[slot].cur_times = 7;
      waiters.emplace_back([slot] { agent_wait_for_start(slot); });
    }
    // Each thread looks at least three times.
    for (int look = 0; look < 3; ++look) {
      for (uint8_t slot : slots) {
        AwaitBeat(slot);
        Unbeat(slot);
      }
    }
    agent_set_init_success();
    for (std::thread &t : waiters) t.join();
    std::string text = log.Text();
    size_t lines = 0;
    for (size_t at = text.find("agent is restarting"); at != std::string::npos;
         at = text.find("agent is restarting", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(c.lines, lines) << text;
  }
  agent_set_restarting(false);
}

// The worker pool's size: a number from 1 to 10 (its leading digits when it is no whole number), else 5.
TEST(ThreadPoolSize, NumberFromOneToTen) {
  struct Case {
    const char *text;
    int want;
  };
  constexpr Case kCases[] = {
      {"norvane_agent_thread_pool_num=7\n", 7},  {"norvane_agent_thread_pool_num=10\n", 10},
      {"norvane_agent_thread_pool_num=11\n", 5}, {"norvane_agent_thread_pool_num=0\n", 5},
      {"norvane_agent_thread_pool_num=-5\n", 5}, {"other=7\n", 5},
      // The digits a text begins with, but not what is left of a number beyond 32 bits.
      {"norvane_agent_thread_pool_num=8x\n", 8}, {"norvane_agent_thread_pool_num=4294967303\n", 5},
      {"norvane_agent_thread_pool_num=12x\n", 5}, {"norvane_agent_thread_pool_num=many\n", 5},
  };
  nrv_test::TempRoot root;
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    root.Write("/opt/kelvane/agent/conf/norvane_agent_conf", c.text);
    EXPECT_EQ(agent_get_thread_pool_num(), c.want);
  }
}

}  // namespace
