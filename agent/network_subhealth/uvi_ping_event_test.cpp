// The management service's ping and speed-down events against prepared bonds, storage IPs and the
// stand-in handler script; the device monitor's ping events and bond-member roles reaching a stand-in
// management service.
#include "network_subhealth/uvi_ping_event.h"

#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/oru_sys_val.h"
#include "devmon/devmon_ping_event.h"
#include "devmon/devmon_sub_time.h"
#include "manager/stand_in_manager.h"
#include "net_module/net_subhealth_devmon.h"
#include "net_module/storage_net_info.h"
#include "network_subhealth/bond_list.h"
#include "network_subhealth/dev_stat_map.h"
#include "network_subhealth/network_notice.h"
#include "network_subhealth/agent_uptime.h"
#include "network_subhealth/network_subhealth.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/oru_timer.h"

namespace {

constexpr uint32_t kUviFault = 0xC0000005u;  // news, present
constexpr uint32_t kClear = 0x80000000u;  // news, cleared
constexpr uint64_t kNow = 10000;          // device-monitor tick (100 ms each)

uint64_t g_sys_up = 1000, g_agent_up = 1000;
uint64_t SysUp() { return g_sys_up; }
uint64_t AgentUp() { return g_agent_up; }
uint64_t Tick() { return kNow; }

std::vector<uint8_t> Req(const char *ip, uint32_t drop, uint32_t lat, uint8_t plane) {
  ip_fault_req_v51 r;
  memset(&r, 0, sizeof(r));
  snprintf(r.fault_storage_ip, sizeof(r.fault_storage_ip), "%s", ip);
  r.nic_drop = drop;
  r.nic_lat = lat;
  r.storage_net_type = plane;
  std::vector<uint8_t> b(sizeof(r));
  memcpy(b.data(), &r, sizeof(r));
  return b;
}

struct Answer {
  int status;
  uint32_t length;
};

Answer Call(int (*handler)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *), std::vector<uint8_t> body) {
  norvane_agent_req_hdr req{};
  req.length = static_cast<uint32_t>(body.size());
  req.value = body.data();
  norvane_agent_rsp_hdr rsp{};
  (void)handler(&req, &rsp);
  Answer a{static_cast<int>(rsp.status), rsp.length};
  if (rsp.value != nullptr) {
    for (uint32_t i = 0; i < rsp.length; ++i) EXPECT_EQ(rsp.value[i], 0);
  }
  free(rsp.value);
  return a;
}

bool Record(const char *name, devmon_rsp_nic_msg *out) {
  sub_health_device_stat s{};
  if (dev_stat_map_get_inner(name, &s, 1) != 0) return false;
  *out = s.dev_stat.nic_stat;
  return true;
}

class UviPingEvent : public testing::Test {
 protected:
  // Laying the stand-in scripts takes seconds: only the suite whose cases reach the handler script
  // lays them, once.
  virtual bool Scripts() const { return false; }
  static void TearDownTestSuite() { root_.reset(); }
  void SetUp() override {
    if (Scripts()) {
      if (!root_) root_ = std::make_unique<conf_test::Root>(conf_test::Lay::kConf);
      ASSERT_TRUE(root_->laid());
      root_->AddReply("sub_health_handler.sh check_ip_is_ok* result=0;value=ok;");
    }
    saved_ = g_agent_sys_val;
    g_agent_sys_val.storage_ip_num = 1;
    g_agent_sys_val.cluster_ip_num = 1;
    ASSERT_EQ(net_sub_health_init_sys_network(), 0);
    ASSERT_EQ(dev_stat_map_init(), 0);
    storage_ip_ondev_info_init();
    uvi_ping_event_TEST_reset();
    g_sys_up = g_agent_up = 1000;
    uvi_ping_event_TEST_set_clock(SysUp, AgentUp, Tick);
    Ip(BACK_END, "192.168.1.10", "bond0");
  }
  void TearDown() override {
    // Events queued by the case are handled on the queue's thread, with the settings restored below.
    EXPECT_TRUE(sub_health_queue_TEST_await_idle(60000));
    uvi_ping_event_TEST_set_clock(nullptr, nullptr, nullptr);
    g_agent_sys_val = saved_;
    (void)net_sub_health_init_sys_network();
    clear_g_sys_dev_map_info();
    storage_ip_ondev_info_init();
  }
  static void Ip(uint8_t plane, const char *ip, const char *dev) {
    std::lock_guard<std::mutex> lk(g_storage_net_lock);
    storage_net_info &p = g_storage_net_info[plane];
    net_ip_info_t &e = p.ipInfo[p.ip_num++];
    memset(&e, 0, sizeof(e));
    strcpy(e.ip, ip);
    strcpy(e.on_devname, dev);
  }
  // bond0 on the plane: members {name, role, ping_switch_tick}.
  static void Bond(int mode, std::vector<std::tuple<const char *, uint32_t, uint64_t>> members,
                   uint8_t plane = BACK_END, const char *name = "bond0") {
    bond_info b;
    strcpy(b.name, name);
    b.mode = mode;
    b.storage_net_type = plane;
    strcpy(b.relation_ip, "192.168.1.10");
    for (auto &[n, role, tick] : members) {
      bond_nic m;
      strcpy(m.nic_name, n);
      m.role = role;
      m.ping_switch_tick = tick;
      b.nic.push_back(m);
    }
    std::lock_guard<std::mutex> lk(g_sys_network.lock);
    g_sys_network.sys_bond.push_back(b);
  }

  static inline std::unique_ptr<conf_test::Root> root_;
  agent_sys_val saved_{};
};

class UviPingEventScripts : public UviPingEvent {
 protected:
  bool Scripts() const override { return true; }
};

TEST_F(UviPingEvent, Refusals) {
  Bond(MODE_1, {{"eth0", 1, 0}, {"eth1", 0, 9000}});
  std::vector<uint8_t> unterminated = Req("", kUviFault, 0, BACK_END);
  memset(unterminated.data(), '1', 64);
  std::vector<uint8_t> long105 = Req("192.168.1.10", kUviFault, 0, BACK_END);
  long105.push_back(0);
  std::vector<uint8_t> short103 = long105;
  short103.resize(103);
  struct Case {
    const char *name;
    std::vector<uint8_t> body;
    int status;
  } cases[] = {
      {"103 bytes", short103, 0x3000003},
      {"105 bytes", long105, 0x3000003},
      {"plane 2", Req("192.168.1.10", kUviFault, 0, 2), 0x3000003},
      {"address without terminator in its 64 bytes", unterminated, 0x3000003},
      {"front end of one port, no bond", Req("10.0.0.1", kUviFault, 0, FONT_END), 50000241},
      {"IP not of this node", Req("192.168.1.99", kUviFault, 0, BACK_END), 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Call(norvane_agent_handle_uvi_ping_event, c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.length, 32u);
  }
  EXPECT_EQ(dev_stat_map_size(), 0u);
}

TEST_F(UviPingEventScripts, SilenceAndBootWindow) {
  Bond(MODE_1, {{"eth0", 1, 0}, {"eth1", 0, 9000}});
  {
    std::lock_guard<std::mutex> lk(g_storage_net_lock);
    g_storage_net_info[BACK_END].ipInfo[0].silence_stat = 1;
  }
  EXPECT_EQ(Call(norvane_agent_handle_uvi_ping_event, Req("192.168.1.10", kUviFault, 0, BACK_END)).status, 5000199);
  {
    std::lock_guard<std::mutex> lk(g_storage_net_lock);
    g_storage_net_info[BACK_END].ipInfo[0].silence_stat = 0;
    g_storage_net_info[BACK_END].ipInfo[0].overload_silence_stat = 1;
  }
  EXPECT_EQ(Call(norvane_agent_handle_uvi_ping_event, Req("192.168.1.10", kUviFault, 0, BACK_END)).status, 5000199);
  // Overload silence holds back faults only: a clear passes once the boot window is over.
  g_sys_up = 209;
  EXPECT_EQ(Call(norvane_agent_handle_uvi_ping_event, Req("192.168.1.10", kClear, 0, BACK_END)).status, 5000198);
  g_sys_up = 1000;
  g_agent_up = 209;
  EXPECT_EQ(Call(norvane_agent_handle_uvi_ping_event, Req("192.168.1.10", kClear, 0, BACK_END)).status, 5000198);
  {
    std::lock_guard<std::mutex> lk(g_storage_net_lock);
    EXPECT_EQ(g_storage_net_info[BACK_END].ipInfo[0].ip_drop_alarm_type, 0);  // untouched while refused
  }
  EXPECT_EQ(dev_stat_map_size(), 0u);
  g_agent_up = 210;
  EXPECT_EQ(Call(norvane_agent_handle_uvi_ping_event, Req("192.168.1.10", kClear, 0, BACK_END)).status, 0);
  // Once passed, the window is not looked at again.
  g_sys_up = g_agent_up = 5;
  EXPECT_EQ(Call(norvane_agent_handle_uvi_ping_event, Req("192.168.1.10", kClear, 0, BACK_END)).status, 0);
  std::lock_guard<std::mutex> lk(g_storage_net_lock);
  EXPECT_EQ(g_storage_net_info[BACK_END].ipInfo[0].ip_drop_alarm_type, 2);
  EXPECT_EQ(g_storage_net_info[BACK_END].ipInfo[0].ip_drop_alarm_send_status, 1);
}

TEST_F(UviPingEventScripts, NicsChargedByBond) {
  struct Case {
    const char *name;
    int mode;
    std::vector<std::tuple<const char *, uint32_t, uint64_t>> members;
    bool multi_ip;  // the IP's own device (eth1) is the NIC
    uint32_t drop;
    int status;
    std::vector<std::pair<const char *, uint32_t>> records;  // name, nic_drop
  } cases[] = {
      {"mode 4: the bond itself", MODE_4, {{"eth0", 1, 0}, {"eth1", 1, 0}}, false, kUviFault, 0, {{"bond0", kUviFault}}},
      {"mode 2: the bond itself", MODE_2, {{"eth0", 1, 0}, {"eth1", 1, 0}}, false, kUviFault, 0, {{"bond0", kUviFault}}},
      {"active member is not the IP's NIC", MODE_1, {{"eth0", 1, 0}, {"eth1", 0, 9000}}, true, kUviFault, 5000200, {}},
      {"slave switched 100 s ago: both charged", MODE_1, {{"eth0", 1, 0}, {"eth1", 0, kNow - 1000}}, false, kUviFault,
       0, {{"eth0", kUviFault}, {"eth1", kUviFault}}},
      {"slave switched 301 s ago: active only", MODE_1, {{"eth0", 1, 0}, {"eth1", 0, kNow - 3010}}, false, kUviFault,
       0, {{"eth0", kUviFault}}},
      {"a slave that never switched: active only", MODE_1, {{"eth0", 1, 0}, {"eth1", 0, 0}}, false, kUviFault, 0,
       {{"eth0", kUviFault}}},
      {"cleared drop, two slaves: slaves carry the clear", MODE_1,
       {{"eth0", 1, 0}, {"eth1", 0, 0}, {"eth2", 0, 0}}, false, kClear, 0,
       {{"eth0", kClear}, {"eth1", kClear}, {"eth2", kClear}}},
      {"at most four NICs", MODE_1,
       {{"eth0", 1, 0}, {"eth1", 0, kNow - 10}, {"eth2", 0, kNow - 10}, {"eth3", 0, kNow - 10},
        {"eth4", 0, kNow - 10}},
       false, kUviFault, 0, {{"eth0", kUviFault}, {"eth1", kUviFault}, {"eth2", kUviFault}, {"eth3", kUviFault}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(net_sub_health_init_sys_network(), 0);
    clear_g_sys_dev_map_info();
    storage_ip_ondev_info_init();
    Ip(BACK_END, "192.168.1.10", "eth1");
    g_agent_sys_val.storage_ip_num = c.multi_ip ? 2 : 1;
    Bond(c.mode, c.members);
    EXPECT_EQ(Call(norvane_agent_handle_uvi_ping_event, Req("192.168.1.10", c.drop, 0, BACK_END)).status, c.status);
    EXPECT_EQ(dev_stat_map_size(), c.records.size());
    for (const auto &[name, drop] : c.records) {
      devmon_rsp_nic_msg r{};
      ASSERT_TRUE(Record(name, &r)) << name;
      EXPECT_EQ(r.nic_drop, drop) << name;
    }
  }
  // The latency half of a clear is carried only when it is a clear too.
  ASSERT_EQ(net_sub_health_init_sys_network(), 0);
  clear_g_sys_dev_map_info();
  g_agent_sys_val.storage_ip_num = 1;
  Bond(MODE_1, {{"eth0", 1, 0}, {"eth1", 0, 0}});
  std::vector<nic_ping_msg> list;
  ip_fault_req_v51 ev{};
  ev.nic_drop = kClear;
  ev.nic_lat = 0xC0000001u;
  bond_info b = g_sys_network.sys_bond.front();
  ASSERT_EQ(build_ping_nic_list(&ev, &b, "eth0", kNow, &list), 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].is_ap_slave, 1);
  EXPECT_EQ(list[1].nic_drop, kClear);
  EXPECT_EQ(list[1].nic_lat, 0u);
}

TEST_F(UviPingEventScripts, FaultRecordsTheAlarmAndNamesTheIpToTheNotice) {
  Bond(MODE_1, {{"eth0", 1, 0}, {"eth1", 0, 0}});
  EXPECT_EQ(Call(norvane_agent_handle_uvi_ping_event, Req("192.168.1.10", kUviFault, kUviFault, BACK_END)).status, 0);
  {
    std::lock_guard<std::mutex> lk(g_storage_net_lock);
    const net_ip_info_t &e = g_storage_net_info[BACK_END].ipInfo[0];
    EXPECT_EQ(e.ip_drop_alarm_type, 1);
    EXPECT_EQ(e.ip_lat_alarm_type, 1);
    EXPECT_EQ(e.nic_drop, kUviFault);
    EXPECT_EQ(e.ap_bond_force_isolation_last_time, 300);
  }
  EXPECT_EQ(uvi_ping_event_ip(BACK_END), "192.168.1.10");
  EXPECT_EQ(uvi_ping_event_ip(FONT_END), "");
  // An IP the handler script finds unusable is not charged.
  root_->AddReply("sub_health_handler.sh check_ip_is_ok?192.168.1.11 result=500005;value=down;");
  Ip(BACK_END, "192.168.1.11", "bond0");
  EXPECT_EQ(Call(norvane_agent_handle_uvi_ping_event, Req("192.168.1.11", kUviFault, 0, BACK_END)).status, 1);
}

TEST_F(UviPingEvent, SpeedDown) {
  auto body = [](uint32_t num, size_t len) {
    std::vector<uint8_t> b(len, 0);
    memcpy(b.data(), &num, 4);
    for (uint32_t i = 0; i < num && 4 + 64 * (i + 1) <= len; ++i) {
      speed_down_event_t e{};
      snprintf(e.nic_name, sizeof(e.nic_name), "eth%u", i);
      e.origin_speed = 25000;
      e.curr_speed = 10000;
      memcpy(b.data() + 4 + 64 * i, &e, sizeof(e));
    }
    return b;
  };
  struct Case {
    const char *name;
    std::vector<uint8_t> body;
    int status;
    size_t records;
  } cases[] = {
      {"two NICs, 132 bytes", body(2, 132), 0, 2},
      {"131 bytes", body(2, 131), 0x3000003, 0},
      {"head only", body(0, 4), 0x3000003, 0},
      {"count that wraps 32 bits", body(0x4000000u, 4), 0x3000003, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    clear_g_sys_dev_map_info();
    Answer a = Call(norvane_agent_handle_uvi_speed_down_event, c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.length, 32u);
    EXPECT_EQ(dev_stat_map_size(), c.records);
  }
  clear_g_sys_dev_map_info();
  ASSERT_EQ(Call(norvane_agent_handle_uvi_speed_down_event, body(1, 68)).status, 0);
  devmon_rsp_nic_msg r{};
  ASSERT_TRUE(Record("eth0", &r));
  EXPECT_EQ(r.speed_down, 0x8000000061A82710ull);
}

class DevmonEventsToService : public UviPingEvent {
 protected:
  void SetUp() override {
    UviPingEvent::SetUp();
    ASSERT_TRUE(mgr_.Start(nrv_test::ManagerOptions())) << mgr_.Error();
    g_agent_sys_val.connect_timeout = 2;
    g_agent_sys_val.sent_recv_manage_timeout = 2;
    g_agent_sys_val.norvane_openssl_switch = 0;
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "127.0.0.2");
    g_agent_sys_val.manager_port = mgr_.port();
  }
  void TearDown() override {
    EXPECT_TRUE(sub_health_queue_TEST_await_idle(60000));  // a forward still waits for the manager
    net_subhealth_set_ping_forward(nullptr);
    mgr_.Stop();
    UviPingEvent::TearDown();
  }
  nrv_test::StandInManager mgr_;
};

TEST_F(DevmonEventsToService, PingEventsPassThroughUnlessSinglePort) {
  Bond(MODE_4, {{"eth0", 1, 0}, {"eth1", 1, 0}});
  std::vector<uint8_t> ev(sizeof(ping_event_nodify_t) + sizeof(ping_event_item), 0);
  auto *head = reinterpret_cast<ping_event_nodify_t *>(ev.data());
  strcpy(head->ip, "192.168.1.10");
  head->ip_num = 1;
  head->storage_net_type = BACK_END;
  ev[150] = 0x5a;
  // Through the queue, as the device monitor sends it.
  net_subhealth_set_ping_forward(uvi_send_devmon_ping_event);
  ASSERT_EQ(handle_save_msg(51, ev.data(), ev.size(), passThrough_ping_to_uvi), 0);
  ASSERT_TRUE(mgr_.WaitForRequests(1, std::chrono::seconds(10)));
  auto reqs = mgr_.Requests();
  EXPECT_EQ(reqs[0].type, 5u);
  EXPECT_EQ(reqs[0].body, ev);
  // A single-port plane and a short event are not sent.
  head->storage_net_type = FONT_END;
  uvi_send_devmon_ping_event(ev.data(), ev.size());
  uvi_send_devmon_ping_event(ev.data(), 68);
  EXPECT_EQ(mgr_.Requests().size(), 1u);
}

TEST_F(DevmonEventsToService, BondRolesSilenceEveryBondWithTheMember) {
  Bond(MODE_1, {{"eth0", 1, 0}, {"eth1", 0, 0}}, BACK_END, "bond0");
  Bond(MODE_1, {{"eth0", 1, 0}, {"eth2", 0, 0}}, FONT_END, "bond1");
  Bond(MODE_1, {{"eth5", 1, 0}, {"eth6", 0, 0}}, FONT_END, "bond2");
  auto roles = [](std::vector<std::pair<const char *, uint32_t>> list) {
    std::vector<uint8_t> b(sizeof(bond_slave) + sizeof(nic_role_entry) * list.size(), 0);
    auto *s = reinterpret_cast<bond_slave *>(b.data());
    strcpy(s->bond_name, "ignored");
    s->num = static_cast<uint32_t>(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      strcpy(s->slave_chains[i].nic_name, list[i].first);
      s->slave_chains[i].role = list[i].second;
    }
    return b;
  };
  // A malformed event changes nothing.
  std::vector<uint8_t> bad = roles({{"eth0", 0}, {"eth1", 1}});
  bad.pop_back();
  handle_devmon_bond_slave_event(bad.data(), bad.size());
  // The subscription just arrived: silence without a switch report.
  set_subcribe_nic_msg_time();
  std::vector<uint8_t> swap = roles({{"eth0", 0}, {"eth1", 1}});
  handle_devmon_bond_slave_event(swap.data(), swap.size());
  std::vector<std::string> silenced;
  {
    std::lock_guard<std::mutex> lk(g_sys_network.lock);
    for (const bond_info &b : g_sys_network.sys_bond) {
      if (b.silence_stat == 1) silenced.push_back(b.name);
    }
    const bond_info &b0 = g_sys_network.sys_bond.front();
    EXPECT_EQ(b0.nic.front().role, 0u);
    EXPECT_EQ(b0.nic.back().role, 1u);
    EXPECT_EQ(b0.silence_time, g_subhealth_silence_time.load());
    for (bond_info &b : g_sys_network.sys_bond) b.silence_stat = 0;
  }
  EXPECT_EQ(silenced, (std::vector<std::string>{"bond0", "bond1"}));
  EXPECT_EQ(mgr_.Requests().size(), 0u);
  // A settled subscription: each switched bond is reported; roles already held change nothing.
  g_reg_subcribe_nic_msg_time = 0;
  std::vector<uint8_t> back = roles({{"eth0", 1}, {"eth1", 0}});
  handle_devmon_bond_slave_event(back.data(), back.size());
  handle_devmon_bond_slave_event(back.data(), back.size());
  ASSERT_TRUE(mgr_.WaitForRequests(2, std::chrono::seconds(10)));
  auto reqs = mgr_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].type, 0x840u);
}

int64_t g_timer_now_us = 0;
int64_t TimerNow() { return g_timer_now_us; }

// The boot and quiet windows read the agent's uptime: on a node the timer's real ticks, with a shortened
// schedule second as many schedule seconds as the device monitor's clocks count (whole multiples).
TEST(SubhealthUptime, FollowsTheScheduleSecond) {
  ASSERT_EQ(agent_nrv_timer_initialize(), 0);
  agent_nrv_timer_TEST_set_clock(TimerNow);
  agent_nrv_timer_agent_tick_trig();
  uint64_t base = agent_nrv_timer_get_ticks();
  for (int i = 0; i < 21; ++i) {  // 2.1 s of real ticks
    g_timer_now_us += 100000;
    agent_nrv_timer_agent_tick_trig();
  }
  uint64_t real_ms = agent_nrv_timer_get_ticks() * agent_nrv_timer_get_precision();
  ASSERT_EQ((agent_nrv_timer_get_ticks() - base) * agent_nrv_timer_get_precision(), 2100u);
  struct Case {
    unsigned long second_ms;
    uint64_t factor;
  } cases[] = {{0, 1}, {1000, 1}, {10, 100}, {3, 333}, {1, 1000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.second_ms);
    nrv_set_schedule_second_ms(c.second_ms);
    EXPECT_EQ(net_subhealth_agent_uptime_ms(), real_ms * c.factor);
  }
  // 2.1 real seconds of a 10-ms second pass the 210-s boot window.
  nrv_set_schedule_second_ms(10);
  EXPECT_GE(net_subhealth_agent_uptime_ms() / 1000, 210u);
  nrv_set_schedule_second_ms(0);
  agent_nrv_timer_TEST_set_clock(nullptr);
  agent_nrv_timer_exit();
}

}  // namespace
