// The program's start-up step tables and the starts of "AsyncThread".
#include <string.h>

#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "client_pool/agent_async_ev.h"
#include "client_pool/agent_client_pool.h"
#include "core/agent_threads.h"
#include "dfx_stat/dfx_stat_monitor.h"
#include "dfx_stat/roce_monitor.h"
#include "disk_health/sys_smart_monitor.h"
#include "olm/two_node_isolate.h"
#include "program/program_tables.h"
#include "report/perf_register.h"
#include "report/stat_service.h"
#include "supervision/disk_monitor.h"
#include "supervision/storage_pool_conf.h"
#include "utility/oru_interval_task.h"
#include "utility/oru_test_support.h"

namespace {

TEST(StartSteps, TablesHoldEveryRowInOrder) {
  ASSERT_EQ(19u, std::size(g_uvoModInitArray));
  ASSERT_EQ(35u, std::size(g_uvoServiceInitArray));
  EXPECT_STREQ("UvoFileMgnt", g_uvoModInitArray[0].desc);
  EXPECT_STREQ("UvoConf", g_uvoModInitArray[4].desc);
  EXPECT_STREQ("UvoEpoll", g_uvoModInitArray[18].desc);
  EXPECT_STREQ("SwitchBackgroud", g_uvoServiceInitArray[0].desc);
  EXPECT_STREQ("UpgradeFlag", g_uvoServiceInitArray[19].desc);
  EXPECT_STREQ("SystemSmartDiskMonitor", g_uvoServiceInitArray[34].desc);
  // Only "UvoOlm" would carry an exit function; every other row has none.
  for (const auto &row : g_uvoModInitArray) EXPECT_EQ(nullptr, row.funcModuleExit) << row.desc;
  for (const auto &row : g_uvoServiceInitArray) {
    EXPECT_EQ(strcmp(row.desc, "UvoOlm") == 0 ? ExitUvoOlm : nullptr, row.funcModuleExit) << row.desc;
  }
}

// A step the agent does not run (FlowLogService) has an empty row (logged as skipped), never a start
// that does nothing; the others are wired.
TEST(StartSteps, RowsOfStepsNotRunAreEmptyAndTheOthersWired) {
  struct Case {
    const UVO_MODULE_FUNC_S *row;
    const char *desc;
    int (*func)();  // null: the row must be empty
  };
  const Case cases[] = {
      {&g_uvoServiceInitArray[2], "FlowLogService", nullptr},
      {&g_uvoServiceInitArray[14], "StartstatService", StartStatThreadService},
      {&g_uvoModInitArray[12], "UvoStat", InitUvoStat},
      {&g_uvoServiceInitArray[21], "IntervalTask", InitUvoIntervalTask},
      {&g_uvoServiceInitArray[22], "DfxStatMonitor", InitDfxStatMonitor},
      {&g_uvoServiceInitArray[23], "MonitorRocState", InitRoceStatMonitor},
      {&g_uvoServiceInitArray[13], "StartDiskMonitor", StartDiskMonitorService},
      {&g_uvoModInitArray[13], "DiskMonitor", InitUvoDiskMonitorService},
      {&g_uvoModInitArray[7], "UvoVBS", InitUvoVbs},
      {&g_uvoModInitArray[8], "UvoVFS", InitUvoVfs},
      {&g_uvoModInitArray[9], "AgentOpProcess", InitAgentOpProcess},
      {&g_uvoServiceInitArray[10], "AsyncMsgQueue", InitAsyncEv},
      {&g_uvoServiceInitArray[4], "StoragePoolConf", InitStoragePoolConf},
      {&g_uvoServiceInitArray[34], "SystemSmartDiskMonitor", OruStartSysDiskMonitor},
      {&g_uvoServiceInitArray[3], "UvoOlm", InitUvoOlm},
      {&g_uvoServiceInitArray[33], "2NodeFaultIsolateService", Start2NodeFaultIsolateService},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.desc);
    EXPECT_STREQ(c.row->desc, c.desc);
    EXPECT_EQ(c.row->funcModuleInit, c.func);
  }
}

// Every start of "AsyncThread" is built and runs in order (the process monitor and the alarm
// collection through the hooks the program sets).
TEST(AsyncThreadStarts, EveryStartIsBuilt) {
  ASSERT_EQ(std::size(g_uvoAsyncThreadStarts), 7u);
  for (const auto &start : g_uvoAsyncThreadStarts) EXPECT_NE(start.start, nullptr) << start.name;
  EXPECT_STREQ(g_uvoAsyncThreadStarts[2].name, "start_heartbeat_get_alarm_thread_service");
  EXPECT_STREQ(g_uvoAsyncThreadStarts[0].name, "start_agent_timer_thread_service");
  EXPECT_STREQ(g_uvoAsyncThreadStarts[6].name, "start_uvi_req_que_thread_service");
}

}  // namespace
