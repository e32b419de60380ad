#include "utility/oru_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <condition_variable>
#include <thread>
#include <vector>

namespace {

// The clock step reads this fake wall clock, so ticks are driven by the test, not by time.
std::atomic<nrv_s64> g_timer_now{1'000'000'000};
nrv_s64 FakeNow() { return g_timer_now.load(); }

std::mutex g_fired_mu;
std::vector<int> g_fired;
std::vector<int> Fired() {
  std::lock_guard<std::mutex> l(g_fired_mu);
  return g_fired;
}

template <int N>
void Record(const void *) {
  std::lock_guard<std::mutex> l(g_fired_mu);
  g_fired.push_back(N);
}

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> l(g_fired_mu);
      g_fired.clear();
    }
    ASSERT_EQ(agent_nrv_timer_initialize(), 0);
    agent_nrv_timer_TEST_set_clock(FakeNow);
    // The first step measures from time 0 and collapses to one tick; start from there.
    agent_nrv_timer_agent_tick_trig();
    base_ticks_ = agent_nrv_timer_get_ticks();
  }
  void TearDown() override {
    agent_nrv_timer_TEST_set_clock(nullptr);
    agent_nrv_timer_exit();
  }

  // Advances the fake clock by ms and runs one clock step.
  static void Step(nrv_s64 ms = 100) {
    g_timer_now += ms * 1000;
    agent_nrv_timer_agent_tick_trig();
  }
  // One clock step per tick until the first callback, at most limit ticks; the tick count or -1.
  static int TicksUntilFired(int limit) {
    for (int i = 1; i <= limit; ++i) {
      Step();
      if (!Fired().empty()) return i;
    }
    return -1;
  }

  nrv_u64 base_ticks_ = 0;
};

TEST_F(TimerTest, PeriodsRoundDownToTicks) {
  struct Case {
    nrv_u32 ms;
    int ticks;
  };
  constexpr Case cases[] = {{0, 1}, {199, 1}, {250, 2}, {102400, 1024}, {102500, 1025}, {204900, 2049}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ms);
    {
      std::lock_guard<std::mutex> l(g_fired_mu);
      g_fired.clear();
    }
    nrv_u32 id = 0;
    ASSERT_EQ(agent_nrv_timer_create(Record<1>, c.ms, NRV_TIMER_MODE_ONE_SHOT, &id), 0);
    EXPECT_EQ(TicksUntilFired(c.ticks + 2), c.ticks);
  }
}

TEST_F(TimerTest, EqualPeriodsFireInCreationOrder) {
  nrv_u32 id;
  // Short (same slot list) and long (same sorted delta list) periods alike.
  ASSERT_EQ(agent_nrv_timer_create(Record<1>, 300, NRV_TIMER_MODE_ONE_SHOT, &id), 0);
  ASSERT_EQ(agent_nrv_timer_create(Record<2>, 300, NRV_TIMER_MODE_ONE_SHOT, &id), 0);
  ASSERT_EQ(agent_nrv_timer_create(Record<3>, 102600, NRV_TIMER_MODE_ONE_SHOT, &id), 0);
  ASSERT_EQ(agent_nrv_timer_create(Record<4>, 205000, NRV_TIMER_MODE_ONE_SHOT, &id), 0);
  ASSERT_EQ(agent_nrv_timer_create(Record<5>, 102600, NRV_TIMER_MODE_ONE_SHOT, &id), 0);
  ASSERT_EQ(agent_nrv_timer_create(Record<6>, 102600, NRV_TIMER_MODE_ONE_SHOT, &id), 0);
  for (int i = 0; i < 3; ++i) Step();
  EXPECT_EQ(Fired(), (std::vector<int>{1, 2}));
  for (int i = 3; i < 1026; ++i) Step();
  EXPECT_EQ(Fired(), (std::vector<int>{1, 2, 3, 5, 6}));
  for (int i = 1026; i < 2050; ++i) Step();
  EXPECT_EQ(Fired(), (std::vector<int>{1, 2, 3, 5, 6, 4}));
}

TEST_F(TimerTest, PeriodicAndOneShotInterleaveTickByTick) {
  nrv_u32 id;
  ASSERT_EQ(agent_nrv_timer_create(Record<1>, 200, NRV_TIMER_MODE_PERIODIC, &id), 0);
  ASSERT_EQ(agent_nrv_timer_create(Record<2>, 200, NRV_TIMER_MODE_PERIODIC, &id), 0);
  ASSERT_EQ(agent_nrv_timer_create(Record<3>, 100, NRV_TIMER_MODE_ONE_SHOT, &id), 0);
  for (int i = 0; i < 4; ++i) Step();
  EXPECT_EQ(Fired(), (std::vector<int>{3, 1, 2, 1, 2}));
}

TEST_F(TimerTest, CreateErrorsAndPoolExhaustion) {
  nrv_u32 id;
  EXPECT_EQ(agent_nrv_timer_create(Record<1>, 100, NRV_TIMER_MODE_PERIODIC, nullptr), -1);
  EXPECT_EQ(agent_nrv_timer_create(Record<1>, 100, 2, &id), -2);
  std::vector<nrv_u32> ids;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(agent_nrv_timer_create(Record<1>, 5000, NRV_TIMER_MODE_PERIODIC, &id), 0);
    ids.push_back(id);
  }
  EXPECT_EQ(agent_nrv_timer_create(Record<1>, 5000, NRV_TIMER_MODE_PERIODIC, &id), -3);
  EXPECT_EQ(agent_nrv_timer_delete(ids[50]), 0);
  EXPECT_EQ(agent_nrv_timer_create(Record<1>, 5000, NRV_TIMER_MODE_PERIODIC, &id), 0);
  EXPECT_EQ(agent_nrv_timer_delete(0xABCDEF), 1);
}

TEST_F(TimerTest, DeletedTimersNeverFire) {
  nrv_u32 shot, periodic;
  ASSERT_EQ(agent_nrv_timer_create(Record<1>, 100, NRV_TIMER_MODE_ONE_SHOT, &shot), 0);
  ASSERT_EQ(agent_nrv_timer_create(Record<2>, 100, NRV_TIMER_MODE_PERIODIC, &periodic), 0);
  Step();
  EXPECT_EQ(agent_nrv_timer_delete(shot), 1);  // fired one-shot: id gone
  EXPECT_EQ(agent_nrv_timer_delete(periodic), 0);
  EXPECT_EQ(agent_nrv_timer_delete(periodic), 1);
  for (int i = 0; i < 3; ++i) Step();
  EXPECT_EQ(Fired(), (std::vector<int>{1, 2}));
}

TEST_F(TimerTest, IdsWrapSkippingAllOnes) {
  agent_nrv_timer_TEST_set_next_id(0xFFFFFFFEU);
  nrv_u32 a, b;
  ASSERT_EQ(agent_nrv_timer_create(Record<1>, 100, NRV_TIMER_MODE_PERIODIC, &a), 0);
  ASSERT_EQ(agent_nrv_timer_create(Record<1>, 100, NRV_TIMER_MODE_PERIODIC, &b), 0);
  EXPECT_EQ(a, 0xFFFFFFFEU);
  EXPECT_EQ(b, 0U);
  EXPECT_EQ(agent_nrv_timer_delete(a), 0);
  EXPECT_EQ(agent_nrv_timer_delete(b), 0);
}

TEST_F(TimerTest, LostTicksCollapseAndClockStepsBackDoNotTick) {
  nrv_u32 id;
  ASSERT_EQ(agent_nrv_timer_create(Record<1>, 300, NRV_TIMER_MODE_ONE_SHOT, &id), 0);
  Step(1000);  // ten ticks measured: one is processed
  EXPECT_EQ(agent_nrv_timer_get_ticks(), base_ticks_ + 1);
  EXPECT_TRUE(Fired().empty());
  Step(200);  // two pending ticks are both processed
  EXPECT_EQ(agent_nrv_timer_get_ticks(), base_ticks_ + 3);
  EXPECT_EQ(Fired(), (std::vector<int>{1}));

  Step(-10000);  // wall clock set back: no tick
  EXPECT_EQ(agent_nrv_timer_get_ticks(), base_ticks_ + 3);
  Step(50);  // below one tick: time accumulates
  EXPECT_EQ(agent_nrv_timer_get_ticks(), base_ticks_ + 3);
  Step(50);
  EXPECT_EQ(agent_nrv_timer_get_ticks(), base_ticks_ + 4);
}

// ---- The tick thread's sleep between due ticks ----

// What the tick thread does between two clock steps: sleeps the planned wait (on the fake clock),
// plus any lateness, then steps. The planned wait in microseconds.
nrv_s64 SleepAndStep(nrv_s64 late_us = 0) {
  nrv_s64 us = agent_nrv_timer_idle_wait_us();
  g_timer_now += us + late_us;
  agent_nrv_timer_agent_tick_trig();
  return us;
}

TEST_F(TimerTest, IdleThreadSleepsUntilTheNextDueTickAndPassesEveryTick) {
  EXPECT_EQ(agent_nrv_timer_idle_wait_us(), 102'400'000) << "nothing armed: one turn of the wheel";
  nrv_u32 id;
  ASSERT_EQ(agent_nrv_timer_create(Record<1>, 1000, NRV_TIMER_MODE_PERIODIC, &id), 0);
  ASSERT_EQ(agent_nrv_timer_create(Record<2>, 3500, NRV_TIMER_MODE_ONE_SHOT, &id), 0);
  std::vector<nrv_s64> waits;
  for (int i = 0; i < 5; ++i) waits.push_back(SleepAndStep());
  EXPECT_EQ(waits, (std::vector<nrv_s64>{1'000'000, 1'000'000, 1'000'000, 500'000, 500'000}));
  EXPECT_EQ(Fired(), (std::vector<int>{1, 1, 1, 2, 1}));
  EXPECT_EQ(agent_nrv_timer_get_ticks(), base_ticks_ + 40) << "ticks slept through are passed, not lost";
}

TEST_F(TimerTest, TimerLongerThanATurnFiresOnTimeAcrossIdleSleeps) {
  nrv_u32 id;
  ASSERT_EQ(agent_nrv_timer_create(Record<1>, 250'000, NRV_TIMER_MODE_ONE_SHOT, &id), 0);
  EXPECT_EQ(SleepAndStep(), 102'400'000);
  EXPECT_EQ(SleepAndStep(), 102'400'000);
  EXPECT_TRUE(Fired().empty());
  EXPECT_EQ(SleepAndStep(), 45'200'000);
  EXPECT_EQ(Fired(), (std::vector<int>{1}));
  EXPECT_EQ(agent_nrv_timer_get_ticks(), base_ticks_ + 2500);
}

TEST_F(TimerTest, TimerCreatedDuringAnIdleSleepCountsFromNow) {
  nrv_u32 id;
  ASSERT_EQ(agent_nrv_timer_create(Record<1>, 10'000, NRV_TIMER_MODE_ONE_SHOT, &id), 0);
  ASSERT_EQ(agent_nrv_timer_idle_wait_us(), 10'000'000);
  g_timer_now += 3'000'000;  // three seconds into the sleep another thread creates a timer
  ASSERT_EQ(agent_nrv_timer_create(Record<2>, 1000, NRV_TIMER_MODE_ONE_SHOT, &id), 0);
  agent_nrv_timer_agent_tick_trig();  // the create woke the thread
  EXPECT_TRUE(Fired().empty());
  EXPECT_EQ(SleepAndStep(), 1'000'000) << "the new timer falls due one second after its create";
  EXPECT_EQ(Fired(), (std::vector<int>{2}));
  EXPECT_EQ(SleepAndStep(), 6'000'000) << "the first keeps its own due time";
  EXPECT_EQ(Fired(), (std::vector<int>{2, 1}));
  EXPECT_EQ(agent_nrv_timer_get_ticks(), base_ticks_ + 100);
}

// The tick count up to now while the thread sleeps: the ticks elapsed so far, none past the due one.
TEST_F(TimerTest, CurrentTicksCountTheSleepSoFar) {
  nrv_u32 id;
  ASSERT_EQ(agent_nrv_timer_create(Record<1>, 10'000, NRV_TIMER_MODE_ONE_SHOT, &id), 0);
  ASSERT_EQ(agent_nrv_timer_idle_wait_us(), 10'000'000);
  g_timer_now += 3'050'000;
  EXPECT_EQ(agent_nrv_timer_get_ticks(), base_ticks_) << "the thread has counted nothing yet";
  EXPECT_EQ(agent_nrv_timer_current_ticks(), base_ticks_ + 30);
  g_timer_now += 20'000'000;  // the thread is late: the due tick stays its to count
  EXPECT_EQ(agent_nrv_timer_current_ticks(), base_ticks_ + 99);
  agent_nrv_timer_agent_tick_trig();
  EXPECT_EQ(Fired(), (std::vector<int>{1}));
}

TEST_F(TimerTest, WakingLateFromAnIdleSleepIsAStallBeyondThePlan) {
  nrv_u32 id;
  ASSERT_EQ(agent_nrv_timer_create(Record<1>, 5000, NRV_TIMER_MODE_ONE_SHOT, &id), 0);
  ASSERT_EQ(agent_nrv_timer_create(Record<2>, 5100, NRV_TIMER_MODE_ONE_SHOT, &id), 0);
  SleepAndStep(2'000'000);  // 70 ticks measured, 49 planned: the wheel advances to the due tick only
  EXPECT_EQ(Fired(), (std::vector<int>{1}));
  EXPECT_EQ(agent_nrv_timer_get_ticks(), base_ticks_ + 50);
  SleepAndStep();
  EXPECT_EQ(Fired(), (std::vector<int>{1, 2}));
}

// ---- Deletion from callbacks ----

nrv_u32 g_self_id;
std::atomic<int> g_self_calls{0};
std::atomic<int> g_self_delete_result{-100};

void DeleteSelf(const void *) {
  g_self_calls++;
  g_self_delete_result = agent_nrv_timer_delete(g_self_id);
}

TEST_F(TimerTest, PeriodicCallbackMayDeleteItsOwnTimer) {
  ASSERT_EQ(agent_nrv_timer_create(DeleteSelf, 100, NRV_TIMER_MODE_PERIODIC, &g_self_id), 0);
  g_self_calls = 0;
  for (int i = 0; i < 5; ++i) Step();
  EXPECT_EQ(g_self_calls.load(), 1);
  EXPECT_EQ(g_self_delete_result.load(), 0);
  // The record is free again and serves a new timer.
  nrv_u32 id;
  ASSERT_EQ(agent_nrv_timer_create(Record<1>, 100, NRV_TIMER_MODE_ONE_SHOT, &id), 0);
  Step();
  EXPECT_EQ(Fired(), (std::vector<int>{1}));
}

TEST_F(TimerTest, OneShotCallbackDeletingItselfGetsUnknownId) {
  ASSERT_EQ(agent_nrv_timer_create(DeleteSelf, 100, NRV_TIMER_MODE_ONE_SHOT, &g_self_id), 0);
  g_self_calls = 0;
  Step();
  EXPECT_EQ(g_self_calls.load(), 1);
  EXPECT_EQ(g_self_delete_result.load(), 1);
}

nrv_u32 g_victim_id;
void DeleteVictim(const void *) {
  Record<1>(nullptr);
  EXPECT_EQ(agent_nrv_timer_delete(g_victim_id), 0);
}

TEST_F(TimerTest, CallbackDeletingATimerDueInTheSameTickCancelsIt) {
  nrv_u32 id;
  ASSERT_EQ(agent_nrv_timer_create(DeleteVictim, 200, NRV_TIMER_MODE_ONE_SHOT, &id), 0);
  ASSERT_EQ(agent_nrv_timer_create(Record<2>, 200, NRV_TIMER_MODE_PERIODIC, &g_victim_id), 0);
  for (int i = 0; i < 6; ++i) Step();
  EXPECT_EQ(Fired(), (std::vector<int>{1}));
}

std::mutex g_block_mu;
std::condition_variable g_block_cv;
bool g_block_running = false;
bool g_block_release = false;
std::atomic<int> g_block_calls{0};

void Blocking(const void *) {
  g_block_calls++;
  std::unique_lock<std::mutex> l(g_block_mu);
  g_block_running = true;
  g_block_cv.notify_all();
  g_block_cv.wait(l, [] { return g_block_release; });
}

TEST_F(TimerTest, DeleteWaitsForARunningCallbackWhichIsNotCalledAgain) {
  {
    std::lock_guard<std::mutex> l(g_block_mu);
    g_block_running = false;
    g_block_release = false;
  }
  g_block_calls = 0;
  nrv_u32 id;
  ASSERT_EQ(agent_nrv_timer_create(Blocking, 100, NRV_TIMER_MODE_PERIODIC, &id), 0);
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    while (!stop) Step();
  });
  {
    std::unique_lock<std::mutex> l(g_block_mu);
    ASSERT_TRUE(g_block_cv.wait_for(l, std::chrono::seconds(10), [] { return g_block_running; }));
  }
  std::atomic<bool> deleted{false};
  std::atomic<int> result{-100};
  std::thread deleter([&] {
    result = agent_nrv_timer_delete(id);
    deleted = true;
  });
  // Other timer operations still work while the delete waits.
  nrv_u32 other;
  ASSERT_EQ(agent_nrv_timer_create(Record<1>, 60000, NRV_TIMER_MODE_ONE_SHOT, &other), 0);
  EXPECT_EQ(agent_nrv_timer_delete(other), 0);
  // Released only once the delete waits: a delete not yet begun cannot stop the calls that follow.
  auto waiting_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (agent_nrv_timer_TEST_delete_waiters() == 0 && std::chrono::steady_clock::now() < waiting_by) {
    std::this_thread::yield();
  }
  EXPECT_EQ(agent_nrv_timer_TEST_delete_waiters(), 1u);
  EXPECT_FALSE(deleted.load());  // the callback is still running
  {
    std::lock_guard<std::mutex> l(g_block_mu);
    g_block_release = true;
  }
  g_block_cv.notify_all();
  deleter.join();
  EXPECT_EQ(result.load(), 0);
  int calls = g_block_calls.load();
  // Let the ticker run a few more ticks: the deleted timer must stay silent.
  nrv_u64 ticks = agent_nrv_timer_get_ticks();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (agent_nrv_timer_get_ticks() < ticks + 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  stop = true;
  ticker.join();
  EXPECT_EQ(g_block_calls.load(), calls);
  EXPECT_EQ(calls, 1);
}

}  // namespace
