// The bond manager: the script's answers into records, the HA pass over a slave-query double, the
// member-role message (tag 53) and the plane's bond mode.
#include <filesystem>
#include <map>
#include <string>

#include "config/agent_ip.h"
#include "devmon/bond_modes.h"
#include "devmon/devmon_bond.h"
#include "devmon/devmon_error.h"
#include "devmon/devmon_watch_test.h"

namespace {

using watch_test::Events;

constexpr const char *kAb = "fault-tolerance (active-backup)";

TEST(BondParse, AnswersIntoRecords) {
  struct Case {
    std::string answer;
    int ret;
    int mode, hash, ports;
    const char *member0, *member1;
  } cases[] = {
      {std::string("bond0@3.7.1@") + kAb + "@layer2@2@eth0@eth1\n", 0, MODE_1, HASH_INVALID, 2, "eth0", "eth1"},
      {"bond0@3.7.1@load balancing (xor)@layer3+4@1@eth0", 0, MODE_2, L3_AND_L4, 1, "eth0", ""},
      {"bond0@3.7.1@IEEE 802.3ad Dynamic link aggregation@layer3+4 @1@eth0", 0, MODE_4, HASH_INVALID, 1, "eth0", ""},
      {"bond0@3.7.1@load balancing (round-robin)@layer2+3@0", 0, MODE_3, HASH_INVALID, 0, "", ""},
      {"bond0@3.7.1@FAULT-TOLERANCE (ACTIVE-BACKUP)@layer2@4@a@b@c@d", 0, MODE_1, HASH_INVALID, 4, "a", "b"},
      {"bond0@3.7.1@x@layer2@5@a", -1, 0, 0, 0, "", ""},          // count above 4
      {"bond0@3.7.1@x@layer2@zz@a", -1, 0, 0, 0, "", ""},         // not hexadecimal
      {"bond0@3.7.1@x@layer2@4@a@b@c@d@e", -1, 0, 0, 0, "", ""},  // a fifth member is position 9
      {"bond0123456789ab@3.7.1@x@layer2@1@a", -1, 0, 0, 0, "", ""},  // a 16-character name
      // An empty item keeps its position: the mode is still read at position 2.
      {std::string("bond0@@") + kAb + "@ \t@2@eth0@eth1", 0, MODE_1, 0, 2, "eth0", "eth1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    devmon_bond_param b{};
    b.ha_active_nic_index = DEVMON_BOND_NO_ACTIVE;
    ASSERT_EQ(nrv_parse_bond_dev(c.answer.c_str(), &b), c.ret);
    if (c.ret != 0) continue;
    EXPECT_STREQ(b.bond_dev, "bond0");
    EXPECT_EQ(b.bond_mode, c.mode);
    EXPECT_EQ(b.xor_config, c.hash);
    EXPECT_EQ(b.port_num, c.ports);
    EXPECT_STREQ(b.member[0], c.member0);
    EXPECT_STREQ(b.member[1], c.member1);
  }
}

// The kernel's slave states by bond and slave id: 0 is the active slave.
std::map<std::string, std::map<int, std::pair<std::string, int>>> g_slaves;
int FakeSlaves(const char *bond, int id, char *name, int *state) {
  auto b = g_slaves.find(bond);
  if (b == g_slaves.end() || b->second.count(id) == 0) return -1;
  snprintf(name, 16, "%s", b->second[id].first.c_str());
  *state = b->second[id].second;
  return 0;
}

struct Roles {
  static std::vector<std::string> &Got() {
    static auto *v = new std::vector<std::string>;
    return *v;
  }
  static void Intake(void *body, size_t len) {
    const auto *m = static_cast<const bond_slave *>(body);
    std::string s = std::string(m->bond_name) + ":";
    if (len != sizeof(bond_slave) + sizeof(nic_role_entry) * m->num) s += "bad length";
    for (uint32_t i = 0; i < m->num; ++i) {
      s += std::string(" ") + m->slave_chains[i].nic_name + (m->slave_chains[i].role == NIC_ROLE_ACTIVE ? "*" : "");
    }
    Got().push_back(s);
  }
};

class BondMgr : public watch_test::Fixture {
 protected:
  void SetUp() override {
    watch_test::Fixture::SetUp();
    devmon_bond_set_slave_query(FakeSlaves);
    devmon_bond_set_slave_intake(Roles::Intake);
    Roles::Got().clear();
    g_slaves.clear();
  }
  void TearDown() override {
    devmon_bond_set_slave_query(nullptr);
    devmon_bond_set_slave_intake(nullptr);
    watch_test::Fixture::TearDown();
  }
  std::vector<std::string> Messages() {
    Events::Get().Flush();
    return Roles::Got();
  }
};

TEST_F(BondMgr, SubscriptionReadsTheScript) {
  Handler("query_bond_detail_info?bond0", std::string("bond0@3.7.1@") + kAb + "@layer2@2@eth0@eth1");
  Handler("query_bond_detail_info?bond1", "bond1@3.7.1@x@layer2@5@a@b@c@d@e");
  time_t before = time(nullptr);
  ASSERT_EQ(devmon_add_bond_monitor("bond0"), 0);
  EXPECT_GE(get_subcribe_nic_msg_time(), before);
  EXPECT_EQ(devmon_add_bond_monitor("bond1"), -1);  // an answer that cannot be read lists nothing
  EXPECT_EQ(devmon_add_bond_monitor("bo;nd"), -1);  // never reaches the command line
  EXPECT_NE(Calls().find("sub_health_handler.sh [query_bond_detail_info] [bond0]"), std::string::npos);
  EXPECT_EQ(Calls().find("bo;nd"), std::string::npos);
  EXPECT_EQ(devmon_check_bond_exist("bond0"), 1);
  EXPECT_EQ(devmon_check_bond_exist("bond1"), 0);
  nrv_bond_dev_t b{};
  ASSERT_TRUE(devmon_bond_TEST_get("bond0", &b));
  EXPECT_EQ(b.need_check, 1);
  EXPECT_EQ(b.ha_active_nic_index, DEVMON_BOND_NO_ACTIVE);
}

TEST_F(BondMgr, HaPassFollowsTheActiveMember) {
  Devices({{"ha1", "Ethernet"}});
  Handler("query_bond_detail_info?hab", std::string("hab@3.7.1@") + kAb + "@layer2@2@ha0@ha1");
  ASSERT_EQ(devmon_add_bond_monitor("hab"), 0);
  struct Step {
    const char *what;
    nrv_u64 counter;
    int active;  // slave id in state 0, -1 none
    std::vector<std::string> want;
  } steps[] = {
      {"a new active member", 3, 1, {"hab: ha0 ha1*"}},
      {"unchanged", 6, 1, {}},
      {"unchanged, periodic pass", 3000, 1, {"hab: ha0 ha1*"}},
      {"none active", 3003, -1, {"hab: ha0 ha1"}},
      {"still none, periodic", 6000, -1, {"hab: ha0 ha1"}},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    g_slaves["hab"] = {{0, {"ha0", s.active == 0 ? 0 : 1}}, {1, {"ha1", s.active == 1 ? 0 : 1}}};
    Roles::Got().clear();
    devmon_ha_poll_pass(s.counter);
    EXPECT_EQ(Messages(), s.want);
  }
  // The switch-over started ha1's silence period.
  EXPECT_EQ(Snap("ha1").enqueue_flag, 0);
  EXPECT_EQ(is_ha_active_nic("ha1", 16), 0);
  // Unsubscribed, then subscribed again before a pass: the record stays; unsubscribed: removed.
  set_bond_check("hab", 0);
  set_bond_check("hab", 1);
  devmon_ha_poll_pass(9);
  EXPECT_EQ(devmon_check_bond_exist("hab"), 1);
  clear_all_bond_check();
  devmon_ha_poll_pass(12);
  EXPECT_EQ(devmon_check_bond_exist("hab"), 0);
}

// Under a sandbox root the real slave query reads the bond's sysfs files there. The HA pass follows
// them into the member-role message, the protocol counters are judged on the active member only, and
// a switch-over moves the judging to the new member once its silence period has passed.
TEST_F(BondMgr, SandboxBondFilesDriveTheActiveMemberAndItsCounters) {
  devmon_bond_set_slave_query(nullptr);
  Devices({{"sa0", "Ethernet"}, {"sa1", "Ethernet"}});
  Handler("query_bond_detail_info?sab", std::string("sab@3.7.1@") + kAb + "@layer2@2@sa0@sa1");
  ASSERT_EQ(devmon_add_bond_monitor("sab"), 0);
  std::filesystem::create_directories(root_->Path("/sys/class/net/sab/bonding"));
  root_->Write("/sys/class/net/sab/bonding/slaves", "sa0 sa1\n");
  auto active = [&](const std::string &name) { root_->Write("/sys/class/net/sab/bonding/active_slave", name + "\n"); };
  // Both members count every interval alike: 100 packets each way, `bad` of the sent ones dropped and
  // as many in error.
  unsigned long long tx = 1, bad_total = 0;
  auto intervals = [&](int n, unsigned bad) {
    for (int i = 0; i < n; ++i) {
      tx += 100;
      bad_total += bad;
      std::string text = watch_test::kNetDevHead;
      for (const char *nic : {"sa0", "sa1"}) text += watch_test::NetDevLine(nic, tx, 0, 0, tx, bad_total, bad_total);
      root_->Write("/proc/net/dev", text);
      (void)link_error_timer_handler(0);
    }
  };
  auto fields = [](const char *nic) {
    return std::pair{Events::Get().Field(&devmon_rsp_nic_msg::nic_protocal_drop, nic),
                     Events::Get().Field(&devmon_rsp_nic_msg::nic_protocal_error, nic)};
  };
  const uint32_t raised = DEVMON_NEWS | DEVMON_COND | 10;
  struct Step {
    const char *what;
    const char *active, *judged, *standby;
    std::vector<std::string> message;
  } steps[] = {
      {"the first active member", "sa0", "sa0", "sa1", {"sab: sa0* sa1"}},
      {"a switch-over", "sa1", "sa1", "sa0", {"sab: sa0 sa1*"}},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    active(s.active);
    Roles::Got().clear();
    devmon_ha_poll_pass(3);
    EXPECT_EQ(Messages(), s.message);
    EXPECT_EQ(is_ha_active_nic(s.judged, 16), 1);
    EXPECT_EQ(is_ha_active_nic(s.standby, 16), 0);
    EXPECT_EQ(Snap(s.judged).enqueue_flag, 0);  // the new active member's silence period
    watch_test::AdvanceSec(g_silence_period + 1);
    intervals(1, 0);
    Events::Get().Clear();
    intervals(3, 10);  // 10 % of the sent packets dropped and as many in error: the third raises
    EXPECT_EQ(fields(s.judged), std::pair(std::vector<uint32_t>{raised}, std::vector<uint32_t>{raised}));
    intervals(15, 0);  // twelve clean intervals after the ring has let go of the bad ones clear
    auto [drop, error] = fields(s.judged);
    ASSERT_FALSE(drop.empty());
    ASSERT_FALSE(error.empty());
    EXPECT_EQ(drop.back(), DEVMON_NEWS);
    EXPECT_EQ(error.back(), DEVMON_NEWS);
    EXPECT_EQ(fields(s.standby), std::pair(std::vector<uint32_t>{}, std::vector<uint32_t>{}));
  }
  // No active member in the files: none in the message, and nobody is judged.
  active("");
  Roles::Got().clear();
  devmon_ha_poll_pass(3);
  EXPECT_EQ(Messages(), std::vector<std::string>{"sab: sa0 sa1"});
  EXPECT_EQ(is_ha_active_nic("sa1", 16), 0);
}

TEST_F(BondMgr, ModeOfAPlane) {
  Devices({{"pb0", "Ethernet"}});
  ASSERT_EQ(nrv_set_net_dev_need_check_by_name("pb0", 1, 1), 0);
  set_nic_net_storage_type("pb0", 0);
  Handler("query_bond_detail_info?pb0", "pb0@3.7.1@IEEE 802.3ad Dynamic link aggregation@layer3+4@2@a@b");
  EXPECT_EQ(nrv_get_bond_mode_by_storage_type(0), MODE_4);
  // No bond on the front end: several addresses or one.
  EXPECT_EQ(nrv_get_bond_mode_by_storage_type(1), is_multi_ip_by_storage_type(1) ? MODE_MULTIIP_SINGLE : MODE_NOT_BOND);
}

}  // namespace
