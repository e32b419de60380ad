// The network alarm pass against the fault-management library's journal in a temp root: the start
// wait, first-seen clears, no repeats, down patterns, refused sends, and the link ping alarms with their
// NIC lists.
#include "network_subhealth/network_alarm.h"

#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/oru_sys_val.h"
#include "meet_rounds.h"
#include "net_module/net_type.h"
#include "network_subhealth/bond_list.h"
#include "network_subhealth/dev_stat_map.h"
#include "network_subhealth/nic_field_test_bits.h"
#include "utility/oru_sub_health_log.h"

namespace {

using nic_field_test::N;
using nic_field_test::P;

// Fixture that gives each test its own temp root, an empty device stat map and a start wait of 0,
// so the first alarm pass already sends. A test puts NIC entries or storage addresses into the
// globals, runs a pass and reads the journal, which gains one line per accepted send. The pass
// works on process-wide globals, so whatever a test changes there has to be put back in TearDown.
class NetworkAlarm : public testing::Test {
 protected:
  explicit NetworkAlarm(conf_test::Lay lay = conf_test::Lay::kNone) : root_{lay} {}
  void SetUp() override {
    std::filesystem::create_directories(root_.Path("/var/log"));
    saved_ = g_agent_sys_val;
    saved_net_ = g_node_network_info;
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "192.0.2.1");
    g_agent_sys_val.manager_ip_family = 0;
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "10.0.0.7");
    ASSERT_EQ(dev_stat_map_init(), 0);
    storage_ip_ondev_info_init();
    net_alarm_set_waiting_time(0);
    ASSERT_EQ(net_sub_health_init_sys_network(), 0);
  }
  void TearDown() override {
    g_agent_sys_val = saved_;
    g_node_network_info = saved_net_;
    clear_g_sys_dev_map_info();
    storage_ip_ondev_info_init();
    net_alarm_set_waiting_time(NET_ALARM_START_WAIT);
    (void)net_sub_health_init_sys_network();
  }
  // The record starts zeroed and at most 16 bytes of the name are copied, so a name of full length
  // has no terminator. fill is a plain function pointer, which means the lambdas given here cannot
  // capture. need_alarm is 1 because the pass takes up pending entries.
  static void PutNic(const char *name, void (*fill)(devmon_rsp_nic_msg &)) {
    sub_health_device_stat r{};
    r.dev_type = DEV_TYPE_NIC;
    memcpy(r.dev_stat.nic_stat.nic_name, name, strnlen(name, 16));
    if (fill) fill(r.dev_stat.nic_stat);
    r.need_alarm = 1;
    ASSERT_EQ(dev_stat_map_put(&r), 0);
  }
  // Makes the entry pending again with its fields untouched, so the next pass shows whether an
  // unchanged state is sent twice.
  static void Pending(const char *name) {
    dev_stat_map_for_each([name](sub_health_device_stat &s) {
      if (strncmp(s.dev_stat.nic_stat.nic_name, name, 16) == 0) s.need_alarm = 1;
    });
  }
  // Edits the stored entry in place, so everything else kept in it stays as the last pass left it.
  static void Change(const char *name, void (*fill)(devmon_rsp_nic_msg &)) {
    dev_stat_map_for_each([name, fill](sub_health_device_stat &s) {
      if (strncmp(s.dev_stat.nic_stat.nic_name, name, 16) != 0) return;
      fill(s.dev_stat.nic_stat);
      s.need_alarm = 1;
    });
  }
  // 99 marks a failed lookup, so a missing entry fails a comparison with 0 as well as with 1.
  static uint32_t NeedAlarm(const char *name) {
    sub_health_device_stat r;
    if (dev_stat_map_get_inner(name, &r, 1) != 0) return 99;
    return r.need_alarm;
  }
  std::vector<std::string> Journal() const {
    std::vector<std::string> v;
    std::istringstream in(root_.Read("/var/log/alarm_journal"));
    for (std::string line; std::getline(in, line);) v.push_back(line);
    return v;
  }
  // Counts matching lines, not occurrences: each comparison adds 0 or 1, however often the part
  // appears in the line.
  static size_t Count(const std::vector<std::string> &lines, const std::string &part) {
    size_t n = 0;
    for (const auto &l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
  // Sets how many of the coming sends the library turns down before it accepts again.
  void Refuse(int n) const { root_.Write("/var/log/alarm_refuse", std::to_string(n)); }

  conf_test::Root root_;
  agent_sys_val saved_{};
  NET_MODULE_NET_WORK_TYPE saved_net_{};
};

// The wait of 40 s shrinks by 2 s per pass, so 20 passes use it up and the 21st sends. The entry
// stays pending meanwhile, so its fault is still raised then.
TEST_F(NetworkAlarm, NothingInTheFirstTwentyCycles) {
  net_alarm_set_waiting_time(NET_ALARM_START_WAIT);
  PutNic("eth0", [](devmon_rsp_nic_msg &n) { n.nic_down = N | 1; });
  for (int i = 0; i < 20; ++i) operation_alarm();
  EXPECT_TRUE(Journal().empty());
  operation_alarm();
  EXPECT_EQ(Count(Journal(), "type=raise"), 1u);
}

// The nine lines are the seven port kinds, which share one alarm id and differ in the code 0 to 6
// that ends the location, plus one line for each of the two storm ids. The second pass finds the
// entry pending, but its nine texts are still "NA", so the journal stays at nine.
TEST_F(NetworkAlarm, AHealthyNicSeenFirstSendsNineClearsOnce) {
  PutNic("eth0", nullptr);
  operation_alarm();
  auto j = Journal();
  ASSERT_EQ(j.size(), 9u);
  EXPECT_EQ(Count(j, "type=clear"), 9u);
  EXPECT_EQ(Count(j, "additional=\"NA\""), 9u);
  EXPECT_EQ(Count(j, "id=0x1EA620007"), 7u);
  EXPECT_EQ(Count(j, "id=0x1EA620004"), 1u);
  EXPECT_EQ(Count(j, "id=0x1EA620099"), 1u);
  for (uint32_t code = 0; code <= 6; ++code) {
    EXPECT_EQ(Count(j, "location=\"10.0.0.7;eth0;" + std::to_string(code) + "\""), 1u) << code;
  }
  EXPECT_EQ(NeedAlarm("eth0"), 0u);
  Pending("eth0");
  operation_alarm();
  EXPECT_EQ(Journal().size(), 9u);
}

// The down alarm has code 2. It is raised when the news bit is set and the value is exactly 1; the
// other patterns still produce one line for that code, a clear, because the NIC is new to the pass
// in each case.
TEST_F(NetworkAlarm, DownPatterns) {
  struct Case {
    const char *name;
    uint32_t down;
    bool raise;
  } cases[] = {
      {"news and 1", N | 1, true},
      {"news, present bit and 1", N | P | 1, true},
      {"news and 0", N, false},
      {"news and 2", N | 2, false},
      {"1 without news", 1, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the map makes eth1 a first-seen NIC again; with the entry of the previous case in
    // place, an unchanged text would not be sent and the count for code 2 would be 0.
    clear_g_sys_dev_map_info();
    conf_test::WriteFile(root_.Path("/var/log/alarm_journal"), "");
    // The fill lambda cannot capture c, so the value reaches it through a static, which a lambda
    // can use without capturing.
    static uint32_t value;
    value = c.down;
    PutNic("eth1", [](devmon_rsp_nic_msg &n) { n.nic_down = value; });
    operation_alarm();
    auto j = Journal();
    EXPECT_EQ(Count(j, "type=raise"), c.raise ? 1u : 0u);
    EXPECT_EQ(Count(j, "location=\"10.0.0.7;eth1;2\""), 1u);
  }
}

// Eight clears and one raise make nine lines. Changing the value from 3 to 7 leaves the text alone
// and adds nothing; dropping to the bare news bit changes the text of code 4 and adds the tenth
// line.
TEST_F(NetworkAlarm, AFlappingFaultWithTheSameTextIsSentOnce) {
  PutNic("eth0", [](devmon_rsp_nic_msg &n) { n.nic_protocal_drop = N | P | 3; });
  operation_alarm();
  EXPECT_EQ(Count(Journal(), "type=raise"), 1u);
  for (int i = 0; i < 3; ++i) {
    Change("eth0", [](devmon_rsp_nic_msg &n) { n.nic_protocal_drop = N | P | 7; });  // text stays "[YES]"
    operation_alarm();
  }
  EXPECT_EQ(Journal().size(), 9u);
  Change("eth0", [](devmon_rsp_nic_msg &n) { n.nic_protocal_drop = N; });
  operation_alarm();
  auto j = Journal();
  ASSERT_EQ(j.size(), 10u);
  EXPECT_NE(j.back().find("type=clear"), std::string::npos);
  EXPECT_NE(j.back().find("location=\"10.0.0.7;eth0;4\""), std::string::npos);
}

// With two of nine sends refused, seven lines are written and need_alarm stays 1. The next pass
// sends just the two missing kinds, giving nine lines in total and one raise, whichever pass
// delivered it.
TEST_F(NetworkAlarm, ARefusedSendIsRetriedNextCycle) {
  PutNic("eth0", [](devmon_rsp_nic_msg &n) { n.nic_flash = N | 1; });
  Refuse(2);
  operation_alarm();
  EXPECT_EQ(Journal().size(), 7u);
  EXPECT_EQ(NeedAlarm("eth0"), 1u);
  operation_alarm();
  auto j = Journal();
  EXPECT_EQ(j.size(), 9u);
  EXPECT_EQ(Count(j, "type=raise"), 1u);
  EXPECT_EQ(NeedAlarm("eth0"), 0u);
}

TEST_F(NetworkAlarm, NoManagementAddressMarksEntriesDone) {
  for (const char *ip : {"", "127.0.0.1"}) {
    SCOPED_TRACE(ip);
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "%s", ip);
    PutNic("eth0", [](devmon_rsp_nic_msg &n) { n.nic_down = N | 1; });
    // In the second round eth0 is already in the map, so it is marked pending explicitly;
    // otherwise a need_alarm of 0 after the pass might prove nothing.
    Pending("eth0");
    operation_alarm();
    EXPECT_TRUE(Journal().empty());
    EXPECT_EQ(NeedAlarm("eth0"), 0u);
  }
}

// The level belongs to the NIC entry and not to a kind, so one port down gives level 2 to all nine
// lines, the clears included. update_alarm_level looks at pending entries, so it has to run before
// the pass marks this one done.
TEST_F(NetworkAlarm, LevelFollowsTheCurrentState) {
  PutNic("eth0", [](devmon_rsp_nic_msg &n) { n.nic_down = N | 1; });
  update_alarm_level();
  operation_alarm();
  auto j = Journal();
  ASSERT_FALSE(j.empty());
  EXPECT_EQ(Count(j, "level=2"), 9u);
}

class PingAlarm : public NetworkAlarm {
 protected:
  using NetworkAlarm::NetworkAlarm;
  // Raises ip_num so that the pass reaches index i, for example from 0 to 1 for the first address,
  // and does not lower a larger count. The reference points into the shared table, so callers hold
  // g_storage_net_lock while they use it.
  static net_ip_info_t &Ip(uint8_t plane, int i) {
    storage_net_info &info = g_storage_net_info[plane];
    if (info.ip_num < i + 1) info.ip_num = static_cast<uint16_t>(i + 1);
    return info.ipInfo[i];
  }
  // The device monitor's link state of a port.
  static void PutLink(const char *nic, uint32_t link) {
    // need_alarm stays 0, since the entry is there for the ping pass to look up the port's link
    // state, not for the NIC pass.
    sub_health_device_stat r{};
    r.dev_type = DEV_TYPE_NIC;
    snprintf(r.dev_stat.nic_stat.nic_name, 16, "%s", nic);
    r.dev_stat.nic_stat.nic_link = link;
    ASSERT_EQ(dev_stat_map_put(&r), 0);
  }
  // The back-end plane's first address, on bond0, with its link fault alarm to raise.
  static void LinkAlarmOnBond0() {
    std::lock_guard<std::mutex> lk(g_storage_net_lock);
    net_ip_info_t &e = Ip(BACK_END, 0);
    strcpy(e.ip, "192.168.3.10");
    strcpy(e.on_devname, "bond0");
    e.ip_link_alarm_type = 1;
  }
};

// Alarm type 1 asks for a raise and 2 for a clear. The repeated raise has the same text and is not
// sent. The refused clear leaves the send status at 1, so the next pass sends it and sets the
// status to 0; the pass after that adds nothing.
TEST_F(PingAlarm, EthernetDropRaisesAndRecoveryClearsOnce) {
  {
    // The lock lives in its own block because the ping pass takes the same non-recursive mutex;
    // holding it across the call would deadlock.
    std::lock_guard<std::mutex> lk(g_storage_net_lock);
    net_ip_info_t &e = Ip(BACK_END, 0);
    strcpy(e.ip, "192.168.1.10");
    strcpy(e.on_devname, "eth2");
    e.nic_drop = N | P | 5;
    e.ip_drop_alarm_type = 1;
  }
  operation_nic_ping_alarm();
  operation_nic_ping_alarm();
  auto j = Journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_NE(j[0].find("type=raise"), std::string::npos);
  EXPECT_NE(j[0].find("id=0x1EA620008"), std::string::npos);
  EXPECT_NE(j[0].find("location=\"10.0.0.7;eth2;192.168.1.10;1\""), std::string::npos);
  EXPECT_NE(j[0].find("additional=\"eth2\""), std::string::npos);
  {
    std::lock_guard<std::mutex> lk(g_storage_net_lock);
    net_ip_info_t &e = Ip(BACK_END, 0);
    e.ip_drop_alarm_type = 2;
    e.ip_drop_alarm_send_status = 1;
  }
  Refuse(1);
  operation_nic_ping_alarm();
  EXPECT_EQ(Journal().size(), 1u);
  EXPECT_EQ(g_storage_net_info[BACK_END].ipInfo[0].ip_drop_alarm_send_status, 1);
  operation_nic_ping_alarm();
  operation_nic_ping_alarm();
  j = Journal();
  ASSERT_EQ(j.size(), 2u);
  EXPECT_NE(j[1].find("type=clear"), std::string::npos);
  EXPECT_NE(j[1].find("additional=\"NA\""), std::string::npos);
  EXPECT_EQ(g_storage_net_info[BACK_END].ipInfo[0].ip_drop_alarm_send_status, 0);
}

// The address asks for a latency raise, but its NIC no longer shows latency, so the list of faulty
// NICs is empty and nothing is sent. The type stays 1, so the request is still standing for later
// passes.
TEST_F(PingAlarm, ARaiseWithoutAFaultyNicIsSuppressed) {
  {
    std::lock_guard<std::mutex> lk(g_storage_net_lock);
    net_ip_info_t &e = Ip(FONT_END, 0);
    strcpy(e.ip, "192.168.2.10");
    strcpy(e.on_devname, "eth3");
    e.nic_lat = N;  // no latency any more
    e.ip_lat_alarm_type = 1;
  }
  operation_nic_ping_alarm();
  EXPECT_TRUE(Journal().empty());
  EXPECT_EQ(g_storage_net_info[FONT_END].ipInfo[0].ip_lat_alarm_type, 1);
}

// The limit applies to the members looked at, not to the names printed. ib0 to ib7 fill the eight
// places, ib3 is left out of the text as healthy, and ib8 is missing although faulty, which leaves
// seven names.
TEST_F(PingAlarm, InfiniBandListTakesEightNics) {
  g_node_network_info.is_ib_net = 1;
  {
    std::lock_guard<std::mutex> lk(g_sys_network.lock);
    bond_info b;
    strcpy(b.name, "bond0");
    for (int i = 0; i < 9; ++i) {
      bond_nic m;
      snprintf(m.nic_name, sizeof(m.nic_name), "ib%d", i);
      b.nic.push_back(m);
    }
    g_sys_network.sys_bond.push_back(b);
  }
  for (int i = 0; i < 9; ++i) {
    ASSERT_NO_FATAL_FAILURE(PutLink(("ib" + std::to_string(i)).c_str(), i == 3 ? N : N | P));  // ib3: no fault
  }
  LinkAlarmOnBond0();
  operation_nic_ping_alarm();
  auto j = Journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_NE(j[0].find("location=\"10.0.0.7;bond0;192.168.3.10;0\""), std::string::npos);
  EXPECT_NE(j[0].find("additional=\"ib0,ib1,ib2,ib4,ib5,ib6,ib7\""), std::string::npos) << j[0];
}

// The ping pass with a bond reload on another thread (the sub-health switch-off request's), through
// the stand-in handler of a laid root.
class PingAlarmDuringReload : public PingAlarm {
 protected:
  PingAlarmDuringReload() : PingAlarm(conf_test::Lay::kConf) {}
};

TEST_F(PingAlarmDuringReload, ThePassListsTheMembersOfAWholeBond) {
  // The reload empties the bond list and builds it again member by member, under the bond lock, which
  // the pass holds while it lists an InfiniBand plane's members: one raise naming both, never one for
  // a bond the reload had half built.
  g_node_network_info.is_ib_net = 1;
  std::filesystem::create_directories(root_.Path("/proc/net/bonding"));
  root_.Write("/proc/net/bonding/bond0",
              "Bonding Mode: fault-tolerance (active-backup)\n\nSlave Interface: ib0\n\nSlave Interface: ib1\n");
  root_.AddReply("sub_health_handler.sh query_storage_bond_and_type result=0;value=bond0=0= ;");
  root_.AddReply("sub_health_handler.sh query_bond_relation_ip* result=0;value=192.168.3.10;");
  root_.AddReply("sub_health_handler.sh ib_recover_out_nic* result=0;value=ib0,ib1;");
  // This first reload builds the bond before the threads start, so a pass that gets ahead of the
  // concurrent reload also finds both members.
  ASSERT_EQ(net_sub_health_reload_bond(&g_sys_network), 0);
  for (const char *nic : {"ib0", "ib1"}) ASSERT_NO_FATAL_FAILURE(PutLink(nic, N | P));
  LinkAlarmOnBond0();
  // No sub-health lines: the reload writes one before it empties the list, and the log's lock would
  // order the threads for ThreadSanitizer, which then would not see a pass that reads without the lock.
  const int level = oru_sub_health_log_level();
  modify_sub_health_log_level(ORU_LOG_ERROR);
  nrv_meet_in_rounds(2, {[](int) { EXPECT_EQ(net_sub_health_reload_bond(&g_sys_network), 0); },
                         [](int) { operation_nic_ping_alarm(); }});
  modify_sub_health_log_level(level);
  auto j = Journal();
  std::string lines;
  for (const auto &l : j) lines += l + "\n";
  // A pass that saw half a bond would send a text with one name or none of the expected pair, and
  // the next full list, being different, would add a second line. One line with both names rules
  // that out.
  ASSERT_EQ(j.size(), 1u) << lines;
  EXPECT_NE(j[0].find("type=raise"), std::string::npos);
  EXPECT_NE(j[0].find("additional=\"ib0,ib1\""), std::string::npos) << j[0];
}

}  // namespace
