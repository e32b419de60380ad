// The message monitor: counting per command type, the 50-type limit, the roll-over that keeps the
// busiest interval, the print, and counts from many threads.
#include <gtest/gtest.h>
#include <stdarg.h>

#include <string>
#include <thread>
#include <vector>

#include "cm_msg_monitor.h"
#include "cm_test_util.h"
#include "cm_thread.h"

namespace {

std::string g_printed;
void Collect(const char *fmt, ...) {
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);
  g_printed += line;
}

class MsgMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mem_.ok());
    ASSERT_EQ(0, cm_timer_init(CM_THREAD_CREATE_WITH_DEFAULT_SIZE));
    ASSERT_TRUE(clock_.wait_sleepers(1));
    ASSERT_EQ(0, CmMsgMonitorInstanceInit(1000000));
  }
  void TearDown() override {
    cm_timer_delete(&g_cmMsgMonitor.checkTimer);
    clock_.run_free();
    EXPECT_EQ(0, cm_timer_exit());
  }
  tvax_test::FakeClock clock_{cm_test::fresh_clock_start_ns()};
  cm_test::CmMemory mem_;
};

TEST_F(MsgMonitor, FiftyTypesAnIntervalAndTheBusiestKept) {
  for (u32 t = 0; t < 50; ++t) ASSERT_EQ(0, CmMsgMonitorInstanceAddRecord(100 + t));
  ASSERT_EQ(0, CmMsgMonitorInstanceAddRecord(100));
  EXPECT_EQ(-1, CmMsgMonitorInstanceAddRecord(999));
  EXPECT_EQ(51u, g_cmMsgMonitor.cur_record_info.record_num);
  EXPECT_EQ(50u, g_cmMsgMonitor.cur_record_info.type_num);
  EXPECT_EQ(2u, g_cmMsgMonitor.cur_record_info.record[0].num);
  CmCheckMonitorInfo(&g_cmMsgMonitor);
  EXPECT_EQ(51u, g_cmMsgMonitor.max_record_info.record_num);
  EXPECT_EQ(0u, g_cmMsgMonitor.cur_record_info.record_num);
  EXPECT_NE(0u, g_cmMsgMonitor.cur_record_info.record_time);
  // A quieter interval leaves the kept one as it was; the new interval takes new types again.
  EXPECT_EQ(0, CmMsgMonitorInstanceAddRecord(999));
  CmCheckMonitorInfo(&g_cmMsgMonitor);
  EXPECT_EQ(51u, g_cmMsgMonitor.max_record_info.record_num);
  EXPECT_EQ(100u, g_cmMsgMonitor.max_record_info.record[0].type);

  g_printed.clear();
  CmMsgMonitorInstancePrintInfo(Collect);
  EXPECT_EQ(0u, g_printed.find("------------------------------------ \nCheckInterval:       1000000 \n"
                               "RecordMaxNum:        51 \nRecordTime:          ["));
  EXPECT_NE(std::string::npos, g_printed.find("] \n**************** \nMsgType: 100 \nMsgNum:  2 \n"));
  EXPECT_NE(std::string::npos, g_printed.find("MsgType: 149 \nMsgNum:  1 \n------------------------------------ \n"));
}

TEST_F(MsgMonitor, CountsFromManyThreadsAreNotLost) {
  CmCheckMonitorInfo(&g_cmMsgMonitor);
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s) {
    senders.emplace_back([] {
      for (int n = 0; n < 5000; ++n) CmMsgMonitorInstanceAddRecord(static_cast<u32>(n % 5));
    });
  }
  for (auto &t : senders) t.join();
  EXPECT_EQ(20000u, g_cmMsgMonitor.cur_record_info.record_num);
  EXPECT_EQ(5u, g_cmMsgMonitor.cur_record_info.type_num);
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(4000u, g_cmMsgMonitor.cur_record_info.record[i].num);
}

TEST(MsgMonitorStopped, InvalidUntilStarted) {
  cm_test::FreshClock clock;
  g_cmMsgMonitor.valid = 0;
  g_printed.clear();
  CmMsgMonitorInstancePrintInfo(Collect);
  EXPECT_EQ("g_cm_msg_monitor is invalid.\n", g_printed);
  cm_test::CmLog log;
  CmCheckMonitorInfo(&g_cmMsgMonitor);
  EXPECT_EQ(1u, log.count("CM: CmMsgMonitor is invalid."));
  EXPECT_EQ(-1, CmMsgMonitorInstanceInit(1000000));  // no timer manager running
  EXPECT_EQ(1u, log.count("CM: msgMonitorCheckTimer create failed."));
}

}  // namespace
