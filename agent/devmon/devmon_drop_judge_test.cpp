// The ICMP, UDP and RoCE judgements on synthetic links: drop counts against the per-minute number and
// the window pattern, the size steering, the latency means, and the judgement pass's choice of links.
#include <gtest/gtest.h>

#include <vector>

#include "devmon/devmon_drop_fixture.h"

namespace {

using devmon_drop_test::DropFixture;
using devmon_drop_test::Net;

// One lost probe: its window, its slot and its size flag, 0 for small and 1 for big.
struct Slot {
  int w, s;
  nrv_u32 flag;
};

// Windows 1 to 3 are judged when window 0 is being filled.
constexpr int kWin = 0;

// Fills ten slots in each judged window, the 30 probes the ICMP percentage is based on. A time of
// 0 makes all of them lost.
void AnswerIcmp(nrv_link_t *l, nrv_u32 us) {
  for (int w = 1; w < DEVMON_WIN_NUM; ++w)
    for (int s = 0; s < 10; ++s) l->trip_time[w][s] = us;
}

class DevmonDropJudge : public DropFixture {};

// The limit in force is 4: four losses in one window are a fault, three in the middle window only
// steer the size. The third case also loses three but touches the oldest and newest window, so it
// is a fault and leaves the weight at 0.
TEST_F(DevmonDropJudge, IcmpDropsAgainstCountAndWindowPattern) {
  struct Case {
    const char *what;
    std::vector<Slot> drops;
    nrv_u32 result;
    int weight, shoot;
    bool detected;
  } cases[] = {
      {"4 of 30 lost in one window", {{2, 0, 0}, {2, 1, 1}, {2, 2, 0}, {2, 3, 1}}, 4, 0, 0, false},
      {"3 lost in the middle window, 2 small 1 big", {{2, 0, 0}, {2, 1, 0}, {2, 2, 1}}, 0, 6, 5, false},
      {"3 lost, in the oldest and the newest window", {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, 3, 0, 0, false},
      {"2 big lost", {{2, 0, 1}, {2, 5, 1}}, 0, 6, 5, false},
      {"2 small lost", {{2, 0, 0}, {3, 5, 0}}, 0, -6, -5, false},
      {"none lost", {}, 0, 0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    nrv_link_t *l = AddLink("10.0.0.1", "10.0.0.2", 1);
    AnswerIcmp(l, 1000);
    // The losses are laid over a fully answered link, so only the listed slots count.
    for (const Slot &d : c.drops) {
      l->trip_time[d.w][d.s] = 0;
      l->pkt_flag[d.w][d.s] = d.flag;
    }
    EXPECT_EQ(check_link_ping_drop_condition(l, kWin), c.result);
    EXPECT_EQ(l->big_pkg_add_weight, c.weight);
    EXPECT_EQ(l->big_pkt_shoot, c.shoot);
    // No case loses all 30 probes, so none may reach detection.
    EXPECT_EQ(Detect(l) != nullptr, c.detected);
    // The next case adds the same address pair and needs a link whose weight starts at 0 again.
    FreeAll();
  }
}

TEST_F(DevmonDropJudge, IcmpTotalDropGoesToDetectionAndWeightDecays) {
  nrv_link_t *l = AddLink("10.0.0.1", "10.0.0.2", 1);
  AnswerIcmp(l, 0);
  // Exactly 30: the slots AnswerIcmp did not fill are idle and must not be counted as lost.
  EXPECT_EQ(check_link_ping_drop_condition(l, kWin), 30u);
  ASSERT_NE(Detect(l), nullptr);
  EXPECT_EQ(Detect(l)->pkt_flag, CONN_DETECT_PKT_SEND);
  EXPECT_EQ(Detect(l)->is_init_detect, 0);
  EXPECT_EQ(l->is_conn_detect, 1);

  // A weight of 6 falls by one per clean pass; the shoot follows it (f(1..6) = 5, f(0) = 0).
  nrv_link_t *m = AddLink("10.0.0.1", "10.0.0.3", 1);
  AnswerIcmp(m, 1000);
  m->big_pkg_add_weight = 6;
  for (int pass = 5; pass >= 0; --pass) {
    EXPECT_EQ(check_link_ping_drop_condition(m, kWin), 0u);
    EXPECT_EQ(m->big_pkg_add_weight, pass);
    EXPECT_EQ(m->big_pkt_shoot, pass > 0 ? 5 : 0);
  }
}

// Worked example: 2000, 3000 and 50000 give (55000 - 50000) / 2 = 2500, below the average
// threshold. In the case with a drop the link is no longer slow on every probe, yet (60000 -
// 20000) / 2 = 20000 is still reported through the mean.
TEST_F(DevmonDropJudge, IcmpLatencyMeanLeavesOutTheLargest) {
  struct Case {
    const char *what;
    std::vector<nrv_u32> samples;  // in the judged windows, one per slot
    std::vector<nrv_u32> flags;    // default small
    nrv_u32 lat;
  } cases[] = {
      {"two answers, however slow", {50000, 60000}, {}, 0},
      {"2, 3 and 50 ms: mean 2,500 us", {2000, 3000, 50000}, {}, 0},
      {"every probe slow", {20000, 20000, 20000}, {}, 20000},
      {"mean above the threshold", {5000, 30000, 30000, 40000}, {}, 21666},
      {"a drop clears every-slow and adds nothing", {20000, 20000, 20000, 0}, {}, 20000},
      {"big probe under its threshold", {20000, 20000, 5000}, {1, 1, 1}, 12500},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    nrv_link_t *l = AddLink("10.0.0.1", "10.0.0.2", 1);
    for (size_t i = 0; i < c.samples.size(); ++i) {
      // Sample i goes to slot i of window 1 + i % 3, so sample 3 is slot 3 of window 1. No two
      // samples share a slot and the rest stay idle.
      l->trip_time[1 + i % 3][i] = c.samples[i];
      l->pkt_flag[1 + i % 3][i] = i < c.flags.size() ? c.flags[i] : 0;
    }
    EXPECT_EQ(check_link_ping_lat_condition(l, kWin), c.lat);
    FreeAll();
  }
}

// Drops per judged window over the eight ports, every other probe answered in 1 ms.
void UdpDrops(nrv_link_t *l, int w1, int w2, int w3, nrv_u32 flag) {
  // Entry 0 stands for the window being filled, which is left untouched.
  int per[DEVMON_WIN_NUM] = {0, w1, w2, w3};
  for (int w = 1; w < DEVMON_WIN_NUM; ++w) {
    // All samples are answered again first, so a second call on the same link replaces the earlier
    // losses.
    for (int k = 0; k < DEVMON_UDP_PORT_NUM; ++k)
      for (int s = 0; s < DEVMON_PKT_NUM; ++s) l->trip_time_for_udp[k][w][s] = 1000;
    for (int i = 0; i < per[w]; ++i) {
      // Losses go round the ports before using a second slot: loss 7 is port 7, slot 0, and loss 8
      // is port 0, slot 1.
      l->trip_time_for_udp[i % 8][w][i / 8] = 0;
      l->pkt_flag_for_udp[i % 8][w][i / 8] = flag;
    }
  }
}

// The limit in force is 19 with a share of 6. 18 losses stay below it; 6, 6 and 7 reach it; 5, 7
// and 7 reach it too, but the first window is under its share. Losses of one size below a fault
// set the size policy, 2 for small and 1 for big, while the fault leaves it at 0 and only sets the
// lasting count.
TEST_F(DevmonDropJudge, UdpDropsAgainstTotalAndShare) {
  struct Case {
    const char *what;
    int w1, w2, w3;
    nrv_u32 flag;
    nrv_u32 result, distri, lasting;
  } cases[] = {
      {"6, 6 and 6: under the total", 6, 6, 6, 0, 0, 2, 6},
      {"6, 6 and 7: a fault", 6, 6, 7, 0, 19, 0, 6},
      {"5, 7 and 7: one window under its share", 5, 7, 7, 1, 0, 1, 6},
      {"nothing lost", 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    nrv_link_t *l = AddLink("10.0.0.1", "10.0.0.2", 2);
    UdpDrops(l, c.w1, c.w2, c.w3, c.flag);
    EXPECT_EQ(check_link_ping_drop_condition_for_udp(l, kWin), c.result);
    EXPECT_EQ(l->distri_flag, c.distri);
    EXPECT_EQ(l->lasting_win, c.lasting);
    FreeAll();
  }
}

TEST_F(DevmonDropJudge, UdpSizePolicyLastsSixCleanPasses) {
  nrv_link_t *l = AddLink("10.0.0.1", "10.0.0.2", 2);
  // Two big losses, far from a fault, are enough to set the policy and its count of six.
  UdpDrops(l, 1, 1, 0, 1);
  EXPECT_EQ(check_link_ping_drop_condition_for_udp(l, kWin), 0u);
  EXPECT_EQ(l->distri_flag, 1u);
  UdpDrops(l, 0, 0, 0, 0);
  for (int pass = 1; pass <= 6; ++pass) {
    EXPECT_EQ(check_link_ping_drop_condition_for_udp(l, kWin), 0u);
    EXPECT_EQ(l->distri_flag, pass < 6 ? 1u : 0u) << pass;
  }
}

// Four ports with a mean of (200 + 200 + 50) / 3 = 150 ms are reported as 150000, three are too
// few. The 50 ms probe is fast, which keeps these ports from being returned on their own.
TEST_F(DevmonDropJudge, UdpLatencyPerPort) {
  struct Case {
    const char *what;
    int slow_ports;       // ports with 200, 200 and 50 ms: mean 150 ms, not every probe slow
    bool first_all_slow;  // port 0 holds two 150 ms answers only
    nrv_u32 lat;
  } cases[] = {
      {"four slow ports", 4, false, 150000},
      {"three slow ports", 3, false, 0},
      {"first port every probe slow: its mean at once", 0, true, 150000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    nrv_link_t *l = AddLink("10.0.0.1", "10.0.0.2", 2);
    for (int k = 0; k < DEVMON_UDP_PORT_NUM; ++k) {
      bool slow = k < c.slow_ports;
      // One probe per judged window; the other slots stay idle.
      l->trip_time_for_udp[k][1][0] = slow ? 200000 : 1000;
      l->trip_time_for_udp[k][2][0] = slow ? 200000 : 1000;
      l->trip_time_for_udp[k][3][0] = slow ? 50000 : 1000;
    }
    if (c.first_all_slow) {
      l->trip_time_for_udp[0][1][0] = 150000;
      l->trip_time_for_udp[0][2][0] = 150000;
      // Idle and not 0: a 0 would be a lost probe and end the every-slow state. The two remaining
      // answers are just enough for a port to be judged.
      l->trip_time_for_udp[0][3][0] = DEVMON_TRIP_IDLE;
    }
    EXPECT_EQ(check_link_ping_lat_condition_for_udp(l, kWin), c.lat);
    FreeAll();
  }
}

TEST_F(DevmonDropJudge, PassChoosesLinksAndTicks) {
  struct Case {
    const char *what;
    nrv_u64 count;
    int bond_mode;
    int udp_switch;
    bool overloaded;
    bool recorded;
  } cases[] = {
      {"active-backup at tick 30", 30, 1, 1, false, true},
      {"active-backup at tick 230", 230, 1, 1, false, true},
      {"tick 31: no pass", 31, 1, 1, false, false},
      {"tick 0: no pass", 0, 1, 1, false, false},
      {"bond mode 0 is not judged", 30, 0, 1, false, false},
      {"bond mode 8 is not judged", 30, 8, 1, false, false},
      {"load-balancing with the UDP switch on", 30, 2, 1, false, true},
      {"load-balancing with the UDP switch off", 30, 4, 0, false, false},
      {"overloaded port", 30, 1, 1, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Needed because a pass on the wrong tick returns before its own reset, so the item of the
    // case before would still be found.
    reset_ping_param();
    g_udp_check_switch = c.udp_switch;
    devmon_drop_test::g_overloaded = c.overloaded ? "10.0.0.1" : "";
    nrv_link_t *l = AddLink("10.0.0.1", "10.0.0.2", c.bond_mode);
    AnswerIcmp(l, 1000);
    // Five ICMP losses here and 24 UDP losses below are each a fault, so whether an item appears
    // depends only on the choice of link, tick and switch.
    for (int s = 0; s < 5; ++s) l->trip_time[2][s] = 0;
    UdpDrops(l, 8, 8, 8, 0);
    g_id_count = c.count;
    check_ping_lat_drop_condition(g_sub_health_ctrl.map_iv4l, kWin);
    EXPECT_EQ(Item("10.0.0.2") != nullptr, c.recorded);
    FreeAll();
  }
  // The cases end with other values possible in this global, so it is put back for the tests that
  // follow.
  g_udp_check_switch = 1;
}

// Covers the path over two passes: a lossy and a dead link are both recorded in the first, and the
// second gets the dead one from detection.
TEST_F(DevmonDropJudge, PassRecordsPercentAndReportsDetection) {
  nrv_link_t *lossy = AddLink("10.0.0.1", "10.0.0.2", 1);
  AnswerIcmp(lossy, 1000);
  for (int s = 0; s < 4; ++s) lossy->trip_time[2][s] = 0;
  nrv_link_t *dead = AddLink("10.0.0.1", "10.0.0.3", 1);
  AnswerIcmp(dead, 0);
  g_id_count = 30;
  check_ping_lat_drop_condition(g_sub_health_ctrl.map_iv4l, kWin);
  ASSERT_NE(Item("10.0.0.2"), nullptr);
  EXPECT_EQ(Item("10.0.0.2")->drop, 4u);
  // 4 / 30 is 13.3 percent, cut to 13.
  EXPECT_EQ(Item("10.0.0.2")->drop_percent, 13u);
  ASSERT_NE(Item("10.0.0.3"), nullptr);
  EXPECT_EQ(Item("10.0.0.3")->drop_percent, 100u);
  EXPECT_EQ(dead->is_conn_detect, 1);

  // The next pass skips the dead link; detection reports it once a request went unanswered.
  Detect(dead)->cur_req = 1;
  // The next count used here on which a pass judges.
  g_id_count = 230;
  check_ping_lat_drop_condition(g_sub_health_ctrl.map_iv4l, kWin);
  ASSERT_NE(Item("10.0.0.3"), nullptr);
  // One unanswered detection request, not 30 lost probes: the ICMP samples are still all zero but
  // are no longer judged.
  EXPECT_EQ(Item("10.0.0.3")->drop, 1u);
  EXPECT_EQ(Item("10.0.0.3")->drop_percent, 100u);
}

class DevmonRoceJudge : public DropFixture {
 protected:
  void SetUp() override {
    DropFixture::SetUp();
    // Must follow the base SetUp, which selects TCP.
    UseNet(Net::kRoce);
  }
  // Fills every slot of all queue pairs in the judged windows, unlike the test below that uses ten
  // slots of one pair.
  static void Fill(nrv_link_t *l, nrv_u32 us) {
    for (int q = 0; q < DEVMON_UDP_PORT_NUM; ++q)
      for (int w = 1; w < DEVMON_WIN_NUM; ++w)
        for (int s = 0; s < DEVMON_PKT_NUM; ++s) l->trip_time_for_roce[q][w][s] = us;
  }
};

TEST_F(DevmonRoceJudge, ActiveBackupOnQueuePairZero) {
  nrv_link_t *l = AddLink("10.0.0.1", "10.0.0.2", 1);
  for (int w = 1; w < DEVMON_WIN_NUM; ++w)
    for (int s = 0; s < 10; ++s) l->trip_time_for_roce[0][w][s] = 1000;
  // All four losses are in the middle window, so the count alone decides; answering one of them
  // again leaves three and no fault.
  for (int s = 0; s < 4; ++s) l->trip_time_for_roce[0][2][s] = 0;
  l->trip_time_for_roce[5][2][10] = 0;  // other queue pairs are not looked at
  EXPECT_EQ(check_link_roce_ping_drop_condition(l, kWin), 4u);
  l->trip_time_for_roce[0][2][3] = 1000;
  EXPECT_EQ(check_link_roce_ping_drop_condition(l, kWin), 0u);

  // 9 slow probes are too few, however high the mean; 10 are enough.
  for (int s = 0; s < 9; ++s) l->trip_time_for_roce[0][1][s] = 90000;
  EXPECT_EQ(check_link_roce_ping_lat_condition(l, kWin), 0u);
  l->trip_time_for_roce[0][1][9] = 90000;
  nrv_u32 lat = check_link_roce_ping_lat_condition(l, kWin);
  // 27 answers, since three probes of window 2 are still lost: ten of 90000 in window 1, seven of
  // 1000 in window 2 and ten of 1000 in window 3. Here the largest sample stays in the mean.
  EXPECT_EQ(lat, (10u * 90000 + 17 * 1000) / 27);
}

// 3, 5 and 5 lose more in total than 4, 4 and 4, yet give 0, as the first window has too few. For
// latency one slow queue pair is not enough, and two give the mean of their means, (20000 + 30000)
// / 2.
TEST_F(DevmonRoceJudge, LoadBalancingDropsAndSlowQueuePairs) {
  struct DropCase {
    const char *what;
    int w1, w2, w3;
    nrv_u32 result;
  } drops[] = {{"4, 4 and 4", 4, 4, 4, 12}, {"3, 5 and 5", 3, 5, 5, 0}};
  for (const DropCase &c : drops) {
    SCOPED_TRACE(c.what);
    nrv_link_t *l = AddLink("10.0.0.1", "10.0.0.2", 2);
    Fill(l, 1000);
    // Lost probes are spread over the queue pairs in the same way as in UdpDrops.
    int per[DEVMON_WIN_NUM] = {0, c.w1, c.w2, c.w3};
    for (int w = 1; w < DEVMON_WIN_NUM; ++w)
      for (int i = 0; i < per[w]; ++i) l->trip_time_for_roce[i % 8][w][i / 8] = 0;
    EXPECT_EQ(check_link_roce_ping_drop_condition_for_xor(l, kWin), c.result);
    FreeAll();
  }

  struct LatCase {
    const char *what;
    std::vector<nrv_u32> qp_us;  // every probe of the queue pair at this latency; others 1 ms
    nrv_u32 lat;
  } lats[] = {
      {"two slow queue pairs: their mean", {20000, 30000}, 25000},
      {"one slow queue pair", {20000}, 0},
  };
  for (const LatCase &c : lats) {
    SCOPED_TRACE(c.what);
    nrv_link_t *l = AddLink("10.0.0.1", "10.0.0.2", 4);
    Fill(l, 1000);
    for (size_t q = 0; q < c.qp_us.size(); ++q)
      for (int w = 1; w < DEVMON_WIN_NUM; ++w)
        for (int s = 0; s < DEVMON_PKT_NUM; ++s) l->trip_time_for_roce[q][w][s] = c.qp_us[q];
    EXPECT_EQ(check_link_roce_ping_lat_condition_for_xor(l, kWin), c.lat);
    FreeAll();
  }
}

// Probe size must pick the threshold: 11000 is fast for a big probe but would be slow by the small
// limit of 5000.
TEST_F(DevmonRoceJudge, SizeThresholdsApartPerQueuePair) {
  g_roce_ping_every_small_pkt_lat_xor_thredhold = 5000;
  g_roce_ping_every_big_pkt_lat_xor_thredhold = 20000;
  // A single slow queue pair is now enough, so the result shows which pair was found slow.
  g_roce_ping_avg_lat_out_qp_num = 1;
  nrv_link_t *l = AddLink("10.0.0.1", "10.0.0.2", 2);
  for (int s = 0; s < 10; ++s) {
    l->trip_time_for_roce[0][1][s] = 9000;  // small and slow
    l->trip_time_for_roce[1][1][s] = 11000;  // big and fast
    l->pkt_flag_for_roce[1][1][s] = 1;
  }
  // Only queue pair 0 counts; with pair 1 taken as slow too, the mean of both would be 10000.
  EXPECT_EQ(check_link_roce_ping_lat_condition_for_xor(l, kWin), 9000u);
}

}  // namespace
