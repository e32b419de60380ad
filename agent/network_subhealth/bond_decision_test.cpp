// Bond verdicts from prepared stat-map records, bonds and the schedule clock: member operations, the
// action switch, the HA recovery window, the HA, XOR and InfiniBand states, silence and the bond's own
// records.
#include "network_subhealth/bond_decision.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "devmon/devmon_conf.h"
#include "net_module/net_type.h"
#include "net_module/storage_net_info.h"
#include "network_subhealth/dev_stat_map.h"
#include "utility/nrv_schedule_clock.h"
#include "network_subhealth/nic_field_test_bits.h"

namespace {

using nic_field_test::N;
using nic_field_test::P;
std::atomic<long> g_now{100000};
long TestNow() { return g_now.load(); }

// What a member's record shows.
enum Shows { kHealthy, kLat, kLatStorm, kDrop, kDown, kPcieMinor, kLink, kFlash, kNone };

sub_health_device_stat Rec(const char *name, Shows s, int need_action) {
  sub_health_device_stat r{};
  r.dev_type = DEV_TYPE_NIC;
  devmon_rsp_nic_msg &n = r.dev_stat.nic_stat;
  memcpy(n.nic_name, name, strnlen(name, 16));
  switch (s) {
    case kLat: n.nic_lat = N | P | 20; break;
    case kLatStorm: n.nic_lat = N | P | 20; n.nic_pfc_storm = N | P; break;
    case kDrop: n.nic_drop = N | P | 5; break;
    case kDown: n.nic_down = N | 1; break;
    case kPcieMinor: n.pcie_speed_down = N | (8u << 16) | (16u << 8) | 1; break;
    case kLink: n.nic_link = N | P; break;
    case kFlash: n.nic_flash = N | 1; break;
    default: break;
  }
  r.need_action = static_cast<uint8_t>(need_action);
  return r;
}

class BondDecision : public testing::Test {
 protected:
  void SetUp() override {
    saved_net_ = g_node_network_info;
    saved_auto_ok_ = g_sub_health_ha_bond_auto_ok_time;
    g_sub_health_ha_bond_auto_ok_time = 300;
    g_now = 100000;
    nrv_set_schedule_clock(TestNow);
    ASSERT_EQ(dev_stat_map_init(), 0);
    storage_ip_ondev_info_init();
  }
  void TearDown() override {
    nrv_set_schedule_clock(nullptr);
    g_node_network_info = saved_net_;
    g_sub_health_ha_bond_auto_ok_time = saved_auto_ok_;
    clear_g_sys_dev_map_info();
    storage_ip_ondev_info_init();
  }
  // A bond of the members named, the first active; roles known.
  static bond_info Bond(int mode, std::vector<std::string> members, uint8_t plane = 0) {
    bond_info b;
    strcpy(b.name, "bond0");
    b.mode = mode;
    b.storage_net_type = plane;
    for (size_t i = 0; i < members.size(); ++i) {
      bond_nic m;
      strcpy(m.nic_name, members[i].c_str());
      m.role = i == 0 ? NIC_ROLE_ACTIVE : NIC_ROLE_SLAVE;
      b.nic.push_back(m);
    }
    b.nic_num = static_cast<int>(members.size());
    return b;
  }
  static void Put(const char *name, Shows s, int need_action = 1, int level = 0) {
    if (s == kNone) return;
    sub_health_device_stat r = Rec(name, s, need_action);
    r.alarm_level = level;
    ASSERT_EQ(dev_stat_map_put(&r), 0);
  }
  static bond_nic &Member(bond_info &b, size_t i) {
    auto it = b.nic.begin();
    std::advance(it, i);
    return *it;
  }
  static void FirstIp(uint8_t plane) {
    std::lock_guard<std::mutex> lk(g_storage_net_lock);
    g_storage_net_info[plane].ip_num = 1;
    strcpy(g_storage_net_info[plane].ipInfo[0].ip, "192.168.1.10");
  }

  NET_MODULE_NET_WORK_TYPE saved_net_{};
  nrv_u32 saved_auto_ok_ = 300;
};

TEST_F(BondDecision, HaMemberOperations) {
  struct Case {
    const char *name;
    Shows active, other;
    int other_level;  // stored level of the other member's record
    bool on_slave;    // the event is on the slave (member 1) rather than the active one
    int want;
  } cases[] = {
      {"active with latency switches", kLat, kHealthy, 0, false, DEV_SWITCH_MASTER},
      {"active with a storm goes down", kLatStorm, kHealthy, 0, false, DEV_DOWN},
      {"slave with latency: nothing", kLat, kHealthy, 0, true, DEV_INIT_ACTION},
      {"slave with a storm goes down", kLatStorm, kHealthy, 0, true, DEV_DOWN},
      {"active only down: nothing", kDown, kHealthy, 0, false, DEV_INIT_ACTION},
      {"minor active, healthy other: switch", kPcieMinor, kHealthy, 0, false, DEV_SWITCH_MASTER},
      {"minor active, other never reported: switch", kPcieMinor, kNone, 0, false, DEV_SWITCH_MASTER},
      {"minor active, other minor too: stay", kPcieMinor, kPcieMinor, 3, false, DEV_INIT_ACTION},
      {"minor active, other major: stay", kPcieMinor, kDrop, 2, false, DEV_INIT_ACTION},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    clear_g_sys_dev_map_info();
    bond_info b = Bond(MODE_1, {"eth0", "eth1"});
    if (c.on_slave) {
      Put("eth0", kHealthy, 0);
      Put("eth1", c.active);
    } else {
      Put("eth0", c.active);
      Put("eth1", c.other, 0, c.other_level);
    }
    decision_bond_action_ha(&b);
    bond_nic &m = Member(b, c.on_slave ? 1 : 0);
    EXPECT_EQ(m.operation.need_operation, c.want);
    EXPECT_EQ(m.happen_subhealth_time, 100000);
  }
}

TEST_F(BondDecision, AnEventIsActedOnOnce) {
  bond_info b = Bond(MODE_1, {"eth0", "eth1"});
  Put("eth0", kLat);
  Put("eth1", kHealthy, 0);
  decision_bond_action_ha(&b);
  ASSERT_EQ(Member(b, 0).operation.need_operation, DEV_SWITCH_MASTER);
  Member(b, 0).operation.need_operation = DEV_INIT_ACTION;  // carried out
  g_now += 2;
  decision_bond_action_ha(&b);
  EXPECT_EQ(Member(b, 0).operation.need_operation, DEV_INIT_ACTION);
  EXPECT_EQ(Member(b, 0).happen_subhealth_time, 100000);  // the episode keeps its start
}

TEST_F(BondDecision, XorActionSwitch) {
  struct Case {
    const char *name;
    int alarms;  // of four members
    int want;
  } cases[] = {{"two in alarm", 2, 1}, {"three in alarm", 3, 0}, {"all healthy", 0, 0}, {"one in alarm", 1, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    clear_g_sys_dev_map_info();
    bond_info b = Bond(MODE_2, {"eth0", "eth1", "eth2", "eth3"});
    const char *names[] = {"eth0", "eth1", "eth2", "eth3"};
    for (int i = 0; i < 4; ++i) Put(names[i], i < c.alarms ? kDrop : kHealthy);
    decision_bond_action_xor(&b);
    EXPECT_EQ(b.action_switch, c.want);
  }
  // A storm on a major member of an 802.3ad bond takes it down; without a storm it stays.
  clear_g_sys_dev_map_info();
  bond_info lacp = Bond(MODE_4, {"eth0", "eth1"});
  Put("eth0", kLatStorm);
  Put("eth1", kLat);
  decision_bond_action(&lacp);
  EXPECT_EQ(Member(lacp, 0).operation.need_operation, DEV_DOWN);
  EXPECT_EQ(Member(lacp, 1).operation.need_operation, DEV_INIT_ACTION);
}

TEST_F(BondDecision, HaRecoveryWindow) {
  struct Case {
    const char *name;
    long age;
    Shows slave;
    bool slave_is_active;
    int nic_num;
    int want_switch;
  } cases[] = {
      {"sub-healthy slave at 299 s is an alarm", 299, kDrop, false, 2, 1},
      {"at 300 s it counts as healthy", 300, kDrop, false, 2, 0},
      {"only-down slave never recovers", 3000, kDown, false, 2, 1},
      {"the active member never recovers", 3000, kDrop, true, 2, 1},
      {"three configured members double the window", 599, kDrop, false, 3, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    clear_g_sys_dev_map_info();
    bond_info b = Bond(MODE_1, {"eth0", "eth1"});
    b.nic_num = c.nic_num;
    Put("eth0", kHealthy, 0);
    Put("eth1", c.slave, 0);  // acted on earlier: no pending event
    Member(b, 1).happen_subhealth_time = static_cast<int>(g_now - c.age);
    if (c.slave_is_active) {
      Member(b, 0).role = NIC_ROLE_SLAVE;
      Member(b, 1).role = NIC_ROLE_ACTIVE;
    }
    decision_bond_action_ha(&b);
    EXPECT_EQ(b.action_switch, c.want_switch);
  }
}

TEST_F(BondDecision, HaState) {
  struct Case {
    const char *name;
    Shows a, b;
    long times[2];  // happen_subhealth_time of each member
    bool force_isolation;
    int want;
  } cases[] = {
      {"both major", kLat, kLat, {0, 0}, false, NET_BEYOND_HALF_SUBHEALTH},
      {"both only down", kDown, kDown, {0, 0}, false, NET_ALL_FAULT},
      {"sub-health 700 s apart", kDrop, kDrop, {100000, 100700}, false, NET_UNKOWN},
      {"sub-health 500 s apart", kDrop, kDrop, {100000, 100500}, false, NET_BEYOND_HALF_SUBHEALTH},
      {"a member without a record", kHealthy, kNone, {0, 0}, false, NET_UNKOWN},
      {"both healthy", kHealthy, kHealthy, {0, 0}, false, NET_NORMAL},
      {"one sub-healthy", kHealthy, kDrop, {0, 0}, false, NET_PART_SUBHEALTH},
      {"forced isolation", kHealthy, kHealthy, {0, 0}, true, NET_BEYOND_HALF_SUBHEALTH},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    clear_g_sys_dev_map_info();
    storage_ip_ondev_info_init();
    FirstIp(0);
    g_storage_net_info[0].ipInfo[0].ap_bond_force_isolation_last_time = c.force_isolation ? 5 : 0;
    bond_info b = Bond(MODE_1, {"eth0", "eth1"});
    b.stat = -1;
    b.notify_time = 7;
    Put("eth0", c.a);
    Put("eth1", c.b);
    Member(b, 0).happen_subhealth_time = static_cast<int>(c.times[0]);
    Member(b, 1).happen_subhealth_time = static_cast<int>(c.times[1]);
    decsion_bond_stat_for_ha(&b);
    EXPECT_EQ(b.stat, c.want);
    EXPECT_EQ(b.notify_time, 0);
    // The same verdict again is no change: notify_time stays.
    b.notify_time = 7;
    decsion_bond_stat_for_ha(&b);
    EXPECT_EQ(b.notify_time, 7);
  }
}

TEST_F(BondDecision, XorState) {
  struct Case {
    const char *name;
    std::vector<Shows> shows;
    bool drop_alarm;
    uint8_t plane;
    int want;
  } cases[] = {
      {"two of three major", {kLat, kLat, kHealthy}, false, 0, NET_BEYOND_HALF_SUBHEALTH},
      {"one of three major", {kLat, kHealthy, kHealthy}, false, 0, NET_PART_SUBHEALTH},
      {"all healthy", {kHealthy, kHealthy, kHealthy}, false, 0, NET_NORMAL},
      {"all only down", {kDown, kDown, kDown}, false, 0, NET_ALL_FAULT},
      {"ping drop alarm on the plane", {kHealthy, kHealthy, kHealthy}, true, 0, NET_BEYOND_HALF_SUBHEALTH},
      {"front end: its own plane's alarm", {kHealthy, kHealthy, kHealthy}, true, 1, NET_BEYOND_HALF_SUBHEALTH},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    clear_g_sys_dev_map_info();
    storage_ip_ondev_info_init();
    FirstIp(c.plane);
    g_storage_net_info[c.plane].ipInfo[0].ip_drop_alarm_type = c.drop_alarm ? 1 : 2;
    bond_info b = Bond(MODE_2, {"eth0", "eth1", "eth2"}, c.plane);
    b.notify_time = 7;
    const char *names[] = {"eth0", "eth1", "eth2"};
    for (size_t i = 0; i < c.shows.size(); ++i) Put(names[i], c.shows[i]);
    decision_bond_stat(&b);
    EXPECT_EQ(b.stat, c.want);
    EXPECT_EQ(b.notify_time, 7);  // the XOR path leaves it
  }
}

TEST_F(BondDecision, InfinibandStateAndOperations) {
  g_node_network_info.is_ib_net = 1;
  struct Case {
    const char *name;
    std::vector<Shows> shows;  // of four members
    int want;
  } cases[] = {
      {"two of four major", {kLat, kLat, kHealthy, kHealthy}, NET_PART_SUBHEALTH},
      {"one major, an in member healthy", {kLat, kHealthy, kNone, kNone}, NET_NORMAL},
      {"one major, none healthy", {kLat, kNone, kNone, kNone}, NET_UNKOWN},
      {"all down", {kDown, kDown, kDown, kDown}, NET_ALL_FAULT},
      {"all major", {kLat, kLat, kLat, kLat}, NET_BEYOND_HALF_SUBHEALTH},
      {"none major", {kHealthy, kHealthy, kHealthy, kHealthy}, NET_NORMAL},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    clear_g_sys_dev_map_info();
    bond_info b = Bond(MODE_1, {"ib0", "ib1", "ib2", "ib3"});
    const char *names[] = {"ib0", "ib1", "ib2", "ib3"};
    for (size_t i = 0; i < 4; ++i) Put(names[i], c.shows[i]);
    decsion_bond_stat_for_ha(&b);
    EXPECT_EQ(b.stat, c.want);
  }

  struct Op {
    const char *name;
    Shows shows;
    bool active, out;
    int mode;
    int want;
  } ops[] = {
      {"only down", kDown, false, false, MODE_1, DEV_REMOVE_SLAVE_FOR_DOWN},
      {"sub-healthy active", kDrop, true, false, MODE_1, DEV_SWITCH_AND_REMOVE},
      {"sub-healthy slave", kDrop, false, false, MODE_1, DEV_REMOVE_SLAVE},
      {"healthy and out of the bond", kHealthy, false, true, MODE_1, DEV_ADD_NIC},
      {"healthy and in", kHealthy, false, false, MODE_1, DEV_INIT_ACTION},
      {"major member of an XOR bond", kDrop, false, false, MODE_2, DEV_DOWN},
  };
  for (const auto &o : ops) {
    SCOPED_TRACE(o.name);
    bond_info b = Bond(o.mode, {"ib0"});
    bond_nic &m = b.nic.front();
    m.role = o.active ? NIC_ROLE_ACTIVE : NIC_ROLE_SLAVE;
    m.is_out = o.out;
    m.operation.need_operation = -1;
    sub_health_device_stat r = Rec("ib0", o.shows, 1);
    r.alarm_level = nic_alarm_strategy(&r);
    decision_bond_reflash_nic_stat(&r, &b, &m, 500);
    EXPECT_EQ(m.operation.need_operation, o.want);
  }

  // A link error on a member marks the plane's first IP; its end clears the mark once.
  clear_g_sys_dev_map_info();
  FirstIp(0);
  bond_info b = Bond(MODE_1, {"ib0", "ib1"});
  Put("ib0", kLink);
  Put("ib1", kHealthy);
  decision_bond_action_ha(&b);
  EXPECT_EQ(g_storage_net_info[0].ipInfo[0].ip_link_alarm_type, 1);
  EXPECT_EQ(g_storage_net_info[0].ipInfo[0].nic_link, 0xC0000000u);
  clear_g_sys_dev_map_info();
  Put("ib0", kHealthy);
  decision_bond_action_ha(&b);
  EXPECT_EQ(g_storage_net_info[0].ipInfo[0].ip_link_alarm_type, 2);
  EXPECT_EQ(g_storage_net_info[0].ipInfo[0].ip_link_alarm_send_status, 1);
  EXPECT_EQ(g_storage_net_info[0].ipInfo[0].nic_link, 0x80000000u);
}

TEST_F(BondDecision, SilenceCountsDownByTwo) {
  bond_info b = Bond(MODE_1, {"eth0"});
  b.silence_time = 4;
  b.silence_stat = 1;
  std::vector<std::pair<int, int>> seen;
  for (int i = 0; i < 4; ++i) {
    bond_for_silence_time(&b);
    seen.emplace_back(b.silence_time, b.silence_stat);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{2, 1}, {0, 1}, {0, 0}, {0, 0}}));
}

TEST_F(BondDecision, OwnRecords) {
  struct Case {
    const char *name;
    Shows bond, vlan;
    int want;
  } cases[] = {
      {"bond down with healthy members", kDown, kNone, NET_ALL_FAULT},
      {"bond flashing", kFlash, kNone, NET_BEYOND_HALF_SUBHEALTH},
      {"VLAN flashing", kNone, kFlash, NET_BEYOND_HALF_SUBHEALTH},
      {"VLAN down is not the bond's", kNone, kDown, NET_NORMAL},
      {"no own record", kNone, kNone, NET_NORMAL},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    clear_g_sys_dev_map_info();
    bond_info b = Bond(MODE_1, {"eth0", "eth1"});
    strcpy(b.vlan, "bond0.10");
    Put("eth0", kHealthy);
    Put("eth1", kHealthy);
    Put("bond0", c.bond);
    Put("bond0.10", c.vlan);
    b.need_sync_role = 0;
    network_bond_callback(&b);
    check_bond_self_stat(&b);
    EXPECT_EQ(b.stat, c.want);
  }
}

TEST_F(BondDecision, RolesFromTheActivePort) {
  conf_test::Root root(conf_test::Lay::kConf);
  ASSERT_TRUE(root.laid());
  bond_info b = Bond(MODE_1, {"eth0", "eth1"});
  b.need_sync_role = 1;
  root.AddReply("sub_health_handler.sh get_active_port_name_by_bond?bond0 result=1;value=busy;");
  decision_bond_action_ha(&b);
  EXPECT_EQ(b.need_sync_role, 1);
  EXPECT_EQ(Member(b, 0).role, NIC_ROLE_ACTIVE);  // kept
  root.AddReply("sub_health_handler.sh get_active_port_name_by_bond?bond0 result=0;value=eth1;");
  decision_bond_action_ha(&b);
  EXPECT_EQ(b.need_sync_role, 0);
  EXPECT_EQ(Member(b, 0).role, NIC_ROLE_SLAVE);
  EXPECT_EQ(Member(b, 1).role, NIC_ROLE_ACTIVE);
  EXPECT_NE(root.Calls().find("sub_health_handler.sh [get_active_port_name_by_bond] [bond0]\n"), std::string::npos);
}

}  // namespace
