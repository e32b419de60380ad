#include "utility/oru_thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "monitor/agent_watchdog.h"
#include "utility/oru_timer.h"
#include "utility/oru_upcalls.h"

namespace {

// The pool reaches the watchdog through the up-calls that main registers.
const bool kWatched = [] {
  OruUpcalls up = OruGetUpcalls();
  up.thread_register = agent_regsiter_inner_thread;
  up.thread_beat = agent_thread_set_hb;
  up.thread_unregister = agent_unregsiter_inner_thread;
  OruSetUpcalls(up);
  return true;
}();

using Clock = std::chrono::steady_clock;

// Polls cond until it holds or 20 seconds have passed.
template <typename F>
bool Eventually(F cond) {
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!cond()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

nrv_u16 SlotCount(int slot) {
  pthread_mutex_lock(&g_agent_pthread_t.lock);
  nrv_u16 v = agent_pthread_hb[slot].cur_times;
  pthread_mutex_unlock(&g_agent_pthread_t.lock);
  return v;
}

void SetSlotCount(int slot, nrv_u16 v) {
  pthread_mutex_lock(&g_agent_pthread_t.lock);
  agent_pthread_hb[slot].cur_times = v;
  pthread_mutex_unlock(&g_agent_pthread_t.lock);
}

int SlotFlag(int slot) {
  pthread_mutex_lock(&g_agent_pthread_t.lock);
  int v = agent_pthread_hb[slot].flag;
  pthread_mutex_unlock(&g_agent_pthread_t.lock);
  return v;
}

int QueuedTasks() {
  pthread_mutex_lock(&g_agent_thread_pool_pool->task_list_lock);
  int n = g_agent_thread_pool_pool->cur_task_num;
  pthread_mutex_unlock(&g_agent_thread_pool_pool->task_list_lock);
  return n;
}

// A task that holds its worker until the test opens the gate.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  int finished = 0;
  bool open = false;

  static void *Run(void *arg) {
    auto *g = static_cast<Gate *>(arg);
    std::unique_lock<std::mutex> l(g->mu);
    g->started++;
    g->cv.notify_all();
    g->cv.wait(l, [g] { return g->open; });
    g->finished++;
    g->cv.notify_all();
    return nullptr;
  }
  bool WaitStarted(int n) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(20), [&] { return started >= n; });
  }
  bool WaitFinished(int n) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(20), [&] { return finished >= n; });
  }
  void Open() {
    std::lock_guard<std::mutex> l(mu);
    open = true;
    cv.notify_all();
  }
};

// The pool lives for the process, as in the agent; each test builds its own (one per process under
// ctest). The timer service only has to exist: its tick thread is not started here.
class PoolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(agent_nrv_timer_initialize(), 0); }
  static void TearDownTestSuite() { agent_nrv_timer_exit(); }
};

TEST_F(PoolTest, SizeOutsideOneToTenIsRefused) {
  CThread_pool *pool = nullptr;
  EXPECT_EQ(norvane_agent_thread_pool_init(&pool, 0), 1);
  EXPECT_EQ(norvane_agent_thread_pool_init(&pool, 11), 1);
  EXPECT_EQ(pool, nullptr);
}

TEST_F(PoolTest, FullQueueIsRefusedAndQueuedTasksRunLater) {
  ASSERT_EQ(norvane_agent_thread_pool_init(&g_agent_thread_pool_pool, 1), 0);
  ASSERT_EQ(g_agent_thread_pool_pool->max_task_num, 2);
  Gate gate;
  ASSERT_EQ(agent_thread_pool_add_task(&g_agent_thread_pool_pool, Gate::Run, &gate), 0);
  ASSERT_TRUE(gate.WaitStarted(1));  // the only worker is busy now
  // The monitor takes the handed task off the queue only after the worker has been woken, so wait for
  // that too: on a loaded machine the task can start first.
  ASSERT_TRUE(Eventually([] { return QueuedTasks() == 0; }));
  EXPECT_EQ(agent_thread_pool_add_task(&g_agent_thread_pool_pool, Gate::Run, &gate), 0);
  EXPECT_EQ(agent_thread_pool_add_task(&g_agent_thread_pool_pool, Gate::Run, &gate), 0);
  int untouched = 42;
  EXPECT_EQ(agent_thread_pool_add_task(&g_agent_thread_pool_pool, Gate::Run, &untouched), 1);
  EXPECT_EQ(untouched, 42);
  gate.Open();
  ASSERT_TRUE(gate.WaitFinished(3));
  EXPECT_TRUE(Eventually([] { return QueuedTasks() == 0; }));
}

TEST_F(PoolTest, WorkersRunTasksConcurrentlyOnTheirOwnSlots) {
  ASSERT_EQ(norvane_agent_thread_pool_init(&g_agent_thread_pool_pool, 3), 0);
  ASSERT_TRUE(Eventually([] {
    return SlotFlag(AGENT_THREAD_POOL_MONITOR_T) == 1 && SlotFlag(AGENT_THREAD_POOL_1_T) == 1 &&
           SlotFlag(AGENT_THREAD_POOL_2_T) == 1 && SlotFlag(AGENT_THREAD_POOL_3_T) == 1;
  }));
  EXPECT_EQ(SlotFlag(AGENT_THREAD_POOL_4_T), 0);
  pthread_mutex_lock(&g_agent_pthread_t.lock);
  EXPECT_EQ(agent_pthread_hb[AGENT_THREAD_POOL_1_T].time_out, 360U * agent_watchdog_get_check_timeout());
  pthread_mutex_unlock(&g_agent_pthread_t.lock);

  Gate gate;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(agent_thread_pool_add_task(&g_agent_thread_pool_pool, Gate::Run, &gate), 0);
  ASSERT_TRUE(gate.WaitStarted(3));  // three workers hold a task each at the same time
  gate.Open();
  ASSERT_TRUE(gate.WaitFinished(3));
}

TEST_F(PoolTest, TimerBeatsIdleWorkersAndTheMonitorButNotBusyOnes) {
  ASSERT_EQ(norvane_agent_thread_pool_init(&g_agent_thread_pool_pool, 2), 0);
  ASSERT_TRUE(Eventually([] {
    return SlotFlag(AGENT_THREAD_POOL_MONITOR_T) == 1 && SlotFlag(AGENT_THREAD_POOL_1_T) == 1 &&
           SlotFlag(AGENT_THREAD_POOL_2_T) == 1;
  }));
  Gate gate;
  ASSERT_EQ(agent_thread_pool_add_task(&g_agent_thread_pool_pool, Gate::Run, &gate), 0);
  ASSERT_TRUE(gate.WaitStarted(1));  // the first idle worker in list order took it: slot 19
  for (int slot : {AGENT_THREAD_POOL_MONITOR_T, AGENT_THREAD_POOL_1_T, AGENT_THREAD_POOL_2_T}) SetSlotCount(slot, 5);

  agent_thread_pool_timer(nullptr);  // what the 30-second timer does
  EXPECT_TRUE(Eventually([] {
    return SlotCount(AGENT_THREAD_POOL_MONITOR_T) == 0 && SlotCount(AGENT_THREAD_POOL_2_T) == 0;
  }));
  EXPECT_EQ(SlotCount(AGENT_THREAD_POOL_1_T), 5);
  gate.Open();
  ASSERT_TRUE(gate.WaitFinished(1));
}

}  // namespace
