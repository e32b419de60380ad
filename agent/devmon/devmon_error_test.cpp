// Protocol drop and error judging over /proc/net/dev sequences (one fixture file per interval), the
// silence period, the standby auto-clear and the InfiniBand retransmission rate.
#include "devmon/devmon_error.h"

#include "devmon/bond_modes.h"
#include "devmon/devmon_watch_test.h"

namespace {

using watch_test::Events;
using watch_test::NetDevLine;

constexpr uint32_t Raise(uint32_t pct) { return DEVMON_NEWS | DEVMON_COND | pct; }
constexpr uint32_t kClear = DEVMON_NEWS;

// One interval's counts: transmit packets and bad ones, receive packets and bad ones.
struct Iv {
  unsigned tx, txbad, rx, rxbad;
};
std::vector<Iv> Rep(Iv iv, int n) { return std::vector<Iv>(static_cast<size_t>(n), iv); }
std::vector<Iv> Cat(std::initializer_list<std::vector<Iv>> parts) {
  std::vector<Iv> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
const Iv kClean{100, 0, 100, 0};
Iv Pct(unsigned p) { return Iv{100, p, 100, 0}; }

class DevmonError : public watch_test::Fixture {
 protected:
  // The cumulative counters of one NIC, written as the whole /proc/net/dev for each interval.
  struct Counter {
    unsigned long long rx = 1, rxe = 0, rxd = 0, tx = 1, txe = 0, txd = 0;
  };
  void Interval(const std::string &name, Counter *c, const Iv &iv, bool errors) {
    c->tx += iv.tx;
    c->rx += iv.rx;
    (errors ? c->txe : c->txd) += iv.txbad;
    (errors ? c->rxe : c->rxd) += iv.rxbad;
    root_->Write("/proc/net/dev",
                 std::string(watch_test::kNetDevHead) + NetDevLine(name, c->rx, c->rxe, c->rxd, c->tx, c->txe, c->txd));
    (void)link_error_timer_handler(0);
  }
  static void Bond(const char *bond, const char *member, nrv_u32 active) {
    nrv_bond_dev_t b{};
    snprintf(b.bond_dev, sizeof(b.bond_dev), "%s", bond);
    snprintf(b.member[0], sizeof(b.member[0]), "%s", member);
    b.port_num = 1;
    b.bond_mode = MODE_1;
    b.ha_active_nic_index = active;
    b.need_check = 1;
    devmon_bond_TEST_add(b);
  }
};

TEST_F(DevmonError, CounterSequences) {
  struct Case {
    const char *what;
    bool active;  // the active member of an active-backup bond
    bool errors;  // the error columns and the error condition instead of drops
    std::vector<Iv> intervals;
    std::vector<uint32_t> want;
    int latest;
  } cases[] = {
      {"99 packets each way are not judged", true, false, Rep({99, 50, 99, 50}, 6), {}, 0},
      {"4 in 100 does not exceed", true, false, Rep(Pct(4), 6), {}, 0},
      {"5 in 100 exceeds: the third raises", true, false, Rep(Pct(5), 3), {Raise(5)}, 5},
      {"three of six raise with the largest seen", true, false, {Pct(10), kClean, Pct(6), kClean, Pct(8)}, {Raise(10)}, 10},
      {"two of six do not", true, false, {Pct(10), kClean, Pct(6), kClean, kClean, kClean}, {}, 0},
      // Raised while the ring holds three exceeding slots (intervals 3 to 6), then twelve clean ones.
      {"twelve clean intervals clear", true, false, Cat({Rep(Pct(5), 3), Rep(kClean, 15)}),
       {Raise(5), Raise(5), Raise(5), Raise(5), kClear}, 0},
      {"a 1 % interval restarts the count", true, false,
       Cat({Rep(Pct(5), 3), Rep(kClean, 8), {{100, 0, 100, 1}}, Rep(kClean, 11)}),
       {Raise(5), Raise(5), Raise(5), Raise(5)}, 5},
      {"a NIC outside active-backup bonds is never judged", false, false, Rep(Pct(10), 6), {}, 0},
      {"above 100 is stored, not sent", true, false, Rep({100, 150, 100, 0}, 3), {}, 150},
      {"errors raise the error condition", true, true, Rep(Pct(7), 3), {Raise(7)}, 7},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = "ce" + std::to_string(n);
    std::string bond = "cb" + std::to_string(n++);
    Devices({{name, "Ethernet"}});
    if (c.active) Bond(bond.c_str(), name.c_str(), 0);
    Counter counter;
    for (const Iv &iv : c.intervals) Interval(name, &counter, iv, c.errors);
    auto field = c.errors ? &devmon_rsp_nic_msg::nic_protocal_error : &devmon_rsp_nic_msg::nic_protocal_drop;
    EXPECT_EQ(Events::Get().Field(field, name.c_str()), c.want);
    EXPECT_EQ(c.errors ? Snap(name.c_str()).latest_err_percent : Snap(name.c_str()).latest_drop_percent, c.latest);
  }
}

TEST_F(DevmonError, StandbyClearsAfterTheAutoWindow) {
  // A standby member (the bond has no active member) with an open drop condition is not judged; it
  // clears with the last raised percentage after "stack_pkt_drop_recover_win_auto" intervals.
  Devices({{"sb0", "Ethernet"}});
  Bond("sbb", "sb0", DEVMON_BOND_NO_ACTIVE);
  Edit("sb0", [](nrv_net_device_t *d) {
    d->eth_net_device.first_nic_drop_dect = 1;
    d->eth_net_device.latest_drop_percent = 7;
  });
  Counter counter;
  // 3600 timer passes over the fixture file: about a second under the sanitizers.
  Interval("sb0", &counter, Pct(50), false);
  for (nrv_u32 i = 2; i < g_stack_pkt_drop_recover_win_auto; ++i) (void)link_error_timer_handler(0);
  EXPECT_TRUE(Events::Get().Field(&devmon_rsp_nic_msg::nic_protocal_drop, "sb0").empty());
  (void)link_error_timer_handler(0);
  EXPECT_EQ(Events::Get().Field(&devmon_rsp_nic_msg::nic_protocal_drop, "sb0"), std::vector<uint32_t>{kClear | 7});
  EXPECT_EQ(Snap("sb0").first_nic_drop_dect, 0);
}

TEST_F(DevmonError, SilencePeriodAfterLinkUp) {
  Devices({{"si0", "Ethernet"}});
  Bond("sib", "si0", 0);
  Edit("si0", [](nrv_net_device_t *d) {
    d->eth_net_device.enqueue_flag = 0;
    d->eth_net_device.enqueue_delay_begin_tick = watch_test::g_tick;
  });
  Counter counter;
  watch_test::AdvanceSec(g_silence_period);
  Interval("si0", &counter, Pct(50), false);  // exactly the period: still silent, nothing measured
  EXPECT_EQ(Snap("si0").enqueue_flag, 0);
  EXPECT_EQ(Snap("si0").net_stack_stats.tx_total, 0u);
  watch_test::AdvanceSec(1);
  Interval("si0", &counter, Pct(5), false);
  EXPECT_EQ(Snap("si0").enqueue_flag, 1);
  // The first measured interval covers the silent one too.
  EXPECT_EQ(Snap("si0").net_stack_stats.tx_total, 200u);
  EXPECT_EQ(Snap("si0").net_stack_stats.tx_drop_total, 55u);
}

TEST_F(DevmonError, TestCounterFileFirst) {
  Devices({{"tf0", "Ethernet"}});
  std::filesystem::create_directories(root_->Path("/root"));
  root_->Write(DEVMON_NETDEV_TEST_FILE, std::string(watch_test::kNetDevHead) + NetDevLine("tf0", 5, 6, 7, 8, 9, 10));
  nrv_net_device_stats_t s{};
  ASSERT_EQ(nrv_get_net_dev_counter_stub("tf0", 16, &s), 0);
  EXPECT_EQ(s.rx_start, 5u);
  EXPECT_EQ(s.tx_drop_start, 10u);
  std::filesystem::remove(root_->Path(DEVMON_NETDEV_TEST_FILE));
  ASSERT_EQ(nrv_get_net_dev_counter_stub("tf0", 16, &s), 0);
  EXPECT_EQ(s.rx_start, 1u);  // the kernel list again
}

TEST_F(DevmonError, RetransmissionRate) {
  Devices({{"ir0", "InfiniBand"}});
  struct Case {
    const char *reply;
    int ret;
    std::vector<uint32_t> want;
  } cases[] = {
      {"result=0;value=port_name=ir0,port_rate=600@port_name=zz9,port_rate=1;", 0, {DEVMON_NEWS | DEVMON_COND}},
      {"result=0;value=port_name=ir0,port_rate=100;", 0, {DEVMON_NEWS}},
      {"result=0;value=port_name=ir0,port_rate=500@garbage@port_name=ir0,port_rate=1;", -1, {DEVMON_NEWS | DEVMON_COND}},
      {"result=1;value=failed;", -1, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    root_->AddReply(std::string("ib_stat_check.sh query_local_ibport_retrans_rate ") + c.reply);
    Events::Get().Clear();
    EXPECT_EQ(ib_get_ib_retrans_rate(), c.ret);
    EXPECT_EQ(Events::Get().Field(&devmon_rsp_nic_msg::nic_retransmission_high, "ir0"), c.want);
  }
}

TEST_F(DevmonError, InfiniBandCountersFromTheScript) {
  Devices({{"ic0", "InfiniBand"}});
  Handler("ib_stat?ic0", "result=0;value=PortXmitDiscards=9@PortRcvErrors=0@PortRcvPkts=100@PortXmitPkts=100;");
  for (int i = 0; i < 3; ++i) (void)link_error_timer_handler(0);
  EXPECT_EQ(Events::Get().Field(&devmon_rsp_nic_msg::nic_protocal_drop, "ic0"), std::vector<uint32_t>{Raise(9)});
  Handler("ib_stat?ic0", "result=0;value=unexpected;");
  nrv_u64 win = Snap("ic0").proto_win_id;
  (void)link_error_timer_handler(0);
  EXPECT_EQ(Snap("ic0").proto_win_id, win);  // an unreadable answer keeps the interval counter
}

}  // namespace
