#include "devmon/devmon_timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

std::atomic<nrv_u64> g_now{1'000'000'000};
nrv_u64 FakeNow() { return g_now.load(); }
void NoSleep(nrv_u32) {}

// Which callback fired, in order.
std::vector<int> g_fired;
template <int N>
int Mark(nrv_u32 arg) {
  EXPECT_EQ(arg, 0u);
  g_fired.push_back(N);
  return 0;
}

class DevmonTimer : public testing::Test {
 protected:
  void SetUp() override {
    devmon_timer_set_clock({FakeNow, NoSleep});
    ASSERT_EQ(devmon_timer_initialize(), 0);
    g_fired.clear();
  }
  void TearDown() override { devmon_timer_set_clock({nullptr, nullptr}); }
  // Advances the clock one tick and runs one pass, n times.
  static void Ticks(int n) {
    for (int i = 0; i < n; ++i) {
      g_now += 100'000;
      devmon_timer_tick_trig();
    }
  }
  // Number of ticks until the first firing, at most limit.
  static int TicksUntilFired(int limit) {
    for (int i = 1; i <= limit; ++i) {
      Ticks(1);
      if (!g_fired.empty()) return i;
    }
    return -1;
  }
};

TEST_F(DevmonTimer, PeriodsFireAfterTheirTicks) {
  struct Case {
    nrv_u32 ms;
    int ticks;
  };
  const Case cases[] = {{0, 1}, {50, 1}, {100, 1}, {199, 1}, {200, 2}, {102400, 1024}, {102500, 1025}, {204800, 2048},
                        {204900, 2049}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ms);
    ASSERT_EQ(devmon_timer_initialize(), 0);
    g_fired.clear();
    Ticks(7);  // not from slot 0
    nrv_u32 id;
    ASSERT_EQ(devmon_timer_create(Mark<1>, c.ms, DEVMON_TIMER_MODE_ONESHOT, &id), 0);
    EXPECT_EQ(TicksUntilFired(c.ticks + 2), c.ticks);
  }
}

TEST_F(DevmonTimer, PeriodicFiresEveryPeriodAndOneShotOnce) {
  nrv_u32 p, o;
  ASSERT_EQ(devmon_timer_create(Mark<1>, 300, DEVMON_TIMER_MODE_PERIODIC, &p), 0);
  ASSERT_EQ(devmon_timer_create(Mark<2>, 500, DEVMON_TIMER_MODE_ONESHOT, &o), 0);
  Ticks(10);
  EXPECT_EQ(g_fired, (std::vector<int>{1, 2, 1, 1}));
  EXPECT_EQ(devmon_timer_delete(o), 1);  // a one-shot timer that fired is gone
  EXPECT_EQ(devmon_timer_delete(p), 0);
  EXPECT_EQ(devmon_timer_delete(p), 1);
  g_fired.clear();
  Ticks(10);
  EXPECT_TRUE(g_fired.empty());
  EXPECT_EQ(devmon_timer_idle_count(), DEVMON_TIMER_MAX);
}

TEST_F(DevmonTimer, TwoLongTimersInOneSlotKeepTheirDueTimes) {
  // 1025 and 3073 ticks land in the same slot, two turns apart in its sorted list.
  nrv_u32 a, b;
  ASSERT_EQ(devmon_timer_create(Mark<1>, 102500, DEVMON_TIMER_MODE_ONESHOT, &a), 0);
  ASSERT_EQ(devmon_timer_create(Mark<2>, 307300, DEVMON_TIMER_MODE_ONESHOT, &b), 0);
  Ticks(1025);
  EXPECT_EQ(g_fired, (std::vector<int>{1}));
  Ticks(2047);
  EXPECT_EQ(g_fired, (std::vector<int>{1}));
  Ticks(1);
  EXPECT_EQ(g_fired, (std::vector<int>{1, 2}));

  // Deleting the first keeps the second's due time.
  g_fired.clear();
  ASSERT_EQ(devmon_timer_create(Mark<1>, 102500, DEVMON_TIMER_MODE_ONESHOT, &a), 0);
  ASSERT_EQ(devmon_timer_create(Mark<2>, 307300, DEVMON_TIMER_MODE_ONESHOT, &b), 0);
  ASSERT_EQ(devmon_timer_delete(a), 0);
  Ticks(3072);
  EXPECT_TRUE(g_fired.empty());
  Ticks(1);
  EXPECT_EQ(g_fired, (std::vector<int>{2}));

  // Inserted in the other order, the list still fires the shorter first.
  g_fired.clear();
  ASSERT_EQ(devmon_timer_create(Mark<2>, 307300, DEVMON_TIMER_MODE_ONESHOT, &b), 0);
  ASSERT_EQ(devmon_timer_create(Mark<1>, 102500, DEVMON_TIMER_MODE_ONESHOT, &a), 0);
  Ticks(1025);
  EXPECT_EQ(g_fired, (std::vector<int>{1}));
  Ticks(2048);
  EXPECT_EQ(g_fired, (std::vector<int>{1, 2}));
}

TEST_F(DevmonTimer, HundredTimersAtMostAndTheArgumentsChecked) {
  std::vector<nrv_u32> ids(DEVMON_TIMER_MAX);
  for (nrv_u32 &id : ids) ASSERT_EQ(devmon_timer_create(Mark<1>, 100, DEVMON_TIMER_MODE_ONESHOT, &id), 0);
  nrv_u32 extra;
  EXPECT_EQ(devmon_timer_create(Mark<2>, 100, DEVMON_TIMER_MODE_ONESHOT, &extra), -3);
  Ticks(1);  // one-shot timers fire and come back
  EXPECT_EQ(devmon_timer_create(Mark<2>, 100, DEVMON_TIMER_MODE_ONESHOT, &extra), 0);
  EXPECT_EQ(devmon_timer_create(Mark<2>, 100, DEVMON_TIMER_MODE_ONESHOT, nullptr), -1);
  EXPECT_EQ(devmon_timer_create(Mark<2>, 100, 2, &extra), -2);
  EXPECT_EQ(devmon_timer_create(Mark<2>, 100, -1, &extra), -2);
  EXPECT_EQ(devmon_timer_delete(0xFFFFFFFFu), 1);
}

TEST_F(DevmonTimer, IdentifiersStartAtZeroAndSkipTheLastValue) {
  nrv_u32 id;
  ASSERT_EQ(devmon_timer_create(Mark<1>, 100, DEVMON_TIMER_MODE_PERIODIC, &id), 0);
  EXPECT_EQ(id, 0u);
  ASSERT_EQ(devmon_timer_delete(id), 0);
  // Walk the counter to its end: create and delete.
  nrv_u32 last = 0;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(devmon_timer_create(Mark<1>, 100, DEVMON_TIMER_MODE_PERIODIC, &last), 0);
    ASSERT_EQ(devmon_timer_delete(last), 0);
  }
  EXPECT_EQ(last, 5u);
  // After 0xFFFFFFFE the counter goes back to 0: 0xFFFFFFFF is never issued.
  devmon_timer_TEST_set_next_id(0xFFFFFFFEu);
  nrv_u32 a, b;
  ASSERT_EQ(devmon_timer_create(Mark<1>, 100, DEVMON_TIMER_MODE_PERIODIC, &a), 0);
  ASSERT_EQ(devmon_timer_create(Mark<1>, 100, DEVMON_TIMER_MODE_PERIODIC, &b), 0);
  EXPECT_EQ(a, 0xFFFFFFFEu);
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(devmon_timer_delete(a), 0);
  EXPECT_EQ(devmon_timer_delete(b), 0);
}

TEST_F(DevmonTimer, ClockBackAddsNoTickAndAJumpIsOneLateTick) {
  nrv_u32 id;
  ASSERT_EQ(devmon_timer_create(Mark<1>, 300, DEVMON_TIMER_MODE_PERIODIC, &id), 0);
  nrv_u64 ticks = devmon_timer_get_ticks();
  g_now -= 10'000'000;  // back ten seconds
  devmon_timer_tick_trig();
  EXPECT_EQ(devmon_timer_get_ticks(), ticks);
  Ticks(2);
  EXPECT_TRUE(g_fired.empty());
  Ticks(1);
  EXPECT_EQ(g_fired.size(), 1u);
  // Two ticks at once are both processed; more are one.
  ticks = devmon_timer_get_ticks();
  g_now += 200'000;
  devmon_timer_tick_trig();
  EXPECT_EQ(devmon_timer_get_ticks(), ticks + 2);
  g_now += 60'000'000;
  devmon_timer_tick_trig();
  EXPECT_EQ(devmon_timer_get_ticks(), ticks + 3);
  // A sub-tick step adds nothing and is not lost: two half ticks make one.
  ticks = devmon_timer_get_ticks();
  g_now += 50'000;
  devmon_timer_tick_trig();
  EXPECT_EQ(devmon_timer_get_ticks(), ticks);
  g_now += 60'000;
  devmon_timer_tick_trig();
  EXPECT_EQ(devmon_timer_get_ticks(), ticks + 1);
}

nrv_u32 g_self_id;
nrv_u32 g_child_id;
int g_child_result = 99;
int DeleteSelfCreateAnother(nrv_u32) {
  g_fired.push_back(1);
  EXPECT_EQ(devmon_timer_delete(g_self_id), 0);
  g_child_result = devmon_timer_create(Mark<2>, 100, DEVMON_TIMER_MODE_ONESHOT, &g_child_id);
  return 0;
}

// What the timer thread does between passes on the real clock: sleeps the planned wait (here on the
// fake clock), plus any lateness, then passes. The planned wait in microseconds.
long long SleepAndPass(long long late_us = 0) {
  long long us = devmon_timer_idle_wait_us();
  g_now += static_cast<nrv_u64>(us + late_us);
  devmon_timer_tick_trig();
  return us;
}

TEST_F(DevmonTimer, IdleThreadSleepsUntilTheNextDueTick) {
  EXPECT_EQ(devmon_timer_idle_wait_us(), 102'400'000) << "nothing armed: one turn";
  nrv_u32 id;
  ASSERT_EQ(devmon_timer_create(Mark<1>, 1000, DEVMON_TIMER_MODE_PERIODIC, &id), 0);
  ASSERT_EQ(devmon_timer_create(Mark<2>, 250'000, DEVMON_TIMER_MODE_ONESHOT, &id), 0);
  for (int i = 0; i < 24; ++i) ASSERT_EQ(SleepAndPass(), 1'000'000);
  EXPECT_EQ(g_fired.size(), 24u);
  const nrv_u64 ticks = devmon_timer_get_ticks();
  // Past two turns by whole-second sleeps: the long timer's turns were counted down on the way.
  for (int i = 0; i < 226; ++i) SleepAndPass();
  EXPECT_EQ(devmon_timer_get_ticks(), ticks + 2260) << "ticks slept through are passed, not lost";
  EXPECT_EQ(std::count(g_fired.begin(), g_fired.end(), 2), 1);
}

TEST_F(DevmonTimer, TimerCreatedDuringAnIdleSleepCountsFromNowAndALateWakeIsAStall) {
  nrv_u32 id;
  ASSERT_EQ(devmon_timer_create(Mark<1>, 10'000, DEVMON_TIMER_MODE_ONESHOT, &id), 0);
  ASSERT_EQ(devmon_timer_idle_wait_us(), 10'000'000);
  g_now += 3'000'000;  // three seconds into the sleep
  ASSERT_EQ(devmon_timer_create(Mark<2>, 1000, DEVMON_TIMER_MODE_ONESHOT, &id), 0);
  devmon_timer_tick_trig();  // the create woke the thread
  EXPECT_EQ(SleepAndPass(), 1'000'000);
  EXPECT_EQ(g_fired, (std::vector<int>{2}));
  // Two seconds late for the first: the wheel goes only as far as its due tick.
  const nrv_u64 ticks = devmon_timer_get_ticks();
  EXPECT_EQ(SleepAndPass(2'000'000), 6'000'000);
  EXPECT_EQ(g_fired, (std::vector<int>{2, 1}));
  EXPECT_EQ(devmon_timer_get_ticks(), ticks + 60);
}

TEST_F(DevmonTimer, CallbackDeletesItselfAndCreatesAnother) {
  ASSERT_EQ(devmon_timer_create(DeleteSelfCreateAnother, 100, DEVMON_TIMER_MODE_PERIODIC, &g_self_id), 0);
  Ticks(1);
  EXPECT_EQ(g_child_result, 0);
  Ticks(3);
  EXPECT_EQ(g_fired, (std::vector<int>{1, 2}));
  EXPECT_EQ(devmon_timer_idle_count(), DEVMON_TIMER_MAX);
}

std::atomic<int> g_in_callback{0};
std::atomic<bool> g_release{false};
int Blocking(nrv_u32) {
  g_in_callback = 1;
  while (!g_release.load()) std::this_thread::yield();
  g_in_callback = 2;
  return 0;
}

TEST_F(DevmonTimer, DeleteFromAnotherThreadWaitsForTheRunningCallback) {
  nrv_u32 id;
  ASSERT_EQ(devmon_timer_create(Blocking, 100, DEVMON_TIMER_MODE_PERIODIC, &id), 0);
  g_in_callback = 0;
  g_release = false;
  std::thread ticker([] { Ticks(1); });
  while (g_in_callback.load() != 1) std::this_thread::yield();
  // Other timers can be made while the callback runs: the wheel lock is free.
  nrv_u32 other;
  ASSERT_EQ(devmon_timer_create(Mark<1>, 100, DEVMON_TIMER_MODE_ONESHOT, &other), 0);
  std::atomic<bool> deleted{false};
  std::thread deleter([&] {
    EXPECT_EQ(devmon_timer_delete(id), 0);
    deleted = true;
  });
  EXPECT_FALSE(deleted.load());
  g_release = true;
  deleter.join();
  EXPECT_EQ(g_in_callback.load(), 2);  // the delete returned after the callback
  ticker.join();
  g_fired.clear();
  Ticks(3);
  EXPECT_EQ(g_fired, (std::vector<int>{1}));  // the deleted timer fires no more
}

}  // namespace
