#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "config/oru_sys_val.h"
#include "net_module/agent_bond.h"
#include "fml/fml.h"
#include "utility/oru_list.h"
#include "utility/oru_test_support.h"

namespace {

using Ifaces = std::vector<std::pair<std::string, std::string>>;  // name, hardware address

constexpr const char *kBondFile = "/opt/kelvane/agent/tmp/bond_info";
constexpr const char *kNetDevHead =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
    "carrier compressed\n";

// A fixture tree: /proc/net/dev and /sys/class/net/<name>/address under a temp root, the saved bond
// file under the agent directory, and the journal the alarm lands in.
class BondCheck : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_agent_sys_val;
    std::strcpy(g_agent_sys_val.node_manager_ip, "192.0.2.10");
    g_agent_sys_val.manager_ip_family = 0;
  }
  void TearDown() override { g_agent_sys_val = saved_; }

  void Interfaces(const Ifaces &ifaces) {
    std::string dev = kNetDevHead;
    dev += "    lo: 100 1 0 0 0 0 0 0 100 1 0 0 0 0 0 0\n";
    for (const auto &[name, address] : ifaces) {
      dev += "  " + name + ": 100 1 0 0 0 0 0 0 100 1 0 0 0 0 0 0\n";
      if (!address.empty()) root_.Write("/sys/class/net/" + name + "/address", address + "\n");
    }
    root_.Write("/proc/net/dev", dev);
  }
  std::string Journal() const { return root_.Read(FML_ALARM_JOURNAL); }

  nrv_test::TempRoot root_;
  agent_sys_val saved_{};
};

constexpr const char *kTwoSlaves = "bond0\n2\neth0 aa:00\neth1 aa:01\n";

TEST_F(BondCheck, NoSavedBondFileMeansNothingToCheck) {
  // Not even the interfaces are read: a node without bonds starts with no /proc fixture at all.
  EXPECT_EQ(CheckBondInfo(), 0);
  EXPECT_EQ(Journal(), "");
}

TEST_F(BondCheck, ChangesFoundByHardwareAddress) {
  struct Case {
    const char *what;
    const char *saved;
    Ifaces present;
    const char *alarm;  // the alarm's bond text, null for no alarm
  };
  const Case cases[] = {
      // The bond device carries a slave's address and comes first: it must not pass for the slave.
      {"unchanged", kTwoSlaves, {{"bond0", "aa:00"}, {"eth0", "aa:00"}, {"eth1", "aa:01"}}, nullptr},
      {"slave replaced", kTwoSlaves, {{"bond0", "aa:00"}, {"eth0", "aa:00"}, {"eth1", "bb:01"}}, "bond0:eth1,aa:01"},
      {"slaves swapped names", kTwoSlaves, {{"bond0", "aa:01"}, {"eth0", "aa:01"}, {"eth1", "aa:00"}}, nullptr},
      {"address moved to a foreign port", kTwoSlaves, {{"eth0", "aa:00"}, {"eth7", "aa:01"}}, "bond0:eth1,aa:01"},
      {"both slaves gone", kTwoSlaves, {{"eth5", "cc:00"}}, "bond0:eth0,aa:00,eth1,aa:01"},
      {"two bonds, one changed", "bond0\n1\neth0 aa:00\nbond1\n1\neth2 aa:02\n",
       {{"eth0", "aa:00"}, {"eth2", "dd:02"}}, "bond1:eth2,aa:02"},
      {"two bonds, both changed", "bond0\n1\neth0 aa:00\nbond1\n1\neth2 aa:02\n", {{"eth9", "ff:ff"}},
       "bond0:eth0,aa:00\\nbond1:eth2,aa:02"},
      {"bond without ports", "bond0\n0\n", {{"eth0", "aa:00"}}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    root_.Write(kBondFile, c.saved);
    std::filesystem::remove(root_.path() + FML_ALARM_JOURNAL);
    std::filesystem::remove_all(root_.path() + "/sys");
    Interfaces(c.present);
    ASSERT_EQ(CheckBondInfo(), 0);
    std::string journal = Journal();
    if (c.alarm == nullptr) {
      EXPECT_EQ(journal, "");
    } else {
      EXPECT_NE(journal.find(" id=0x100100D50001("), std::string::npos) << journal;
      EXPECT_NE(journal.find(" type=notice(2) "), std::string::npos) << journal;
      EXPECT_NE(journal.find(std::string(" additional=\"") + c.alarm + "\""), std::string::npos) << journal;
    }
  }
}

TEST_F(BondCheck, UnreadableListsStopStartUp) {
  struct Case {
    const char *what;
    const char *saved;
    Ifaces present;
  };
  const Case cases[] = {
      {"file ends with an empty line", "bond0\n2\neth0 aa:00\neth1 aa:01\n\n", {{"eth0", "aa:00"}, {"eth1", "aa:01"}}},
      {"empty bond file line first", "\nbond0\n1\neth0 aa:00\n", {{"eth0", "aa:00"}}},
      {"count is not a number", "bond0\ntwo\neth0 aa:00\n", {{"eth0", "aa:00"}}},
      {"count missing", "bond0\n", {{"eth0", "aa:00"}}},
      {"count of 9", "bond0\n9\neth0 aa:00\n", {{"eth0", "aa:00"}}},
      {"negative count", "bond0\n-1\n", {{"eth0", "aa:00"}}},
      {"port line with one word", "bond0\n1\neth0\n", {{"eth0", "aa:00"}}},
      {"fewer port lines than counted", "bond0\n2\neth0 aa:00\n", {{"eth0", "aa:00"}}},
      {"interface without address file", kTwoSlaves, {{"eth0", "aa:00"}, {"eth1", ""}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    root_.Write(kBondFile, c.saved);
    std::filesystem::remove_all(root_.path() + "/sys");
    Interfaces(c.present);
    EXPECT_EQ(CheckBondInfo(), 1);
  }
  EXPECT_EQ(Journal(), "");
}

TEST_F(BondCheck, MissingOrEmptySystemFilesStopStartUp) {
  root_.Write(kBondFile, kTwoSlaves);
  EXPECT_EQ(CheckBondInfo(), 1) << "no /proc/net/dev";
  Interfaces({{"eth0", "aa:00"}, {"eth1", "aa:01"}});
  root_.Write("/sys/class/net/eth1/address", "");
  EXPECT_EQ(CheckBondInfo(), 1) << "empty address file";
  root_.Write("/sys/class/net/eth1/address", "aa:01\n");
  EXPECT_EQ(CheckBondInfo(), 0);
}

TEST_F(BondCheck, PresentInterfacesAreReadThroughTheFixtureTree) {
  Interfaces({{"eth0", "aa:00"}, {"bond0", "aa:00"}});
  list_head_t ports;
  list_init_head(&ports);
  ASSERT_EQ(get_net_port_hdware_info(&ports), 0);
  std::vector<std::pair<std::string, std::string>> got;
  for (list_head_t *p = ports.next; p != &ports; p = p->next) {
    port_HdWare *port = list_entry(p, port_HdWare, other_port);
    got.emplace_back(port->name, port->HdAddr);
  }
  release_port_list(&ports);
  EXPECT_EQ(got, (Ifaces{{"eth0", "aa:00"}, {"bond0", "aa:00"}}));  // "lo" left out
  EXPECT_EQ(agent_sys_path("/proc/net/dev"), root_.path() + "/proc/net/dev");
}

}  // namespace
