// The storage bond list: the handler's bond answer, the kernel's bonding status files (fixtures in a temp
// root), InfiniBand members out of their bond, the reload through the stand-in handler, the ARP
// broadcast flag of the bonds' ifcfg files and the management port's free-ARP registration.
#include "network_subhealth/bond_list.h"

#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/oru_sys_val.h"
#include "net_module/free_arp.h"
#include "net_module/net_type.h"
#include "network_subhealth/dev_stat_map.h"
#include "network_subhealth/network_subhealth.h"

namespace {

// /proc/net/bonding/<bond> as the kernel writes it.
std::string BondingFile(const std::string &mode_line, const std::vector<std::string> &slaves) {
  std::string s = "Ethernet Channel Bonding Driver: v5.14.0\n\n";
  if (!mode_line.empty()) s += mode_line + "\n";
  s += "Primary Slave: None\nCurrently Active Slave: " + (slaves.empty() ? std::string("None") : slaves[0]) +
       "\nMII Status: up\nMII Polling Interval (ms): 100\nUp Delay (ms): 0\nDown Delay (ms): 0\n";
  for (const auto &n : slaves) {
    s += "\nSlave Interface: " + n +
         "\nMII Status: up\nSpeed: 25000 Mbps\nDuplex: full\nLink Failure Count: 0\n"
         "Permanent HW addr: 52:54:00:12:34:56\nSlave queue ID: 0\n";
  }
  return s;
}

const char *kActiveBackup = "Bonding Mode: fault-tolerance (active-backup)";
const char *kXor = "Bonding Mode: load balancing (xor)";
const char *kLacp = "Bonding Mode: IEEE 802.3ad Dynamic link aggregation";

class BondList : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.laid());
    std::filesystem::create_directories(root_.Path("/proc/net/bonding"));
    std::filesystem::create_directories(root_.Path("/etc/sysconfig/network-scripts"));
    ASSERT_EQ(net_sub_health_init_sys_network(), 0);
    saved_net_ = g_node_network_info;
  }
  void TearDown() override {
    g_node_network_info = saved_net_;
    (void)net_sub_health_init_sys_network();
  }
  void Bond(const std::string &name, const std::string &text) const {
    root_.Write("/proc/net/bonding/" + name, text);
  }
  void Ifcfg(const std::string &name, const std::string &text) const {
    root_.Write("/etc/sysconfig/network-scripts/ifcfg-" + name, text);
  }
  static std::vector<std::string> Members(const bond_info &b) {
    std::vector<std::string> v;
    for (const bond_nic &m : b.nic) v.push_back(std::string(m.nic_name) + (m.is_out ? "(out)" : ""));
    return v;
  }

  conf_test::Root root_{conf_test::Lay::kConf};
  NET_MODULE_NET_WORK_TYPE saved_net_{};
};

TEST_F(BondList, ParseTable) {
  g_subhealth_silence_time = 80;
  struct Case {
    const char *name;
    const char *text;
    int want;
    std::vector<std::string> bonds;  // name/plane/vlan of each bond kept
  } cases[] = {
      {"one front-end bond, space for no VLAN", "bond1=1= ", 0, {"bond1/1/"}},
      {"two bonds in order with VLANs", "bond0=0=bond0.10@bond1=1=bond1.20", 0, {"bond0/0/bond0.10", "bond1/1/bond1.20"}},
      {"trailing @ ends the list", "bond0=0= @", 0, {"bond0/0/"}},
      {"name trimmed of blanks and line feeds", " \nbond0 \n=0= ", 0, {"bond0/0/"}},
      {"plane 2 fails the whole parse", "bond0=2= ", 1, {}},
      {"bonds before a bad item stay", "bond0=0= @bond1=7= ", 1, {"bond0/0/"}},
      {"two fields", "bond0=0", 1, {}},
      {"blank name", "  =0= ", 1, {}},
      {"empty text", "", 1, {}},
      {"name of 32 characters", "abcdefghijklmnopqrstuvwxyz012345=0= ", 1, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::list<bond_info> list;
    EXPECT_EQ(parer_bond_info(c.text, &list, INTERFACE_USE_STORAGE), c.want);
    std::vector<std::string> got;
    for (const bond_info &b : list) {
      got.push_back(std::string(b.name) + "/" + std::to_string(b.storage_net_type) + "/" + b.vlan);
      // A new bond starts silent for the configured time and must read its roles.
      EXPECT_EQ(b.silence_stat, 1);
      EXPECT_EQ(b.silence_time, 80);
      EXPECT_EQ(b.need_sync_role, 1);
      EXPECT_EQ(b.mode, MODE_INVALID);
    }
    EXPECT_EQ(got, c.bonds);
  }
}

TEST_F(BondList, KernelBondingFiles) {
  struct Case {
    const char *name;
    std::string text;
    int want_rc;
    int mode;
    std::vector<std::string> members;
  } cases[] = {
      {"active-backup", BondingFile(kActiveBackup, {"eth0", "eth1"}), 0, MODE_1, {"eth0", "eth1"}},
      {"balance-xor", BondingFile(kXor, {"eth0", "eth1", "eth2", "eth3"}), 0, MODE_2, {"eth0", "eth1", "eth2", "eth3"}},
      {"802.3ad", BondingFile(kLacp, {"enp1s0f0", "enp1s0f1"}) + "\n802.3ad info\nLACP rate: fast\n", 0, MODE_4,
       {"enp1s0f0", "enp1s0f1"}},
      {"no mode line", BondingFile("", {"eth0"}), 0, MODE_INVALID, {"eth0"}},
      {"the later mode line wins", BondingFile(kXor, {}) + std::string(kActiveBackup) + "\n", 0, MODE_1, {}},
      {"member name over 31 characters keeps 31", BondingFile(kActiveBackup, {std::string(40, 'n')}), 0, MODE_1,
       {std::string(31, 'n')}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Bond("bond0", c.text);
    bond_info b;
    ASSERT_EQ(SetBondInfo(&b, "bond0", " ", 0, INTERFACE_USE_STORAGE), 0);
    b.bond_up_down_time_xor[0] = 5;
    b.need_up_all_nic = true;
    EXPECT_EQ(get_bond_property(&b), c.want_rc);
    EXPECT_EQ(b.mode, c.mode);
    EXPECT_EQ(Members(b), c.members);
    EXPECT_EQ(b.nic_num, static_cast<int>(c.members.size()));
    EXPECT_EQ(b.bond_up_down_time_xor[0], 0);
    EXPECT_FALSE(b.need_up_all_nic);
    for (const bond_nic &m : b.nic) {
      EXPECT_STREQ(m.bond_name, "bond0");
      EXPECT_EQ(m.role, NIC_ROLE_SLAVE);
      EXPECT_EQ(m.up_down_stat_xor[0] + m.up_down_stat_xor[1] + m.up_down_stat_xor[2], 3);
    }
  }
  bond_info missing;
  ASSERT_EQ(SetBondInfo(&missing, "bond9", " ", 0, INTERFACE_USE_STORAGE), 0);
  missing.mode = MODE_1;
  EXPECT_EQ(get_bond_property(&missing), 1);
  EXPECT_EQ(missing.mode, MODE_INVALID);
}

TEST_F(BondList, InfinibandMembersOutOfTheBond) {
  struct Case {
    const char *name;
    const char *reply;
    int want;
    std::vector<std::string> members;
  } cases[] = {
      {"second configured port is out", "result=0;value=ib0,ib1;", 0, {"ib0", "ib1(out)"}},
      {"both in", "result=0;value=ib0;", 0, {"ib0"}},
      {"no name", "result=0;value=,;", 0, {"ib0"}},
      {"script fails", "result=1;value=busy;", 1, {"ib0"}},
  };
  Bond("bond0", BondingFile(kActiveBackup, {"ib0"}));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    root_.AddReply(std::string("sub_health_handler.sh ib_recover_out_nic* ") + c.reply);
    bond_info b;
    ASSERT_EQ(SetBondInfo(&b, "bond0", " ", 0, INTERFACE_USE_STORAGE), 0);
    ASSERT_EQ(get_bond_property(&b), 0);
    EXPECT_EQ(get_bond_out_nic(&b), c.want);
    EXPECT_EQ(Members(b), c.members);
    EXPECT_EQ(b.nic_num, static_cast<int>(c.members.size()));
  }
  EXPECT_NE(root_.Calls().find("sub_health_handler.sh [ib_recover_out_nic] [bond0]\n"), std::string::npos);
}

TEST_F(BondList, ReloadThroughTheHandler) {
  Bond("bond0", BondingFile(kActiveBackup, {"eth0", "eth1"}));
  Bond("bond1", BondingFile(kLacp, {"eth2", "eth3"}));
  Ifcfg("bond1", "DEVICE=bond1\nBONDING_OPTS=\"mode=4 miimon=100 arp_broadcast=1\"\n");
  root_.AddReply("sub_health_handler.sh query_storage_bond_and_type result=0;value=bond0=0= @bond1=1= ;");
  root_.AddReply("sub_health_handler.sh query_bond_relation_ip?bond0?1 result=0;value=192.168.10.5;");
  root_.AddReply("sub_health_handler.sh query_bond_relation_ip?bond1?1 result=0;value=192.168.20.5;");
  g_sys_network.fe_stat.stat = 3;
  int arp_before = free_arp_calls();

  ASSERT_EQ(net_sub_health_reload_bond(&g_sys_network), 0);
  {
    std::lock_guard<std::mutex> lk(g_sys_network.lock);
    ASSERT_EQ(g_sys_network.sys_bond.size(), 2u);
    const bond_info &b0 = g_sys_network.sys_bond.front();
    const bond_info &b1 = g_sys_network.sys_bond.back();
    EXPECT_STREQ(b0.name, "bond0");
    EXPECT_EQ(b0.mode, MODE_1);
    EXPECT_STREQ(b0.relation_ip, "192.168.10.5");
    EXPECT_EQ(Members(b0), (std::vector<std::string>{"eth0", "eth1"}));
    EXPECT_EQ(b1.mode, MODE_4);
    EXPECT_STREQ(b1.relation_ip, "192.168.20.5");
    EXPECT_EQ(g_sys_network.fe_stat.stat, 0);  // the release resets the plane states
  }
  // Both planes' free-ARP items cleared, and the 802.3ad bond with ARP broadcast registered.
  EXPECT_EQ(free_arp_calls() - arp_before, 3);
  EXPECT_EQ(free_arp_last_add(), "2 192.168.20.5 bond1 1");
  // The bond's name reaches the script as one argument each time.
  EXPECT_NE(root_.Calls().find("sub_health_handler.sh [query_bond_relation_ip] [bond1] [1]\n"), std::string::npos);

  // A second reload starts from an empty list, not on top of the first.
  ASSERT_EQ(net_sub_health_reload_bond(&g_sys_network), 0);
  EXPECT_EQ(g_sys_network.sys_bond.size(), 2u);
}

TEST_F(BondList, ReloadFailures) {
  Bond("bond0", BondingFile(kActiveBackup, {"eth0"}));
  struct Case {
    const char *name;
    std::vector<std::string> replies;
    int want;
    size_t bonds;
  } cases[] = {
      {"no storage bond is an empty list", {"query_storage_bond_and_type result=101;value=no bond;"}, 0, 0},
      {"other status is the result", {"query_storage_bond_and_type result=7;value=busy;"}, 7, 0},
      {"answer that does not parse", {"query_storage_bond_and_type result=0;value=bond0;"}, 1, 0},
      {"relation IP fails: stop with it",
       {"query_storage_bond_and_type result=0;value=bond0=0= @bond1=0= ;", "query_bond_relation_ip* result=1;value=busy;"},
       1,
       2},
      {"kernel file missing is no reason to stop",
       {"query_storage_bond_and_type result=0;value=bond8=0= ;", "query_bond_relation_ip* result=0;value=10.0.0.8;"},
       0,
       1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto &r : c.replies) root_.AddReply("sub_health_handler.sh " + r);
    EXPECT_EQ(net_sub_health_reload_bond(&g_sys_network), c.want);
    EXPECT_EQ(g_sys_network.sys_bond.size(), c.bonds);
  }
}

TEST_F(BondList, InfinibandPlaneAddsOutMembersOnReload) {
  g_node_network_info.is_ib_net = 1;
  Bond("bond0", BondingFile(kActiveBackup, {"ib0"}));
  root_.AddReply("sub_health_handler.sh query_storage_bond_and_type result=0;value=bond0=0= ;");
  root_.AddReply("sub_health_handler.sh query_bond_relation_ip* result=0;value=10.0.0.1;");
  root_.AddReply("sub_health_handler.sh ib_recover_out_nic* result=0;value=ib0,ib1;");
  ASSERT_EQ(net_sub_health_reload_bond(&g_sys_network), 0);
  ASSERT_EQ(g_sys_network.sys_bond.size(), 1u);
  EXPECT_EQ(g_sys_network.sys_bond.front().nic_num, 2);
  EXPECT_EQ(Members(g_sys_network.sys_bond.front()), (std::vector<std::string>{"ib0", "ib1(out)"}));

  root_.AddReply("sub_health_handler.sh ib_recover_out_nic* result=1;value=busy;");
  EXPECT_EQ(net_sub_health_reload_bond(&g_sys_network), 1);
}

TEST_F(BondList, InfinibandResetWhenSubhealthIsSwitchedOff) {
  sub_health_device_stat rec{};
  rec.dev_type = DEV_TYPE_NIC;
  memcpy(rec.dev_stat.nic_stat.nic_name, "ib0", 3);
  ASSERT_EQ(dev_stat_map_init(), 0);
  ASSERT_EQ(dev_stat_map_put(&rec), 0);
  ASSERT_EQ(dev_stat_map_size(), 1u);
  root_.AddReply("sub_health_handler.sh recover_all_bond_nic_opr result=1;value=busy;");
  root_.AddReply("sub_health_handler.sh query_storage_bond_and_type result=5;value=busy;");
  g_sys_network.reload = no_need_reload;
  ib_reset_subhealth_by_switch_off();
  // Restoring failed and the reload failed: the next cycle reloads; the stat map starts empty.
  EXPECT_EQ(g_sys_network.reload, need_reload);
  EXPECT_EQ(dev_stat_map_size(), 0u);
  EXPECT_NE(root_.Calls().find("sub_health_handler.sh [recover_all_bond_nic_opr]\n"), std::string::npos);
}

TEST_F(BondList, ArpBroadcastFlagOfTheIfcfgFile) {
  struct Case {
    const char *name;
    const char *bond;
    const char *file;  // null: none
    bool want;
  } cases[] = {
      {"flag in the options", "bond1", "BONDING_OPTS=\"mode=4 arp_broadcast=1\"\n", true},
      {"flag on its own line", "bond1", "DEVICE=bond1\narp_broadcast=1\n", true},
      {"flag off", "bond1", "BONDING_OPTS=\"mode=4 arp_broadcast=0\"\n", false},
      {"no file", "bond7", nullptr, false},
      {"name leaving the folder", "../bond1", nullptr, false},
      {"empty name", "", nullptr, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file != nullptr) Ifcfg(c.bond, c.file);
    EXPECT_EQ(GetBondStackFlag(c.bond, strlen(c.bond)), c.want);
  }
}

TEST_F(BondList, ManagementPortFreeArp) {
  Bond("bond2", BondingFile(kLacp, {"eth4", "eth5"}));
  Ifcfg("bond2", "arp_broadcast=1\n");
  Bond("bond3", BondingFile(kLacp, {"eth6"}));
  struct Case {
    const char *name;
    const char *reply;
    int registrations;
  } cases[] = {
      {"a later bond with ARP broadcast registers the first name", "result=0;value=eth9@bond2;", 1},
      {"bond without the flag", "result=0;value=bond3@eth9;", 0},
      {"plain ports only", "result=0;value=eth9@eth8;", 0},
      {"empty name ends the walk", "result=0;value=eth9@@bond2;", 0},
      {"script fails", "result=1;value=bond2;", 0},
  };
  strcpy(g_agent_sys_val.node_manager_ip, "fd00::7");
  g_agent_sys_val.manager_ip_family = 1;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    root_.AddReply(std::string("sub_health_handler.sh query_mgnt_bond_port ") + c.reply);
    int before = free_arp_calls();
    GetMgntPortStackInfo();
    EXPECT_EQ(free_arp_calls() - before, c.registrations);
    if (c.registrations != 0) {
      EXPECT_EQ(free_arp_last_add(), "10 fd00::7 eth9 2");
    }
  }
  g_agent_sys_val.manager_ip_family = 0;
  g_agent_sys_val.node_manager_ip[0] = '\0';
}

}  // namespace
