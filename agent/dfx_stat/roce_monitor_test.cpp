#include "dfx_stat/roce_monitor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/config_test_support.h"
#include "config/oru_sys_val.h"

namespace {

// The check runs the stand-in RoCE_monitor.sh of a laid root with the configured priorities, only
// while the switch is open. Laying the root with its stand-in scripts takes most of the case's seconds.
TEST(RoceMonitor, CheckRunsOnlyWhileTheSwitchIsOpen) {
  conf_test::Root root(conf_test::Lay::kConf);
  ASSERT_TRUE(root.laid());
  g_agent_sys_val.roce_rdma_priority = 5;
  g_agent_sys_val.roce_tcp_priority = 2;
  EXPECT_EQ(set_roce_monitor_switch(0), 0);
  roce_stat_monitor(nullptr);
  EXPECT_EQ(root.Calls().find("RoCE_monitor.sh"), std::string::npos) << root.Calls();
  EXPECT_EQ(set_roce_monitor_switch(7), 0);  // only 1 opens it
  EXPECT_EQ(set_roce_monitor_switch(1), 1);
  EXPECT_EQ(get_roce_monitor_switch(), 1);
  roce_stat_monitor(nullptr);
  std::string calls = root.Calls();
  EXPECT_NE(calls.find("RoCE_monitor.sh [5] [2]"), std::string::npos) << calls;
}

}  // namespace
