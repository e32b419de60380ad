#include <gtest/gtest.h>

#include "component_monitor/component_hb.h"
#include "component_monitor/component_mon.h"
#include "component_monitor/component_script.h"
#include "component_monitor/component_service.h"
#include "component_monitor/component_test_support.h"
#include "component_monitor/mon_cfg.h"
#include "rep/agent_component.h"
#include "rep/process_list.h"
#include "utility/norvane_agent_err.h"

namespace {

using comp_test::Logo;

class ProcessList : public comp_test::LoopFixture {
 protected:
  void SetUp() override {
    comp_test::LoopFixture::SetUp();
    register_rep_component_calls();
    component_get_conf();
    g_component_start_check_interval_ms = 1;
    component_mon_init();
    component_hb_init();
    component_hb_set_default_handler(hb_handler);
  }
  void TearDown() override {
    TEST_component_mon_clear();
    for (const char *p : {"1", "2", "3"}) {
      process_logo l = Logo("zk", p, 1, shell_type);
      component_hb_del_mon(&l);
    }
    component_register_rep_calls({});
    comp_test::LoopFixture::TearDown();
  }
  process_start_or_stop_req_t Body(const char *pt) {
    process_start_or_stop_req_t b{};
    snprintf(b.component_type, sizeof(b.component_type), "dr");
    b.controlClusterId = 1;
    snprintf(b.process_type, sizeof(b.process_type), "%s", pt);
    return b;
  }
  int CallCountOf(const std::string &what) {
    std::string c = CallsRel();
    int n = 0;
    for (size_t at = c.find(what); at != std::string::npos; at = c.find(what, at + 1)) ++n;
    return n;
  }
  bool Monitored(const char *para) {
    process_logo l = Logo("zk", para, 1, shell_type);
    component_mon_lock();
    bool found = hb_get_process(&l, nullptr) == 0;
    component_mon_unlock();
    return found;
  }
};

TEST_F(ProcessList, Reading) {
  struct Case {
    const char *name;
    const char *file;
    int ret;
    int count;
  } cases[] = {
      {"no count key lists none", "[zk_PROCESS]\nzk_mon_type=1\n", 0, 0},
      {"two entries", "[zk_PROCESS]\nzk_mon_type=1\nzk_num=2\nzk_1_para=4\nzk_2_para=9\n", 0, 2},
      {"65 entries refused unread", "[zk_PROCESS]\nzk_num=65\n", DA_ERR_READ_NORVANE_FILE, 65},
      {"negative count", "[zk_PROCESS]\nzk_num=-1\n", DA_ERR_READ_NORVANE_FILE, -1},
      {"entry without para", "[zk_PROCESS]\nzk_mon_type=1\nzk_num=2\nzk_1_para=4\n", DA_ERR_PROCESS_MONITOR, 2},
      {"entry without type", "[zk_PROCESS]\nzk_num=1\nzk_1_para=4\n", DA_ERR_PROCESS_MONITOR, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    root_.Write("/opt/kelvane/agent/conf/componentConfig/agentMonitor_dr_1", c.file);
    process_info *list = nullptr;
    int count = -7;
    EXPECT_EQ(read_process_cfg("dr", 1, "zk", &list, &count), c.ret);
    EXPECT_EQ(count, c.count);
    if (c.ret == 0 && c.count == 2) {
      ASSERT_NE(list, nullptr);
      // Packed entries: copied out before comparing.
      nrv_u32 first = list[0].nodeId, second = list[1].nodeId;
      int type = list[1].monitor_type;
      EXPECT_EQ(first, 4u);
      EXPECT_EQ(second, 9u);
      EXPECT_EQ(type, 1);
    } else {
      EXPECT_EQ(list, nullptr);
    }
    free(list);
  }
}

TEST_F(ProcessList, MonitorFlagIsOnlyChanged) {
  process_logo zk = Logo("zk", "4", 1, shell_type);
  root_.Write("/opt/kelvane/agent/conf/componentConfig/agentMonitor_dr_1", "[zk_PROCESS]\nzk_num=1\nzk_1_para=4\n");
  std::string before = conf_test::ReadFile(MonFile());
  EXPECT_EQ(set_mon_status(&zk, "False"), 0);
  EXPECT_EQ(conf_test::ReadFile(MonFile()), before) << "a missing flag is never created";
  ASSERT_EQ(write_one_proc_mon_cfg(&zk), 0);
  EXPECT_EQ(set_mon_status(&zk, "False"), 0);
  EXPECT_NE(conf_test::ReadFile(MonFile()).find("zk_1_is_monitor=False"), std::string::npos);
  process_logo unknown = Logo("zk", "8", 1, shell_type);
  EXPECT_EQ(set_mon_status(&unknown, "False"), 0);
}

TEST_F(ProcessList, RestartSkipsMonitoredAndStartsTheRest) {
  for (const char *p : {"1", "2", "3"}) {
    process_logo l = Logo("zk", p, 1, shell_type);
    ASSERT_EQ(write_one_proc_mon_cfg(&l), 0);
  }
  process_logo first = Logo("zk", "1", 1, shell_type);
  ASSERT_EQ(component_mon_add_process(&first, 0), 0);
  ClearCalls();
  process_info list[3] = {{1, 1, {}}, {2, 1, {}}, {3, 1, {}}};
  auto body = Body("zk");
  EXPECT_EQ(start_component_process_when_update(&body, list, 3), 0);
  EXPECT_TRUE(Monitored("2"));
  EXPECT_TRUE(Monitored("3"));
  std::string calls = CallsRelOf("dr_zk.sh");
  EXPECT_EQ(calls.find("[start] [1]"), std::string::npos) << "the monitored process is not started again";
  EXPECT_NE(calls.find("[start] [2]"), std::string::npos);
  EXPECT_NE(calls.find("[start] [3]"), std::string::npos);
}

TEST_F(ProcessList, PowerOffThenRestartOfTheAgentThenPowerOn) {
  for (const char *p : {"1", "2"}) {
    process_logo l = Logo("zk", p, 1, shell_type);
    ASSERT_EQ(write_one_proc_mon_cfg(&l), 0);
    ASSERT_EQ(component_mon_add_process(&l, 0), 0);
  }
  root_.Write("/opt/kelvane/agent/conf/componentConfig/component_cluster_info",
              "[DEFAULT]\ncomponent_list=dr\ndr_id_list=1\ndr_1_process_type=zk\n");
  process_info list[2] = {{1, 1, {}}, {2, 1, {}}};
  auto body = Body("zk");
  EXPECT_EQ(stop_component_process_when_poweroff(&body, list, 2), 0);
  EXPECT_FALSE(Monitored("1"));
  EXPECT_EQ(CallCountOf("dr_zk.sh [stop]"), 2);
  refresh_component_monitor_process();
  EXPECT_FALSE(Monitored("1")) << "a powered-off process stays out after an agent restart";
  EXPECT_EQ(start_component_process_when_poweron(&body, list, 2), 0);
  EXPECT_TRUE(Monitored("1"));
  EXPECT_TRUE(Monitored("2"));
  // A component that is not installed ends every bulk operation at once.
  snprintf(body.component_type, sizeof(body.component_type), "daz");
  EXPECT_EQ(start_component_process_when_poweron(&body, list, 2), 1);
}

}  // namespace
