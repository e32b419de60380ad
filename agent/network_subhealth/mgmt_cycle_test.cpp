// The management cycle over prepared bonds, records and the stand-in scripts: the 10-second steps'
// cadence, the subscription flag, the cycle's decisions carried out in the calls file and its alarms in
// the journal, and the entry points that read the manager's state.
// Each case lays the stand-in tree, which takes several seconds on a loaded machine.
#include "network_subhealth/mgmt_cycle.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "config/config_test_support.h"
#include "config/oru_sys_val.h"
#include "devmon/devmon_conf.h"
#include "dfx_stat/sys_resource.h"
#include "net_module/storage_net_info.h"
#include "network_subhealth/dev_stat_map.h"
#include "network_subhealth/network_alarm.h"
#include "network_subhealth/subhealth_subscribe.h"
#include "utility/nrv_schedule_clock.h"
#include "network_subhealth/nic_field_test_bits.h"

namespace {

using nic_field_test::N;
using nic_field_test::P;
// The schedule clock under test control. Cycles moves it on by hand, so no case waits for real
// time.
std::atomic<long> g_cycle_now{50000};
long CycleTestNow() { return g_cycle_now.load(); }
std::atomic<int> g_batches{0};
void CountBatch(uint32_t, const void *, uint32_t) { ++g_batches; }

// Counts occurrences by restarting one character after each hit, so overlapping matches count too.
size_t Count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

// The code under test keeps its state in globals, so SetUp puts them into a known state and
// TearDown sets them back for whatever runs next in the process.
class MgmtCycle : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.laid());
    std::filesystem::create_directories(root_.Path("/var/log"));
    saved_ = g_agent_sys_val;
    saved_auto_ok_ = g_sub_health_ha_bond_auto_ok_time;
    g_sub_health_ha_bond_auto_ok_time = 300;
    // A manager address that is neither empty nor the loopback makes the agent count as in the
    // cluster. Otherwise send_nic_alarm would return without sending anything.
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "192.0.2.1");
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "10.0.0.7");
    g_cycle_now = 50000;
    nrv_set_schedule_clock(CycleTestNow);
    net_sub_health_set_subscribe_handler(CountBatch);
    g_batches = 0;
    ASSERT_EQ(net_sub_health_init_sys_network(), 0);
    ASSERT_EQ(dev_stat_map_init(), 0);
    storage_ip_ondev_info_init();
    net_sub_health_reset_cycle_counters();
    // Without this the first cycles would only count the start-up wait down, and the cases that
    // run a single cycle would see no alarms.
    net_alarm_set_waiting_time(0);
    sub_.reg_flag = 0;
  }
  void TearDown() override {
    nrv_set_schedule_clock(nullptr);
    net_sub_health_set_subscribe_handler(nullptr);
    g_agent_sys_val = saved_;
    g_sub_health_ha_bond_auto_ok_time = saved_auto_ok_;
    (void)net_sub_health_init_sys_network();
    clear_g_sys_dev_map_info();
    storage_ip_ondev_info_init();
    net_sub_health_reset_cycle_counters();
    // The start-up wait is put back as well, because SetUp had switched it off for the process.
    net_alarm_set_waiting_time(NET_ALARM_START_WAIT);
    agent_sys_resource_reset();
  }
  // Moves the clock by the 2 seconds a cycle stands for. The 10-second steps count calls and do
  // not read this clock.
  void Cycles(int n) {
    for (int i = 0; i < n; ++i) {
      net_sub_health_dev_mgnt(&sub_);
      g_cycle_now += 2;
    }
  }
  static void Put(const char *name, uint32_t lat, int need_action) {
    sub_health_device_stat r{};
    r.dev_type = DEV_TYPE_NIC;
    // The record starts zeroed and at most 16 bytes are copied, so a shorter name stays terminated
    // while a 16-byte one fills the field.
    memcpy(r.dev_stat.nic_stat.nic_name, name, strnlen(name, 16));
    r.dev_stat.nic_stat.nic_lat = lat;
    r.need_action = static_cast<uint8_t>(need_action);
    // With need_alarm set, the next alarm pass evaluates the record.
    r.need_alarm = 1;
    ASSERT_EQ(dev_stat_map_put(&r), 0);
  }

  conf_test::Root root_{conf_test::Lay::kConf};
  subscribe_info sub_;
  agent_sys_val saved_{};
  nrv_u32 saved_auto_ok_ = 300;
};

TEST_F(MgmtCycle, TenSecondStepsRunOnTheFirstCycleAndEveryFifth) {
  // A non-zero result makes the rebuild fail, so the reload flag stays set and the step tries
  // again.
  root_.AddReply("sub_health_handler.sh query_storage_bond_and_type result=5;value=busy;");
  root_.AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_cluster_ip_and_type result=0;value=10.0.0.1=0;");
  root_.AddReply("sub_health_handler.sh query_need_monitor_port result=0;value=eth0;");
  root_.AddReply("pcie_op.sh query_pcie_id result=0;value=;");
  root_.AddReply("sub_health_handler.sh query_storage_ip_and_ondev_by_type* result=1;value=none;");
  sub_.reg_flag = 1;
  // The counters stand at 0 before cycle 1 and at 10 before cycle 6, so six cycles contain exactly
  // two due steps.
  Cycles(6);
  std::string calls = root_.Calls();
  EXPECT_EQ(Count(calls, "[query_storage_bond_and_type]"), 2u);  // cycles 1 and 6; the failed rebuild is retried
  EXPECT_EQ(Count(calls, "[query_need_monitor_port]"), 2u);      // subscribed, but the IP loads failed
  // Two runs of the step with two queries each. The failed first query does not keep the second
  // from being made.
  EXPECT_EQ(Count(calls, "[query_storage_ip_and_ondev_by_type]"), 4u);
  EXPECT_EQ(sub_.reg_flag.load(), 1);

  // The IP loads succeed and the rebuild too: both steps rest afterwards.
  root_.AddReply("sub_health_handler.sh query_storage_ip_and_ondev_by_type* result=0;value=192.168.1.10=eth2=2=eth2@;");
  root_.AddReply("sub_health_handler.sh query_storage_bond_and_type result=101;value=none;");
  // These are cycles 7 to 16, with due steps at 11 and 16. Cycle 11 succeeds and clears both
  // flags, so cycle 16 does nothing and each count grows by one only.
  Cycles(10);
  calls = root_.Calls();
  EXPECT_EQ(Count(calls, "[query_storage_bond_and_type]"), 3u);
  EXPECT_EQ(Count(calls, "[query_need_monitor_port]"), 3u);
  EXPECT_EQ(sub_.reg_flag.load(), 0);
  EXPECT_EQ(g_sys_network.reload, no_need_reload);
}

TEST_F(MgmtCycle, AFaultyActiveMemberIsSwitchedToTheOldestStandby) {
  {
    std::lock_guard<std::mutex> lk(g_sys_network.lock);
    bond_info b;
    strcpy(b.name, "bond0");
    b.mode = MODE_1;
    b.storage_net_type = 1;  // the front end: the back end is judged on its own only in three networks
    for (const char *n : {"eth0", "eth1", "eth2"}) {
      bond_nic m;
      strcpy(m.nic_name, n);
      b.nic.push_back(m);
    }
    auto it = b.nic.begin();
    // eth0 is active. The standbys eth1 and eth2 have slave_time 100 and 50, and the smaller value
    // means the longer standby, so eth2 must be chosen even though eth1 comes first in the list.
    it->role = NIC_ROLE_ACTIVE;
    (++it)->slave_time = 100;
    (++it)->slave_time = 50;
    b.nic_num = 3;
    g_sys_network.sys_bond.push_back(b);
    // The first cycle is a due step. With a rebuild still requested it would query the script and
    // could replace the bond laid here.
    g_sys_network.reload = no_need_reload;
  }
  Put("eth0", N | P | 20, 1);
  Put("eth1", 0, 0);
  Put("eth2", 0, 0);
  // The alarm count expected below is 3 records times 9 NIC alarm kinds, 27. Latency is not among
  // the fields those nine read, so eth0 gives only clears as well.
  Cycles(1);
  std::string calls = root_.Calls();
  EXPECT_NE(calls.find("sub_health_handler.sh [net_operation] [eth2] [switch_slave] [bond0]\n"), std::string::npos)
      << calls;
  EXPECT_EQ(calls.find("[query_storage_bond_and_type]"), std::string::npos);
  // The alarm pass ran in the same cycle: every record's first evaluation is in the journal.
  EXPECT_EQ(Count(root_.Read("/var/log/alarm_journal"), "type=clear"), 27u);
}

TEST_F(MgmtCycle, NodeStatusWord) {
  // be and fe are the two plane states, flow marks the member port as over its flow, and want is
  // the whole status word.
  struct Case {
    const char *name;
    int be, fe;
    bool flow;
    uint32_t want;
  } cases[] = {
      {"all normal", 1, 1, false, 0},
      {"front end all fault", 1, 4, false, NODE_STAT_PLANE_FAULT},
      {"back end beyond half", 3, 1, false, NODE_STAT_PLANE_FAULT},
      {"part sub-health only", 2, 2, false, 0},
      {"member port over its flow", 1, 1, true, NODE_STAT_FLOW_EXCEED},
  };
  {
    std::lock_guard<std::mutex> lk(g_sys_network.lock);
    bond_info b;
    strcpy(b.name, "bond0");
    bond_nic m;
    // The flow check walks bond members, so eth5 has to belong to a bond for its mark to be seen.
    strcpy(m.nic_name, "eth5");
    b.nic.push_back(m);
    g_sys_network.sys_bond.push_back(b);
  }
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the flow mark of the case before, which would otherwise carry over.
    agent_sys_resource_reset();
    if (c.flow) {
      ASSERT_EQ(agent_sys_resource_set_device_flow("eth5", 1), 0);
    }
    {
      // The lock is held in a scope of its own because the queries below take the same
      // non-recursive mutex.
      std::lock_guard<std::mutex> lk(g_sys_network.lock);
      // The states are written directly and no cycle runs, so refresh_network_stat does not work
      // them out again.
      g_sys_network.be_stat.stat = c.be;
      g_sys_network.fe_stat.stat = c.fe;
    }
    EXPECT_EQ(net_sub_health_query_node_stat(), c.want);
    // The resource query ignores the planes, so a plane fault alone still gives 0 here.
    EXPECT_EQ(net_sub_health_query_sys_resource_stat_inner(), c.flow ? 1 : 0);
  }
}

TEST_F(MgmtCycle, UpNicNames) {
  Put("eth1", 0, 0);
  {
    sub_health_device_stat r{};
    r.dev_type = DEV_TYPE_NIC;
    strcpy(r.dev_stat.nic_stat.nic_name, "eth9");
    // eth9 is the one record with a storm. eth2, eth3 and eth7 get no record at all, which must
    // read as no storm.
    r.dev_stat.nic_stat.nic_pfc_storm = N | P;
    ASSERT_EQ(dev_stat_map_put(&r), 0);
  }
  struct Case {
    const char *name;
    const char *reply;
    size_t size;
    int want;
    const char *list;
  } cases[] = {
      {"one with a storm left out", "result=0;value=eth9,eth1;", 64, 1, ",eth1,"},
      {"blanks, tabs and commas", "result=0;value=eth1 \teth2,,eth3;", 64, 1, ",eth1,eth2,eth3,"},
      {"an empty value fails in the reply reader", "result=0;value=;", 64, 0, ""},
      {"stops at the first that does not fit", "result=0;value=eth1 eth22 eth3;", 12, 1, ",eth1,"},
      {"script fails", "result=1;value=;", 64, 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Each pass adds a reply for the same command, and the table relies on the newest one being
    // used.
    root_.AddReply(std::string("sub_health_handler.sh get_nic_down_name ") + c.reply);
    // Zeroed for each case: a call that returns 0 leaves the buffer alone, so it must still read
    // as an empty string.
    char buf[64] = {};
    // The size of the case is passed instead of the buffer's own, which lets the 12-byte case end
    // the list early.
    EXPECT_EQ(GetNetSubHealthUpNicName(buf, c.size), c.want);
    EXPECT_STREQ(buf, c.list);
  }
  EXPECT_FALSE(NicHasStormFromName("eth1"));
  EXPECT_TRUE(NicHasStormFromName("eth9"));
  EXPECT_FALSE(NicHasStormFromName("eth7"));
}

}  // namespace
