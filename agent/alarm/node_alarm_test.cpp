#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alarm/alarm_test_support.h"
#include "alarm/oru_bond_list.h"
#include "utility/norvane_agent_err.h"

namespace {

using alarm_test::AlarmRoot;

// What the journal line of each sender must hold.
TEST_F(AlarmRoot, EachSenderFillsItsAlarmAsTheTableSays) {
  struct Case {
    const char *what;
    int (*send)();
    const char *fields[6];
  };
  const Case cases[] = {
      {"partition inode",
       [] { return send_partition_inode_alarm("/var/log", "inode 95%", 0, 0x1EA650001ULL); },
       {" type=raise(0) id=0x1EA650001(", " level=2 cause=64 ", " moc=\"Disk\" resource=\"KL_AGENT\"",
        " location=\"192.0.2.10;/var/log\"", " additional=\"inode 95%\"", nullptr}},
      {"partition space",
       [] { return send_partition_space_alarm("/opt 90%", 1, 0x1EA650002ULL); },
       {" type=clear(1) id=0x1EA650002(", " level=2 cause=5 ", " moc=\"Disk\" resource=\"KL_AGENT\"",
        " location=\"192.0.2.10;/opt 90%\"", " additional=\"/opt 90%\"", nullptr}},
      {"partition status",
       [] { return send_partition_status_alarm("sda1 missing", 0, 3ULL); },
       {" type=raise(0) id=0x3(3) ", " level=2 cause=81 ", " moc=\"Disk\" resource=\"KL_AGENT\"",
        " location=\"192.0.2.10;sda1 missing\"", " additional=\"sda1 missing\"", nullptr}},
      {"SDI", [] { return send_sdi_alarm(ORU_SDI_ENV_ALARM_ID, 0, "card down"); },
       {" type=raise(0) id=0x1EA640004(8227389444) ", " level=2 cause=89 ", " moc=\"SDI\" resource=\"SDI\"",
        " location=\"192.0.2.10\"", " additional=\"card down\"", nullptr}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    oru_test::WriteFile(root_->Path(FML_ALARM_JOURNAL), "", 0644);
    ASSERT_EQ(c.send(), 0);
    std::vector<std::string> lines = Journal();
    ASSERT_EQ(lines.size(), 1u);
    for (const char *want : c.fields) {
      if (want != nullptr) {
        EXPECT_NE(lines[0].find(want), std::string::npos) << want << " not in " << lines[0];
      }
    }
  }
}

// The loop-back address of the manager's family means the node has no real address yet: only the
// inode alarm is still sent.
TEST_F(AlarmRoot, LoopBackNodeAddressSendsOnlyTheInodeAlarm) {
  struct Case {
    const char *ip;
    int family;
    bool loop_back;
  };
  constexpr Case cases[] = {
      {"127.0.0.1", 0, true}, {"::1", 1, true}, {"127.0.0.1", 1, false}, {"192.0.2.10", 0, false},
  };
  list_head_t bonds;
  list_init_head(&bonds);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.ip) + (c.family ? " ipv6" : " ipv4"));
    SetNodeIp(c.ip, c.family);
    oru_test::WriteFile(root_->Path(FML_ALARM_JOURNAL), "", 0644);
    int want = c.loop_back ? 1 : 0;
    EXPECT_EQ(send_partition_space_alarm("x", 0, 1), want);
    EXPECT_EQ(send_partition_status_alarm("x", 0, 1), want);
    EXPECT_EQ(send_sdi_alarm(1, 0, "x"), want);
    EXPECT_EQ(send_bond_info_change_alarm(&bonds, 2), want);
    EXPECT_EQ(send_partition_inode_alarm("/", "x", 0, 1), 0);
    EXPECT_EQ(Journal().size(), c.loop_back ? 1u : 5u);
  }
  // The bond alarm also takes an empty address as loop-back.
  SetNodeIp("", 0);
  EXPECT_EQ(send_bond_info_change_alarm(&bonds, 0), 1);
}

TEST_F(AlarmRoot, BadArgumentsAreRefusedWithTheSendersOwnResult) {
  struct Case {
    const char *what;
    int (*send)();
    int want;
  };
  const Case cases[] = {
      {"inode null path", [] { return send_partition_inode_alarm(nullptr, "x", 0, 1); }, DA_ERR_PARA},
      {"inode null text", [] { return send_partition_inode_alarm("/", nullptr, 0, 1); }, DA_ERR_PARA},
      {"space null text", [] { return send_partition_space_alarm(nullptr, 0, 1); }, DA_ERR_PARA},
      {"status null text", [] { return send_partition_status_alarm(nullptr, 0, 1); }, DA_ERR_PARA},
      {"sdi null text", [] { return send_sdi_alarm(1, 0, nullptr); }, DA_ERR_PARA},
      {"read-only null text", [] { return SendAlarmToUvi(nullptr, 0, 1); }, 1},
      {"inode category 2", [] { return send_partition_inode_alarm("/", "x", 2, 1); }, DA_ERR_PARA},
      {"space category 2", [] { return send_partition_space_alarm("x", 2, 1); }, DA_ERR_PARA},
      {"status category -1", [] { return send_partition_status_alarm("x", -1, 1); }, DA_ERR_PARA},
      {"sdi category 2", [] { return send_sdi_alarm(1, 2, "x"); }, DA_ERR_PARA},
      {"read-only category 2", [] { return SendAlarmToUvi("x", 2, 1); }, 1},
      {"bond null list", [] { return send_bond_info_change_alarm(nullptr, 0); }, 1},
      {"bond category 3", [] {
         list_head_t l;
         list_init_head(&l);
         return send_bond_info_change_alarm(&l, 3);
       }, 1},
      // Texts longer than their fields: nothing cut silently.
      {"space location too long", [] { return send_partition_space_alarm(std::string(600, 'l').c_str(), 0, 1); },
       DA_ERR_INNER_ERROR},
      {"sdi text too long", [] { return send_sdi_alarm(1, 0, std::string(5000, 'a').c_str()); },
       DA_ERR_INNER_ERROR},
      {"inode text too long",
       [] { return send_partition_inode_alarm("/", std::string(4096, 'a').c_str(), 0, 1); }, DA_ERR_INNER_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.send(), c.want);
  }
  EXPECT_TRUE(Journal().empty());
}

// A small bond list, flags as the bond check leaves them.
struct PortRow {
  const char *name;
  const char *address;
  int flag;
};
struct BondRow {
  const char *name;
  int flag;
  std::vector<PortRow> ports;
};

class BondList {
 public:
  explicit BondList(const std::vector<BondRow> &bonds) {
    list_init_head(&head_);
    for (const BondRow &b : bonds) {
      auto *bond = static_cast<bond_HdWare *>(calloc(1, sizeof(bond_HdWare)));
      std::strncpy(bond->bond_name, b.name, sizeof bond->bond_name - 1);
      bond->flag = b.flag;
      list_init_head(&bond->port_list);
      for (const PortRow &p : b.ports) {
        auto *port = static_cast<port_HdWare *>(calloc(1, sizeof(port_HdWare)));
        std::strncpy(port->name, p.name, sizeof port->name - 1);
        std::strncpy(port->HdAddr, p.address, sizeof port->HdAddr - 1);
        port->flag = p.flag;
        list_add_tail(&port->other_port, &bond->port_list);
        ++bond->port_num;
      }
      list_add_tail(&bond->other_bond, &head_);
    }
  }
  ~BondList() {
    while (!list_is_empty(&head_)) {
      auto *bond = list_entry(head_.next, bond_HdWare, other_bond);
      while (!list_is_empty(&bond->port_list)) {
        auto *port = list_entry(bond->port_list.next, port_HdWare, other_port);
        list_del_node(&port->other_port);
        free(port);
      }
      list_del_node(&bond->other_bond);
      free(bond);
    }
  }
  list_head_t *head() { return &head_; }

 private:
  list_head_t head_;
};

TEST(BondAlarmText, FlaggedBondsAndPortsInListOrder) {
  struct Case {
    const char *what;
    std::vector<BondRow> bonds;
    const char *want;
  };
  const Case cases[] = {
      {"one bond, two flagged ports", {{"bond0", 1, {{"eth0", "A0", 1}, {"eth1", "A1", 1}}}}, "bond0:eth0,A0,eth1,A1"},
      {"unflagged port left out", {{"bond0", 1, {{"eth0", "A0", 0}, {"eth1", "A1", 1}}}}, "bond0:eth1,A1"},
      {"two flagged bonds", {{"bond0", 1, {{"eth0", "A0", 1}}}, {"bond1", 1, {{"eth2", "A2", 1}}}},
       "bond0:eth0,A0\nbond1:eth2,A2"},
      {"unflagged bond left out", {{"bond0", 0, {{"eth0", "A0", 1}}}, {"bond1", 1, {{"eth2", "A2", 1}}}},
       "bond1:eth2,A2"},
      {"flagged bond without flagged port", {{"bond0", 1, {{"eth0", "A0", 0}}}}, "bond0"},
      {"nothing flagged", {{"bond0", 0, {{"eth0", "A0", 0}}}}, ""},
      {"no bonds", {}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    BondList list(c.bonds);
    char buf[FML_ADDITIONAL_INFO_LEN];
    ASSERT_EQ(oru_bond_alarm_text(list.head(), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, c.want);
  }
}

TEST(BondAlarmText, ATextLongerThanTheBufferIsCutAndSaysSo) {
  BondList list({{"bond0", 1, {{"eth0", "00:11:22:33:44:55", 1}}}});
  char buf[8];
  EXPECT_EQ(oru_bond_alarm_text(list.head(), buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "bond0:e");
}

TEST_F(AlarmRoot, BondChangeAlarmReachesTheJournal) {
  BondList list({{"bond0", 1, {{"eth0", "aa:bb", 1}, {"eth1", "cc:dd", 0}}}});
  for (int category : {0, 1, 2}) {
    SCOPED_TRACE(category);
    oru_test::WriteFile(root_->Path(FML_ALARM_JOURNAL), "", 0644);
    ASSERT_EQ(send_bond_info_change_alarm(list.head(), category), 0);
    std::vector<std::string> lines = Journal();
    ASSERT_EQ(lines.size(), 1u);
    for (const std::string &want :
         {std::string(" id=0x100100D50001("), " type=" + std::string(category == 0 ? "raise" : category == 1 ? "clear" : "notice") + "(" + std::to_string(category) + ") ",
          std::string(" level=2 cause=21 "), std::string(" moc=\"Bond\" resource=\"KL_AGENT\" location=\"192.0.2.10\""),
          std::string(" additional=\"bond0:eth0,aa:bb\"")}) {
      EXPECT_NE(lines[0].find(want), std::string::npos) << want << " not in " << lines[0];
    }
  }
}

}  // namespace
