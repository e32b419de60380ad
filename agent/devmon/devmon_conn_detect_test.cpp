// Connection detection: which records are reported as total drops, the pace of a pass on the virtual
// clock, failed requests, and answered links handed back with fresh samples.
#include <gtest/gtest.h>

#include <vector>

#include "devmon/devmon_drop_fixture.h"

namespace {

using devmon_drop_test::DropFixture;
using devmon_drop_test::Net;

class DevmonConnDetect : public DropFixture {
 protected:
  nrv_conn_detect_link_t *Record(nrv_link_t *link, int init, conn_detect_pkt_flag_t flag) {
    nrv_link_id_t key;
    nrv_link_key_of(link, &key);
    EXPECT_EQ(nrv_init_conn_detect_link(link, key, init, flag), 0);
    return Detect(link);
  }
};

TEST_F(DevmonConnDetect, ReportsOnlyUnansweredRequests) {
  struct Case {
    const char *what;
    conn_detect_pkt_flag_t flag;
    int init;
    nrv_u16 cur_req;
    nrv_u32 drop;  // 0: not recorded
  } cases[] = {
      {"new link, second request unanswered", CONN_DETECT_PKT_SEND, 1, 2, 0},
      {"new link, third request unanswered", CONN_DETECT_PKT_SEND, 1, 3, 3},
      {"total drop, first request unanswered", CONN_DETECT_PKT_SEND, 0, 1, 1},
      {"total drop, before its first request", CONN_DETECT_PKT_SEND, 0, 0, 0},
      {"request could not be sent", CONN_DETECT_PKT_UNKNOWN, 0, 5, 0},
      {"no request yet", CONN_DETECT_PKT_INIT, 1, 5, 0},
      {"answered", CONN_DETECT_PKT_RECV, 0, 5, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    reset_ping_param();
    nrv_link_t *l = AddLink("10.0.0.1", "10.0.0.2", 1);
    nrv_conn_detect_link_t *r = Record(l, c.init, c.flag);
    ASSERT_NE(r, nullptr);
    r->cur_req = c.cur_req;
    check_roce_conn_detect_drop_condition();  // a TCP record: never the RoCE report's
    EXPECT_EQ(Item("10.0.0.2"), nullptr);
    check_conn_detect_drop_condition();
    const ping_fault_item *it = Item("10.0.0.2");
    EXPECT_EQ(it != nullptr, c.drop != 0);
    if (it != nullptr) {
      EXPECT_EQ(it->drop, c.drop);
      EXPECT_EQ(it->drop_percent, 100u);
      EXPECT_EQ(it->lat, 0u);
    }
    FreeAll();
  }
}

TEST_F(DevmonConnDetect, PassPacesRequestsAndCountsThem) {
  UseNet(Net::kRoce);
  std::vector<nrv_link_t *> links;
  for (int i = 0; i < 3; ++i) {
    links.push_back(AddLink("10.0.0.1", ("10.0.0." + std::to_string(10 + i)).c_str(), 1));
    ASSERT_NE(Record(links.back(), 0, CONN_DETECT_PKT_SEND), nullptr);
  }
  EXPECT_EQ(conn_detect_send_and_check(), 3);
  // One second between requests, the check interval after the last, the send interval as records remain.
  EXPECT_EQ(devmon_drop_test::g_sleeps, (std::vector<nrv_u32>{1, 1, 20, 1}));
  for (nrv_link_t *l : links) {
    ASSERT_NE(Detect(l), nullptr);
    EXPECT_EQ(Detect(l)->pkt_flag, CONN_DETECT_PKT_SEND);
    EXPECT_EQ(Detect(l)->cur_req, 1);
    EXPECT_EQ(Detect(l)->send_seq, 1);
  }
}

TEST_F(DevmonConnDetect, RequestWithoutPingControlIsNotCounted) {
  nrv_link_t *l = AddLink("10.0.0.1", "10.0.0.2", 1);
  ASSERT_NE(Record(l, 0, CONN_DETECT_PKT_SEND), nullptr);
  EXPECT_EQ(conn_detect_send_and_check(), 1);
  EXPECT_EQ(Detect(l)->pkt_flag, CONN_DETECT_PKT_UNKNOWN);
  EXPECT_EQ(Detect(l)->cur_req, 0);
  check_conn_detect_drop_condition();
  EXPECT_EQ(Item("10.0.0.2"), nullptr);
}

TEST_F(DevmonConnDetect, AnsweredLinkReturnsWithFreshSamples) {
  nrv_link_t *answered = AddLink("10.0.0.1", "10.0.0.2", 2);
  nrv_link_t *silent = AddLink("10.0.0.1", "10.0.0.3", 1);
  Record(answered, 0, CONN_DETECT_PKT_SEND);
  Record(silent, 0, CONN_DETECT_PKT_SEND);
  for (nrv_link_t *l : {answered, silent}) {
    l->trip_time[1][3] = 0;
    l->pkt_flag[1][3] = 1;
    l->trip_time_for_udp[2][1][3] = 700;
    l->pkt_seq_for_udp[2][1][3] = 9;
  }
  Detect(answered)->pkt_flag = CONN_DETECT_PKT_RECV;
  conn_detect_check_pkt();
  EXPECT_EQ(Detect(answered), nullptr);
  EXPECT_EQ(answered->is_conn_detect, 0);
  EXPECT_EQ(answered->trip_time[1][3], DEVMON_TRIP_IDLE);
  EXPECT_EQ(answered->pkt_flag[1][3], 0u);
  EXPECT_EQ(answered->trip_time_for_udp[2][1][3], DEVMON_TRIP_IDLE);
  EXPECT_EQ(answered->pkt_seq_for_udp[2][1][3], -1);
  ASSERT_NE(Detect(silent), nullptr);
  EXPECT_EQ(silent->is_conn_detect, 1);
  EXPECT_EQ(silent->trip_time[1][3], 0u);
  EXPECT_EQ(devmon_drop_test::g_sleeps, (std::vector<nrv_u32>{1}));  // a record remains
}

TEST_F(DevmonConnDetect, GateAndEntry) {
  struct Case {
    const char *what;
    Net net;
    int detect_switch;
    int pool;
    int gate;
  } cases[] = {
      {"TCP, all set", Net::kTcp, 1, 1, 0},
      {"RoCE, all set", Net::kRoce, 1, 1, 0},
      {"InfiniBand only", Net::kIb, 1, 1, -1},
      {"detection switch off", Net::kTcp, 0, 1, -1},
      {"pool not ready", Net::kTcp, 1, 0, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    UseNet(c.net);
    g_conn_detect_switch = c.detect_switch;
    devmon_drop_test::g_pool_ready = c.pool;
    EXPECT_EQ(conn_detect_init_check(), c.gate);
  }
  g_conn_detect_switch = 1;

  // A link off the check list is not put under detection, and still counts as handled.
  UseNet(Net::kTcp);
  nrv_link_t *l = AddLink("10.0.0.1", "10.0.0.2", 1);
  l->req_source = LINK_FROM_LOOP_SUB;
  EXPECT_EQ(conn_detect_add_map_link(l, 0, CONN_DETECT_PKT_SEND), 0);
  EXPECT_EQ(Detect(l), nullptr);
  EXPECT_EQ(is_conn_detect_map_empty(), 1);
  // A second entry keeps the record and its counters.
  l->req_source = LINK_FROM_CHECK_LIST;
  ASSERT_EQ(conn_detect_add_map_link(l, 0, CONN_DETECT_PKT_SEND), 0);
  Detect(l)->cur_req = 4;
  ASSERT_EQ(conn_detect_add_map_link(l, 1, CONN_DETECT_PKT_INIT), 0);
  EXPECT_EQ(Detect(l)->cur_req, 4);
  EXPECT_EQ(Detect(l)->pkt_flag, CONN_DETECT_PKT_SEND);
}

}  // namespace
