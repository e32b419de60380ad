// InfiniBand decisions: the decision sequence, the per-link judgements on hand-fed ring slots, the
// judge cycle on the virtual clock, the local port list, scheduling a group and the service check.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "config/config_test_support.h"
#include "config/oru_sys_val.h"
#include "devmon/devmon_dev.h"
#include "devmon/devmon_drop_fixture.h"
#include "devmon/devmon_ib.h"
#include "manager/stand_in_manager.h"

namespace {

using devmon_drop_test::DropFixture;
using devmon_drop_test::Net;

class DevmonIbDrop : public DropFixture {
 protected:
  void SetUp() override {
    DropFixture::SetUp();
    UseNet(Net::kIb);
    devmon_ib_drop_reset();
  }
  void TearDown() override {
    ib_ping_send_q_clear();  // a group left queued would reach a worker a later case starts
    devmon_ib_drop_reset();
    DropFixture::TearDown();
  }
  static nrv_link_t *AddIbLink(const char *local, const char *remote) {
    nrv_link_t *link = nrv_create_link();
    EXPECT_EQ(nrv_init_ib_link(link, local, remote, 0, 0), 0);
    link->req_source = LINK_FROM_CHECK_LIST;
    nrv_link_id_t key;
    nrv_link_key_of(link, &key);
    EXPECT_EQ(nrv_map_ipv4_link_put(g_sub_health_ctrl.map_iv4l, &key, link), 0);
    return link;
  }
  static void Feed(nrv_link_t *l, int slot, nrv_u32 drop, nrv_u32 avg, nrv_u32 max) {
    l->pkt_flag[0][slot] = drop;
    l->trip_time[0][slot] = avg;
    l->trip_time[1][slot] = max;
  }
};

TEST_F(DevmonIbDrop, DecisionSequence) {
  struct Case {
    const char *what;
    int ports;
    nrv_u16 cur, last, group;
    int rc;
    nrv_u16 decision;
  } cases[] = {
      {"last group of sequence 5 received", 2, 5, 4, 1, 0, 5},
      {"an earlier group of 5 received", 2, 5, 4, 0, 0, 4},
      {"nothing new", 2, 5, 5, 1, -1, 0},
      {"no local port", 0, 5, 4, 0, -1, 0},
      {"first result ever: sequence 0xFFFF", 1, 0, 0xFFFF, 0, 0, 0xFFFF},
      {"sequence 0 after the wrap, earlier group", 2, 0, 0xFFFE, 0, 0, 0xFFFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    devmon_ib_drop_reset();
    for (int p = 0; p < c.ports; ++p) ASSERT_EQ(add_local_ib_port_info_num(10 + p, 0), 0);
    nrv_u16 d = 0;
    EXPECT_EQ(arrive_decision_point(c.cur, c.last, c.group, &d), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(d, c.decision);
    }
  }
}

TEST_F(DevmonIbDrop, LinkJudgements) {
  struct Case {
    const char *what;
    nrv_u32 drop_rate, avg, max;
    nrv_u32 max_switch;
    nrv_u32 drop, lat;
  } cases[] = {
      {"5 % under the default", 5, 100, 200, 0, 0, 0},
      {"6 % drops", 6, 100, 200, 0, 6, 0},
      {"no result", DEVMON_TRIP_IDLE, DEVMON_TRIP_IDLE, DEVMON_TRIP_IDLE, 1, 0, 0},
      {"average at the threshold", 0, 5000, 5000, 0, 0, 5000},
      {"slow maximum, switch off", 0, 4000, 25000, 0, 0, 0},
      {"slow maximum, switch on: the average", 0, 4000, 25000, 1, 0, 4000},
      {"slow maximum, average 0: nothing", 0, 0, 25000, 1, 0, 0},
  };
  nrv_link_t *l = AddIbLink("11", "12");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_ibping_max_lat_switch = c.max_switch;
    Feed(l, 7, c.drop_rate, c.avg, c.max);
    EXPECT_EQ(check_link_ib_ping_drop_condition(l, 7), c.drop);
    EXPECT_EQ(check_link_ib_ping_lat_condition(l, 7), c.lat);
  }
}

TEST_F(DevmonIbDrop, DecisionsWaitForTheJudgeCycle) {
  ASSERT_EQ(add_local_ib_port_info_num(11, 0), 0);
  nrv_link_t *lossy = AddIbLink("11", "12");
  nrv_link_t *fine = AddIbLink("11", "13");
  Feed(lossy, 3, 6, 6000, 7000);
  Feed(fine, 3, 5, 100, 200);
  nrv_u16 last = 2;
  ASSERT_EQ(judge_point(3, &last, 0), 0);
  EXPECT_EQ(last, 3);
  ASSERT_NE(Item("12"), nullptr);
  EXPECT_EQ(Item("12")->drop, 6u);
  EXPECT_EQ(Item("12")->lat, 6000u);
  EXPECT_EQ(Item("13"), nullptr);

  Feed(lossy, 4, 0, 100, 100);
  devmon_drop_test::g_now += 39;
  EXPECT_EQ(judge_point(4, &last, 0), -1);
  EXPECT_EQ(last, 3);
  devmon_drop_test::g_now += 1;
  ASSERT_EQ(judge_point(4, &last, 0), 0);
  EXPECT_EQ(last, 4);
  EXPECT_EQ(Item("12"), nullptr);  // the table holds this decision only
}

TEST_F(DevmonIbDrop, LocalPortList) {
  for (nrv_u32 lid = 1; lid <= 8; ++lid) ASSERT_EQ(add_local_ib_port_info_num(lid, 0), 0);
  EXPECT_EQ(add_local_ib_port_info_num(3, 0), 0);  // listed already
  EXPECT_EQ(add_local_ib_port_info_num(9, 0), -1);
  EXPECT_EQ(add_local_ib_port_info("3", 0), 0);
  EXPECT_EQ(devmon_ib_port_num(), 8);
  devmon_ib_drop_reset();
  struct Case {
    const char *lid;
    int rc;
  } cases[] = {{"17", 0}, {"", -1}, {"12a", -1}, {"99999999999", -1}};
  for (const Case &c : cases) EXPECT_EQ(add_local_ib_port_info(c.lid, 1), c.rc) << c.lid;
  EXPECT_EQ(devmon_ib_port_num(), 1);
}

// Leaves its group on the request queue: no IB ping worker runs in unit tests.
TEST_F(DevmonIbDrop, OneGroupPerPortAndTheRingSlotReset) {
  ASSERT_EQ(add_local_ib_port_info_num(11, 0), 0);
  nrv_link_t *mine = AddIbLink("11", "12");
  nrv_link_t *other_port = AddIbLink("21", "12");
  Feed(mine, 0, 1, 1, 1);
  Feed(other_port, 0, 1, 1, 1);
  ASSERT_TRUE(ib_ping_send_q_is_empty());
  EXPECT_EQ(ib_update_send_queue(), 0);
  EXPECT_FALSE(ib_ping_send_q_is_empty());
  EXPECT_EQ(mine->pkt_flag[0][0], DEVMON_TRIP_IDLE);  // sequence 0, slot 0
  EXPECT_EQ(mine->trip_time[1][0], DEVMON_TRIP_IDLE);
  EXPECT_EQ(other_port->pkt_flag[0][0], 1u);
  EXPECT_EQ(ib_update_send_queue(), -1);  // the previous group not taken yet
}

TEST_F(DevmonIbDrop, ServiceCheckStopsAfterElevenFailures) {
  conf_test::Root root(conf_test::Lay::kConf);
  ASSERT_TRUE(root.laid());
  root.AddReply("ib_sub_health_check.sh ibping_service_monitor result=1;value=down");
  ASSERT_EQ(nrv_init_ib_drop_jitter_ctrl(nullptr), -1);
  // About 8 s: the eleven failing runs of the stand-in script are the point of the case.
  // 2 x the 10-second cycle: a check every 20 ticks.
  for (int i = 0; i < 20 * DEVMON_IB_SERVICE_FAIL_MAX; ++i) ibping_monitor_service();
  EXPECT_EQ(devmon_ib_service_failed(), DEVMON_IB_SERVICE_FAIL_MAX);
  root.AddReply("ib_sub_health_check.sh ibping_service_monitor result=0;value=up");
  std::string calls = root.Calls();
  for (int i = 0; i < 60; ++i) ibping_monitor_service();
  EXPECT_EQ(root.Calls(), calls);
  EXPECT_EQ(devmon_ib_service_failed(), DEVMON_IB_SERVICE_FAIL_MAX);
}

// The whole InfiniBand round on the stand-in IB check script: ib0 (LID 13, back end) probes two
// remote LIDs through the IB ping worker thread; its answers reach the links through deal_recv_data
// and the next decision; a LID that changes is told to the management service until it accepts.
// About 10 s: each tick's stand-in script runs (the worker's group, the service check every 20th
// tick, the port reload at the 120th) cost a few tenths of a second in the sanitizer build.
TEST_F(DevmonIbDrop, WorkerResultsReachTheDecisionAndAChangedLidIsReported) {
  conf_test::Root root(conf_test::Lay::kConf);
  ASSERT_TRUE(root.laid());
  nrv_test::StandInManager mgr;
  ASSERT_TRUE(mgr.Start(nrv_test::ManagerOptions())) << mgr.Error();
  g_agent_sys_val.connect_timeout = 2;
  g_agent_sys_val.sent_recv_manage_timeout = 2;
  g_agent_sys_val.norvane_openssl_switch = 0;
  snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "127.0.0.2");
  g_agent_sys_val.manager_port = mgr.port();
  snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "10.9.8.7");

  std::filesystem::create_directories(root.Path("/proc/net"));
  root.Write("/proc/net/dev",
             "Inter-|   Receive                                                |  Transmit\n"
             " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
             "carrier compressed\n"
             "   ib0:    10    1    0    0    0     0    0    0    10    1    0    0    0     0    0    0\n");
  root.AddReply("sub_health_handler.sh query_nic_link_type?* result=0;value=InfiniBand;");
  destroy_eth_dev_info();
  ASSERT_EQ(nrv_parse_net_dev(), 0);
  const std::string port = "ib_sub_health_check.sh load_ib_port_info result=0;value=ca_name=mlx0,node_guid=a1,lid=";
  root.AddReply(port + "13,netdev=ib0,port=1,port_guid=b2,port_type=0;");
  int changed = 0;
  ASSERT_EQ(load_ib_dev_info(&changed), 0);
  ASSERT_EQ(devmon_ib_port_num(), 1);
  root.AddReply("ib_sub_health_check.sh ibping_service_monitor result=0;value=up");
  // 6 % lost and 6 ms to LID 12, a clean 15.
  root.AddReply("ib_sub_health_check.sh ib_ping_check* result=0;value=13,12,6,6,6.5|13,15,0,0.1,0.2;");
  nrv_link_t *slow = AddIbLink("13", "12");
  AddIbLink("13", "15");
  ASSERT_EQ(ib_sub_health_init(), 0);

  // One tick a judge cycle on the virtual clock; a tick that queued a group awaits the worker's result.
  // The groups of the first two ticks are awaited even when the worker has already taken them off the
  // send queue: the third tick decides only once the second group's result is in.
  auto tick = [](bool sends = false) {
    devmon_drop_test::g_now += g_ibping_judge_cycle;
    ASSERT_EQ(ib_drop_jitter_timer_handler(0), 0);
    if (!sends && ib_ping_send_q_is_empty()) return;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ib_ping_result_q_is_empty() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(ib_ping_result_q_is_empty());
  };
  // Sequence 0 is sent at the first tick and read at the second, which sends sequence 1; the third
  // tick reads it and decides.
  for (int i = 0; i < 3; ++i) tick(i < 2);
  ASSERT_NE(Item("12"), nullptr);
  EXPECT_EQ(Item("12")->drop, 6u);
  EXPECT_EQ(Item("12")->lat, 6000u);
  EXPECT_EQ(Item("15"), nullptr);
  {
    std::lock_guard<std::mutex> lk(g_link_mgr_lock);
    EXPECT_EQ(slow->trip_time[1][0], 6500u);  // the maximum, kept beside the mean
  }
  ASSERT_EQ(g_ping_param.be_entry_num, 1u);
  std::unique_ptr<ping_event_nodify_t, decltype(&free)> ev(
      devmon_ping_event_construct(&g_ping_param.be_ping_entrys[0], 1), &free);
  ASSERT_NE(ev, nullptr);
  EXPECT_STREQ(ev->ip, "13");
  ASSERT_EQ(ev->ip_num, 1u);
  EXPECT_EQ(ev->items[0].nic_drop, 0xC0000006u);
  EXPECT_EQ(ev->items[0].nic_lat, 0xC0001770u);
  EXPECT_TRUE(mgr.Requests().empty());

  // The port's LID becomes 14: the reload at the 120th tick sends the 80-byte notice, which the
  // management service refuses; the next reload sends it again although the LID stays. The links go
  // first, so that the ticks on the way send no groups.
  {
    std::lock_guard<std::mutex> lk(g_link_mgr_lock);
    FreeAll();
  }
  root.AddReply(port + "14,netdev=ib0,port=1,port_guid=b2,port_type=0;");
  mgr.SetAnswer(2113, nrv_test::ManagerAnswer::Status(1));
  for (int i = 3; i < 120; ++i) tick();
  ASSERT_TRUE(mgr.WaitForRequests(1, std::chrono::seconds(10)));
  mgr.SetAnswer(2113, nrv_test::ManagerAnswer::Status(0));
  for (int i = 120; i < 240; ++i) tick();
  ASSERT_TRUE(mgr.WaitForRequests(2, std::chrono::seconds(10)));
  std::vector<nrv_test::ManagerRequest> reqs = mgr.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const nrv_test::ManagerRequest &r : reqs) {
    EXPECT_EQ(r.type, 2113u);
    ASSERT_EQ(r.body.size(), 80u);
    EXPECT_STREQ(reinterpret_cast<const char *>(r.body.data()), "10.9.8.7");
  }
  destroy_eth_dev_info();
}

}  // namespace
