#include "monitor/agent_watchdog.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include "monitor/agent_exit_hook.h"
#include "utility/oru_test_support.h"

namespace {

agent_thread_hb_monitor_t Slot(int slot) {
  pthread_mutex_lock(&g_agent_pthread_t.lock);
  agent_thread_hb_monitor_t v = agent_pthread_hb[slot];
  pthread_mutex_unlock(&g_agent_pthread_t.lock);
  return v;
}

void SetCount(int slot, nrv_u16 v) {
  pthread_mutex_lock(&g_agent_pthread_t.lock);
  agent_pthread_hb[slot].cur_times = v;
  pthread_mutex_unlock(&g_agent_pthread_t.lock);
}

class WatchdogSlots : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(agent_pthread_hb, 0, sizeof(agent_pthread_hb));
    agent_watchdog_set_check_timeout(AGENT_THREAD_CHECK_TIMEOUT_DEFAULT);
  }
};

TEST_F(WatchdogSlots, RegistrationScalesAndRaisesToTheFloor) {
  struct Case {
    nrv_u8 slot;
    nrv_u32 time_out;
    nrv_u32 multiplier;
    nrv_u32 expected;
  };
  constexpr Case cases[] = {
      {AGENT_SYSDISK_SUBHEALTH_T, 5, 10, 300},   {AGENT_MONITOR_T, 60, 10, 600},
      {AGENT_THREAD_POOL_MONITOR_T, 360, 10, 3600}, {AGENT_ALARM_SERVICE_T, 0, 10, 300},
      {AGENT_REQ_QUE_SERVICE_T, 180, 1, 180},    {AGENT_DEV_MON_PING_T, 30, 2, 60},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.slot);
    agent_watchdog_set_check_timeout(c.multiplier);
    agent_regsiter_inner_thread(c.slot, c.time_out, nullptr);
    agent_thread_hb_monitor_t s = Slot(c.slot);
    EXPECT_EQ(s.flag, 1);
    EXPECT_EQ(s.pthread_id, c.slot);
    EXPECT_EQ(s.time_out, c.expected);
    EXPECT_EQ(s.os_thread_id, (pid_t)syscall(SYS_gettid));
  }
}

TEST_F(WatchdogSlots, BeatReRegisterAndFree) {
  agent_regsiter_inner_thread(AGENT_STAT_T, 60, nullptr);
  SetCount(AGENT_STAT_T, 4);
  agent_regsiter_inner_thread(AGENT_STAT_T, 60, nullptr);  // keeps the count
  EXPECT_EQ(Slot(AGENT_STAT_T).cur_times, 4);
  agent_thread_set_hb(AGENT_STAT_T);
  EXPECT_EQ(Slot(AGENT_STAT_T).cur_times, 0);
  SetCount(AGENT_STAT_T, 3);
  agent_unregsiter_inner_thread(AGENT_STAT_T);
  EXPECT_EQ(Slot(AGENT_STAT_T).flag, 0);
  agent_regsiter_inner_thread(AGENT_STAT_T, 60, nullptr);  // starts afresh
  EXPECT_EQ(Slot(AGENT_STAT_T).cur_times, 0);
  agent_thread_set_hb(AGENT_ZK_HOP_T);  // beating a free slot does nothing else
  EXPECT_EQ(Slot(AGENT_ZK_HOP_T).flag, 0);
}

TEST_F(WatchdogSlots, SlotsOutOfRangeAreIgnored) {
  agent_thread_hb_monitor_t before[AGENT_THREAD_NUM];
  memcpy(before, agent_pthread_hb, sizeof(before));
  agent_thread_set_hb(AGENT_THREAD_NUM);
  agent_regsiter_inner_thread(255, 60, nullptr);
  agent_regsiter_inner_thread(AGENT_THREAD_NUM, 60, nullptr);
  agent_unregsiter_inner_thread(200);
  EXPECT_EQ(memcmp(before, agent_pthread_hb, sizeof(before)), 0);
}

// A registration has no line of its own: the checker's pass names the slots registered since the last
// pass and still held, in one line, once.
TEST_F(WatchdogSlots, RegistrationsAreNamedInOneLineAtTheNextPass) {
  nrv_test::TempRoot root;
  nrv_test::RunLog log(root);
  ASSERT_TRUE(log.ok());
  std::thread([] {
    pthread_setname_np(pthread_self(), "req_que_test");
    agent_regsiter_inner_thread(AGENT_REQ_QUE_SERVICE_T, 180, nullptr);
  }).join();
  agent_regsiter_inner_thread(AGENT_STAT_T, 60, nullptr);
  agent_regsiter_inner_thread(AGENT_ZK_HOP_T, 60, nullptr);
  agent_unregsiter_inner_thread(AGENT_ZK_HOP_T);
  EXPECT_EQ(log.Text().find("regsiter inner thread"), std::string::npos) << log.Text();

  agent_thread_report_registrations();
  agent_thread_report_registrations();  // nothing new: no line
  const std::string text = log.Text();
  std::string line;
  size_t lines = 0;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (l.find("regsiter inner thread") == std::string::npos) continue;
    line = l;
    ++lines;
  }
  ASSERT_EQ(lines, 1u) << text;
  EXPECT_NE(line.find(":regsiter inner thread ,id:time_out(thread): "), std::string::npos) << line;
  EXPECT_NE(line.find(" " + std::to_string(AGENT_REQ_QUE_SERVICE_T) + ":1800(req_que_test)"), std::string::npos)
      << line;
  EXPECT_NE(line.find(" " + std::to_string(AGENT_STAT_T) + ":600("), std::string::npos) << line;
  EXPECT_EQ(line.find(" " + std::to_string(AGENT_ZK_HOP_T) + ":"), std::string::npos) << line;
}

// ---- The checker, in child processes ----

// Long enough that a beating thread starved by a loaded machine still beats within the three-check limit.
constexpr nrv_u32 kPeriodMs = 250;

void ReportExit() {
  static const char text[] = "exit hook ran";
  (void)!write(2, text, sizeof(text) - 1);
}

std::atomic<int> g_callbacks{0};
void KeepAlive() { g_callbacks++; }

// Registers a slot with the shortest time-out (30 x 1 = 30: hung at the third check after the last
// beat), beats it for beat_periods check periods, then goes silent. Never returns normally.
void HangAfterBeating(int beat_periods) {
  agent_set_exit_hook(ReportExit);
  agent_watchdog_set_check_timeout(1);
  agent_watchdog_TEST_set_check_period_ms(kPeriodMs);
  if (start_inner_dead_loop_thread() != 0) _exit(3);
  agent_regsiter_inner_thread(AGENT_DISK_MON_T, 0, KeepAlive);
  for (int i = 0; i < beat_periods * 4; ++i) {
    agent_thread_set_hb(AGENT_DISK_MON_T);
    std::this_thread::sleep_for(std::chrono::milliseconds(kPeriodMs / 4));
  }
  if (beat_periods > 0) fprintf(stderr, "survived %d callbacks;", g_callbacks.load() > 0 ? 1 : 0);
  std::this_thread::sleep_for(std::chrono::seconds(30));
  _exit(4);  // the watchdog did not act
}

TEST(WatchdogDeathTest, SilentThreadEndsTheProcessWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(HangAfterBeating(0), ::testing::ExitedWithCode(1), "exit hook ran");
}

TEST(WatchdogDeathTest, BeatingThreadSurvivesUntilItStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Ten periods of beats outlast the three-check limit several times over; callbacks are called.
  EXPECT_EXIT(HangAfterBeating(10), ::testing::ExitedWithCode(1), "survived 1 callbacks;exit hook ran");
}

// Without an installed exit routine the run log is still written out before the end.
TEST(WatchdogDeathTest, DefaultExitWritesTheRunLog) {
  nrv_test::TempRoot root;
  EXPECT_EXIT(
      {
        nrv_test::RunLog log(root);
        if (!log.ok()) _exit(5);
        agent_set_exit_hook(nullptr);
        agent_watchdog_set_check_timeout(1);
        agent_watchdog_TEST_set_check_period_ms(kPeriodMs);
        if (start_inner_dead_loop_thread() != 0) _exit(3);
        agent_regsiter_inner_thread(AGENT_LOG_MON_T, 0, nullptr);
        std::this_thread::sleep_for(std::chrono::seconds(30));
        _exit(4);
      },
      ::testing::ExitedWithCode(1), "");
  std::string text = root.Read("/var/log/oam/uvo/run/norvane_agent.log");
  EXPECT_NE(text.find("agent thread 6:"), std::string::npos) << text;
  EXPECT_NE(text.find(" abnormal,30 no response."), std::string::npos) << text;
}

}  // namespace
