// InfiniBand decisions: the decision sequence, the per-link judgements on hand-fed ring slots, the
// judge cycle on the virtual clock, the local port list, scheduling a group and the service check.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/config_test_support.h"
#include "devmon/devmon_drop_fixture.h"
#include "devmon/devmon_ib.h"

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

}  // namespace
