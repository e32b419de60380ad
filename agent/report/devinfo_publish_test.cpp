#include <string.h>

#include <atomic>
#include <map>
#include <thread>

#include "config/config_test_support.h"
#include "report/devinfo_publish.h"
#include "utility/timer_test_support.h"

namespace {

TEST(LiteQueueTest, RingCases) {
  struct Case {
    const char *name;
    uint32_t len;
    std::vector<int32_t> push;      // message types; sub-type 2
    std::vector<int> push_results;  // one per push
    int pops;                       // then pop this many
    std::vector<int32_t> popped;    // types popped, in order
    uint32_t size_after;
  };
  const Case cases[] = {
      {"full", 2, {1, 2, 3}, {0, 0, 1}, 3, {1, 2}, 0},
      {"duplicate kept once", 3, {1, 1, 2}, {0, 0, 0}, 3, {1, 2}, 0},
      {"length 1", 1, {1, 2}, {0, 1}, 1, {1}, 0},
      {"uncreated above 299", 300, {1}, {1}, 1, {}, 0},
      {"uncreated at 0", 0, {1}, {1}, 1, {}, 0},
      {"longest", 299, {1, 2, 3}, {0, 0, 0}, 1, {1}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MsgQueueLite q;
    InitLiteQueue(&q, c.len);
    for (size_t i = 0; i < c.push.size(); ++i) {
      MsgNode msg = {c.push[i], 2, 0, nullptr};
      EXPECT_EQ(PushToLiteQueue(&msg, &q), c.push_results[i]) << i;
    }
    std::vector<int32_t> popped;
    for (int i = 0; i < c.pops; ++i) {
      MsgNode msg = {};
      if (PopFromLiteQueue(&q, &msg) == 0) popped.push_back(msg.type);
    }
    EXPECT_EQ(popped, c.popped);
    EXPECT_EQ(SizeForLiteQueue(&q), c.size_after);
  }
}

TEST(LiteQueueTest, WrapsAroundItsEnd) {
  MsgQueueLite q;
  InitLiteQueue(&q, 2);
  std::vector<int32_t> popped;
  for (int32_t type = 1; type <= 7; ++type) {
    MsgNode in = {type, 2, 0, nullptr};
    ASSERT_EQ(PushToLiteQueue(&in, &q), 0);
    MsgNode out = {};
    ASSERT_EQ(PopFromLiteQueue(&q, &out), 0);
    popped.push_back(out.type);
  }
  EXPECT_EQ(popped, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(IsEmptyLiteQueue(&q), 0);
  EXPECT_EQ(IsFullLiteQueue(&q), 1);
}

// The task thread's wait: a push wakes it at once (an hour's bound could not end this case), and an
// empty queue gives nothing back at the bound.
TEST(LiteQueueTest, WaitingPopTakesAPushAsItComes) {
  MsgQueueLite q;
  InitLiteQueue(&q, 4);
  MsgNode out = {};
  EXPECT_EQ(WaitPopFromLiteQueue(&q, &out, 1), 1);
  std::thread pusher([&q] {
    MsgNode in = {1000, 2, 0, nullptr};
    EXPECT_EQ(PushToLiteQueue(&in, &q), 0);
  });
  EXPECT_EQ(WaitPopFromLiteQueue(&q, &out, 3600 * 1000), 0);
  pusher.join();
  EXPECT_EQ(out.type, 1000);
  EXPECT_EQ(SizeForLiteQueue(&q), 0u);
}

// A test processor: collects what the test puts in `data`, reports with the result the test sets.
struct Processor {
  bool collect_ok = true;
  uint8_t data = 1;
  int report_result = 0;
  std::vector<int> reports;  // tick of each report
  std::vector<int> collects;
  int tick = 0;
};
Processor *g_proc = nullptr;

int TestCollect(void *buf) {
  g_proc->collects.push_back(g_proc->tick);
  if (!g_proc->collect_ok) return 1;
  memset(buf, g_proc->data, 16);
  return 0;
}
int TestReport(void *buf) {
  EXPECT_NE(static_cast<uint8_t *>(buf)[0], 0) << "a zero-filled buffer was reported";
  g_proc->reports.push_back(g_proc->tick);
  return g_proc->report_result;
}

class DevInfoPublishTest : public ::testing::Test {
 protected:
  // Configuration in the agent's file, then the processors replaced by one test processor.
  void Init(const std::string &conf) {
    conf_test::WriteFile(root_.Conf("norvane_agent_conf"), conf);
    devinfo_TEST_reset();
    ASSERT_EQ(InitCollectParams(), 0);
    g_devInfoProcessList.clear();
    ASSERT_EQ(MakeDevInfoDataToList(DEV_NET_INFO, TestCollect, TestReport, 16), 0);
    g_proc = &proc_;
  }
  void TearDown() override {
    devinfo_TEST_reset();
    g_proc = nullptr;
  }
  // Ticks as the timer does, working the queue after each tick as the task thread would.
  void Run(int ticks) {
    for (int i = 0; i < ticks; ++i) {
      ++proc_.tick;
      OnDevInfoProcessTimer(nullptr);
      MsgNode msg = {};
      while (PopFromLiteQueue(&g_devInfoProcessMsgQue, &msg) == 0) ProcessDevInfoMsg(msg);
    }
  }
  DevInfoData &Data() { return *g_devInfoProcessList.front(); }

  conf_test::Root root_{conf_test::Lay::kNone};
  Processor proc_;
};

TEST_F(DevInfoPublishTest, PeriodsOfCollectAndReport) {
  Init("devinfo_collect_period=3\ndevinfo_timer_period=5\n");
  Run(11);
  EXPECT_EQ(proc_.collects, (std::vector<int>{1, 4, 7, 10}));
  // Tick 1: the change report and the periodic one; then only periodic reports (data unchanged).
  EXPECT_EQ(proc_.reports, (std::vector<int>{1, 1, 6, 11}));
}

TEST_F(DevInfoPublishTest, ChangeIsReportedOnce) {
  Init("devinfo_collect_period=1\ndevinfo_timer_period=1000\n");
  Run(1);
  proc_.reports.clear();
  Run(2);
  EXPECT_TRUE(proc_.reports.empty());
  proc_.data = 2;
  Run(2);
  EXPECT_EQ(proc_.reports, (std::vector<int>{4}));
  EXPECT_EQ(Data().state.code, DEVINFO_REPORT_SUCCEED);
}

TEST_F(DevInfoPublishTest, RetransmissionsBackOffThenStop) {
  Init("devinfo_collect_period=1000\ndevinfo_timer_period=1000\ndevinfo_retransmit_period=2\n");
  proc_.report_result = 1;
  Run(40);
  // Tick 1: change report and periodic report; then one retransmission 1x, 2x and 3x the period
  // (plus the tick that queues it) after each failure, and none after the fourth failure.
  EXPECT_EQ(proc_.reports, (std::vector<int>{1, 1, 4, 9, 16}));
  EXPECT_EQ(Data().state.code, DEVINFO_REPORT_FAILED);
  EXPECT_EQ(Data().state.tryCount, 4u);
}

TEST_F(DevInfoPublishTest, RetransmissionThatSucceedsEndsTheFailedState) {
  Init("devinfo_collect_period=1000\ndevinfo_timer_period=1000\ndevinfo_retransmit_period=2\n");
  proc_.report_result = 1;
  Run(1);
  proc_.report_result = 0;
  Run(10);
  EXPECT_EQ(proc_.reports, (std::vector<int>{1, 1, 4}));
  EXPECT_EQ(Data().state.code, DEVINFO_REPORT_SUCCEED);
  EXPECT_EQ(Data().state.tryCount, 0u);
}

TEST_F(DevInfoPublishTest, NeverCollectedReportsNothing) {
  Init("devinfo_collect_period=2\ndevinfo_timer_period=1\n");
  proc_.collect_ok = false;
  Run(5);
  ForceReportAllDevInfo(nullptr);
  Run(1);
  EXPECT_FALSE(proc_.collects.empty());
  EXPECT_TRUE(proc_.reports.empty());
}

TEST_F(DevInfoPublishTest, ForcedReportQueuedOnceBesideACollect) {
  Init("devinfo_collect_period=1000\ndevinfo_timer_period=1000\ndevinfo_msgqueue_len=5\n");
  MsgNode collect = {DEVINFO_MSG_COLLECT, DEV_INFO_ALL, 0, nullptr};
  ASSERT_EQ(PushToLiteQueue(&collect, &g_devInfoProcessMsgQue), 0);
  ForceReportAllDevInfo(nullptr);
  ForceReportAllDevInfo(nullptr);
  EXPECT_EQ(SizeForLiteQueue(&g_devInfoProcessMsgQue), 2u);
}

TEST_F(DevInfoPublishTest, QueueOfOneRefusesTheTicksReport) {
  Init("devinfo_collect_period=1000\ndevinfo_timer_period=1000\ndevinfo_msgqueue_len=1\n");
  OnDevInfoProcessTimer(nullptr);
  MsgNode msg = {};
  ASSERT_EQ(PopFromLiteQueue(&g_devInfoProcessMsgQue, &msg), 0);
  EXPECT_EQ(msg.type, DEVINFO_MSG_COLLECT);
  EXPECT_NE(PopFromLiteQueue(&g_devInfoProcessMsgQue, &msg), 0);
}

TEST_F(DevInfoPublishTest, UncreatedQueueNeverStopsTheTick) {
  Init("devinfo_msgqueue_len=300\n");
  Run(3);
  EXPECT_EQ(SizeForLiteQueue(&g_devInfoProcessMsgQue), 0u);
  EXPECT_TRUE(proc_.collects.empty());
}

// The count on the timer service's own clock, its timer armed for the next second at which something
// is due: collects, reports and retransmissions come at the same seconds as with a wake each second,
// also when a change on a handler's thread fails in the middle of a long span.
std::atomic<nrv_s64> g_tick_now{0};
nrv_s64 TickNow() { return g_tick_now.load(); }

class DevInfoTickTest : public DevInfoPublishTest {
 protected:
  static constexpr nrv_s64 kSecond = 1'000'000;
  struct Seen {
    std::vector<int> collects, reports;
  };

  // A change of the inventory found by a handler's collect, after the tick of second s.
  void Change() {
    proc_.data = static_cast<uint8_t>(proc_.data + 1);
    (void)DoCollect(MsgNode{DEVINFO_MSG_COLLECT, DEV_NET_INFO, 0, nullptr});
  }
  void WorkQueue() {
    MsgNode msg = {};
    while (PopFromLiteQueue(&g_devInfoProcessMsgQue, &msg) == 0) ProcessDevInfoMsg(msg);
  }
  // The old way: a step every second; the change half a second after second change_at.
  Seen EachSecond(const std::string &conf, int seconds, int change_at) {
    Init(conf);
    proc_ = Processor{};
    proc_.report_result = 1;
    for (int s = 1; s <= seconds; ++s) {
      Run(1);
      if (s == change_at) Change();
    }
    return {proc_.collects, proc_.reports};
  }
  // The timer armed for the next due second, the fake clock moved from wake to wake.
  Seen OnTimer(const std::string &conf, int seconds, int change_at) {
    Init(conf);
    proc_ = Processor{};
    proc_.report_result = 1;
    agent_nrv_timer_TEST_set_clock(TickNow);
    g_tick_now = 1'000'000'000'000;
    agent_nrv_timer_agent_tick_trig();  // the first step collapses to one tick: start from it
    const nrv_s64 start = g_tick_now;
    EXPECT_EQ(StartDevInfoTick(), 0);
    const nrv_s64 change_time = start + change_at * kSecond + kSecond / 2;
    const nrv_s64 end = start + seconds * kSecond + kSecond / 2;
    bool changed = false;
    Seen seen;
    for (;;) {
      nrv_s64 next = g_tick_now + agent_nrv_timer_idle_wait_us();
      if (!changed && change_at > 0 && next > change_time) {
        g_tick_now = change_time;
        proc_.tick = change_at;
        Change();
        changed = true;
        continue;
      }
      if (next > end) break;
      g_tick_now = next;
      agent_nrv_timer_agent_tick_trig();
      proc_.tick = static_cast<int>((g_tick_now - start) / kSecond);
      WorkQueue();
    }
    agent_nrv_timer_TEST_set_clock(nullptr);
    seen.collects = proc_.collects;
    seen.reports = proc_.reports;
    devinfo_TEST_reset();
    return seen;
  }

  oru_test::TimerService timers_;
};

TEST_F(DevInfoTickTest, TimerArmedForTheDueSecondKeepsTheSeconds) {
  ASSERT_TRUE(timers_.ok());
  struct Case {
    const char *what;
    std::string conf;
    int seconds;
    int change_at;  // 0: none
  };
  const Case cases[] = {
      {"periods only", "devinfo_collect_period=300\ndevinfo_timer_period=600\ndevinfo_retransmit_period=2\n", 1900, 0},
      {"failed change mid-span", "devinfo_collect_period=300\ndevinfo_timer_period=600\ndevinfo_retransmit_period=2\n",
       1900, 400},
      {"failed change in the first retransmissions", "devinfo_collect_period=7\ndevinfo_timer_period=11\n"
       "devinfo_retransmit_period=3\n", 120, 5},
      {"short periods", "devinfo_collect_period=1\ndevinfo_timer_period=2\ndevinfo_retransmit_period=0\n", 30, 9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Seen old_way = EachSecond(c.conf, c.seconds, c.change_at);
    Seen timer = OnTimer(c.conf, c.seconds, c.change_at);
    EXPECT_EQ(timer.collects, old_way.collects);
    EXPECT_EQ(timer.reports, old_way.reports);
    ASSERT_FALSE(timer.reports.empty());
  }
}

// Over half an hour with the default periods and the report's peer away, the count wakes the timer
// thread for the first second, the retransmissions' seconds and each collect and report.
TEST_F(DevInfoTickTest, SleepsThroughTheSecondsWithNothingDue) {
  ASSERT_TRUE(timers_.ok());
  Init("devinfo_retransmit_period=10\n");
  int wakes = 0;
  agent_nrv_timer_TEST_set_clock(TickNow);
  g_tick_now = 2'000'000'000'000;
  agent_nrv_timer_agent_tick_trig();
  const nrv_s64 start = g_tick_now;
  const nrv_s64 end = start + 1800 * kSecond;
  proc_.report_result = 1;
  ASSERT_EQ(StartDevInfoTick(), 0);
  for (;;) {
    nrv_s64 next = g_tick_now + agent_nrv_timer_idle_wait_us();
    if (next > end) break;
    g_tick_now = next;
    agent_nrv_timer_agent_tick_trig();
    ++wakes;
    proc_.tick = static_cast<int>((g_tick_now - start) / kSecond);
    WorkQueue();
  }
  agent_nrv_timer_TEST_set_clock(nullptr);
  // Seconds 1 to 64 while the three retransmissions count (each second, as before), then the collects
  // and reports (five more wakes); the wheel's empty turns (102.4 s) add one each: 1,800 before.
  EXPECT_LT(wakes, 100);
  EXPECT_EQ(proc_.collects, (std::vector<int>{1, 301, 601, 901, 1201, 1501}));
  EXPECT_EQ(Data().state.tryCount, 4u);
}

TEST(DevInfoProcessorTest, RefusedProcessors) {
  EXPECT_EQ(CreateDevInfoData(DEV_NET_INFO, nullptr, TestReport, 16), nullptr);
  EXPECT_EQ(CreateDevInfoData(DEV_NET_INFO, TestCollect, nullptr, 16), nullptr);
  EXPECT_EQ(CreateDevInfoData(DEV_NET_INFO, TestCollect, TestReport, 0), nullptr);
  EXPECT_EQ(CreateDevInfoData(DEV_NET_INFO, TestCollect, TestReport, MAX_DEV_INFO_MEM + 1), nullptr);
  std::unique_ptr<DevInfoData> ok(CreateDevInfoData(DEV_NET_INFO, TestCollect, TestReport, MAX_DEV_INFO_MEM));
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(SetDevInfoReportState(ok.get(), DEVINFO_ALL), 1);
  EXPECT_EQ(SetMetaData(ok.get(), "x", 1), 1);
}

TEST(RandomDelayTest, Bounds) {
  for (uint32_t max : {0u, 1u}) EXPECT_EQ(GetRandNum(max), 0u);
  std::map<uint32_t, int> seen;
  for (int i = 0; i < 2000; ++i) ++seen[GetRandNum(10)];
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen.begin()->first, 0u);
  EXPECT_EQ(seen.rbegin()->first, 9u);
  EXPECT_EQ(RandomDelayExecute(0, ForceReportAllDevInfo), 1);
  EXPECT_EQ(RandomDelayExecute(10, nullptr), 1);
}

}  // namespace
