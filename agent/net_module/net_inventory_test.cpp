/*
 * Feeds short value texts to the inventory parsers and checks the resulting record, mostly at the
 * edges: missing, empty or overlong fields, full tables and odd member words. Each case starts
 * from a zeroed record made by Fresh, so a field that a parser leaves alone reads as "" or 0. The
 * parsers return nothing, so their outcome is read from the counts and slots; ApplyRocePriority
 * also returns a number and needs the physical ports parsed before it.
 */
#include "net_module/net_inventory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A packed field read by value (gtest binds its arguments to references).
template <typename T>
T Val(T v) {
  return v;
}

std::unique_ptr<SERVER_NETWORK_INFO> Fresh() {
  // Kept on the heap because the record takes 101,220 bytes.
  auto s = std::make_unique<SERVER_NETWORK_INFO>();
  memset(s.get(), 0, sizeof(*s));
  return s;
}

TEST(InventoryParse, BondMembers) {
  struct Case {
    const char *members;
    int num;
    const char *name0, *role0, *name1, *role1;
  };
  const Case cases[] = {
      {"MASTEReth0,SLAVEeth1", 2, "eth0", "MASTER", "eth1", "SLAVE"},
      {"OTHEReth7", 1, "eth7", "SLAVE", "", ""},  // neither word: first five characters dropped
      {"MASTER", 1, "R", "SLAVE", "", ""},         // the word alone is no master
      {" ", 0, "", "", "", ""},                    // a bond without physical ports
      {" ,SLAVEeth1", 0, "", "", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.members);
    auto s = Fresh();
    // The member list is the fifth of seven fields, so the MTU checked below also shows that
    // parsing goes on after a list without members.
    ParseBondList((std::string("bond0=1=up=connected=") + c.members + "=1500=10G").c_str(), s.get());
    ASSERT_EQ(s->bond_num, 1);
    const BOND_INFO &b = s->bond_ports[0];
    EXPECT_EQ(b.port_num, c.num);
    EXPECT_STREQ(b.port_info[0].port_name, c.name0);
    EXPECT_STREQ(b.port_info[0].port_role, c.role0);
    EXPECT_STREQ(b.port_info[1].port_name, c.name1);
    EXPECT_STREQ(b.port_info[1].port_role, c.role1);
    EXPECT_EQ(Val(b.mtu), 1500u);
  }
}

TEST(InventoryParse, BondOfMoreThanSixteenMembersKeepsSixteen) {
  std::string members;
  // Names run from p0 to p19. The list is 169 characters long, under the 255 above which the
  // parser would skip it whole, so the member limit is what gets tested.
  for (int i = 0; i < 20; ++i) members += (i ? ",SLAVEp" : "SLAVEp") + std::to_string(i);
  auto s = Fresh();
  ParseBondList(("bond0=1=up=connected=" + members + "=1500=10G").c_str(), s.get());
  EXPECT_EQ(s->bond_ports[0].port_num, 16);
  // The last slot holds the sixteenth name; p16 to p19 are dropped.
  EXPECT_STREQ(s->bond_ports[0].port_info[15].port_name, "p15");
  EXPECT_STREQ(s->bond_ports[0].interface_status, "up");  // nothing spilt over the next fields
  EXPECT_EQ(Val(s->bond_ports[0].mtu), 1500u);
}

TEST(InventoryParse, BondEntryEndsAtAMissingFieldAndStoresLongFieldsEmpty) {
  auto s = Fresh();
  // The first entry stops after its third field, the second has a name one character too long, and
  // the closing "@" adds no third entry.
  ParseBondList(("bond0=1=up@" + std::string(64, 'n') + "=1=up=on=MASTEReth0=1500=10G@").c_str(), s.get());
  ASSERT_EQ(s->bond_num, 2);
  EXPECT_STREQ(s->bond_ports[0].bond_mode, "1");
  EXPECT_STREQ(s->bond_ports[0].interface_status, "up");
  EXPECT_STREQ(s->bond_ports[0].cable_status, "");
  EXPECT_STREQ(s->bond_ports[1].bond_name, "");  // 64 characters: stored empty
  // The overlong name did not end the entry: the member list behind it was still read.
  EXPECT_EQ(s->bond_ports[1].port_num, 1);
}

TEST(InventoryParse, TablesStopAtTheirLastSlot) {
  struct Case {
    const char *name;
    void (*parse)(const char *, SERVER_NETWORK_INFO *);
    std::string entry;
    int max;
    // A pointer to the count member lets one loop check four tables whose counts are different
    // fields.
    nrv_u8 SERVER_NETWORK_INFO::*count;
  };
  const Case cases[] = {
      {"ports", ParsePhysicalPortList, "p=t=n=c=up=on=mac=h=1500=1=2=0", 32, &SERVER_NETWORK_INFO::physical_ports_num},
      {"bonds", ParseBondList, "b=1=up=on= =1500=1", 32, &SERVER_NETWORK_INFO::bond_num},
      {"vlans", ParseVlanList, "v=p=up=on=1=1500=0=1", 32, &SERVER_NETWORK_INFO::vlan_num},
      {"ips", ParseIpList, "1.2.3.4=24=1.2.3.1=p=u", 64, &SERVER_NETWORK_INFO::ip_address_num},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string value;
    // One entry more than the table holds: 33 for the first three tables and 65 for the addresses.
    for (int i = 0; i < c.max + 1; ++i) value += c.entry + "@";
    auto s = Fresh();
    c.parse(value.c_str(), s.get());
    EXPECT_EQ((*s).*(c.count), c.max);
  }
}

TEST(InventoryParse, PortEntryNeedsAllTwelveFields) {
  auto s = Fresh();
  // The first entry lacks its twelfth field. The second is complete and must land in slot 1, not
  // move up into the failed entry's place.
  ParsePhysicalPortList("eth0=ETH=n=c=up=on=mac=h=1500=1=2@eth1=ETH=n=c=up=on=mac=h=9000=1=2=1\n", s.get());
  ASSERT_EQ(s->physical_ports_num, 2);
  PHYSICAL_PORT_INFO zero{};
  // The whole record is compared, because the scan had already read eleven fields that must not
  // reach the slot.
  EXPECT_EQ(memcmp(&s->physical_ports[0], &zero, sizeof(zero)), 0);
  EXPECT_STREQ(s->physical_ports[1].port_name, "eth1");
  EXPECT_EQ(Val(s->physical_ports[1].mtu), 9000u);
  EXPECT_EQ(Val(s->physical_ports[1].pcie_decelerate_status), 1u);  // the trailing line feed is no part of it
}

TEST(InventoryParse, VlanFields) {
  struct Case {
    const char *entry;
    nrv_u16 tag;
    nrv_u32 mtu;
    nrv_s32 prio;
    const char *speed;
  };
  // 65536 & 0xFFFF is 0, and the priority and speed after it are still read; 65535 is the largest
  // MTU that survives whole. In the third entry the tag 100 was stored before the overlong MTU
  // ended the parse, so it stays.
  const Case cases[] = {
      {"v=p=up=on=100=65536=3=10G", 100, 0, 3, "10G"},
      {"v=p=up=on=100=65535=-1=10G", 100, 65535, -1, "10G"},
      {"v=p=up=on=100=12345678=3=10G", 100, 0, 0, ""},  // an 8-character MTU ends the entry
      {"v=p=up=on=7", 7, 0, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.entry);
    auto s = Fresh();
    ParseVlanList(c.entry, s.get());
    ASSERT_EQ(s->vlan_num, 1);
    EXPECT_EQ(Val(s->vlan_info[0].vlan_tag), c.tag);
    EXPECT_EQ(Val(s->vlan_info[0].mtu), c.mtu);
    EXPECT_EQ(Val(s->vlan_info[0].roce_priority), c.prio);
    EXPECT_STREQ(s->vlan_info[0].speed, c.speed);
    EXPECT_STREQ(s->vlan_info[0].port_type, "");
  }
}

TEST(InventoryParse, RocePortList) {
  struct Case {
    const char *list;
    int names;
    nrv_u32 eth0, eth1;
  };
  // In the first list the blank and line feed around eth1 are trimmed before matching. In the
  // fourth, eth0 was read correctly but gets no priority, since the bad second entry returns 0
  // before anything is applied.
  const Case cases[] = {
      {"eth0=1@ eth1\n=2", 2, 7, 7},
      {"null", 0, 0, 0},
      {"", 0, 0, 0},
      {"eth0=1@ =2", 0, 0, 0},  // an empty name spoils the list
      {"eth0@eth1=1", 2, 0, 7},  // the first name runs to its "=", the next begins after "@"
      {"eth00=1@eth=1", 2, 0, 0},  // names match exactly
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list);
    auto s = Fresh();
    // Both ports start with priority 0, so a 7 can come just from the call below.
    ParsePhysicalPortList("eth0=E=n=c=up=on=m=h=1=1=2=0@eth1=E=n=c=up=on=m=h=1=1=2=0", s.get());
    EXPECT_EQ(ApplyRocePriority(c.list, 7, s.get()), c.names);
    EXPECT_EQ(Val(s->physical_ports[0].roce_priority), c.eth0);
    EXPECT_EQ(Val(s->physical_ports[1].roce_priority), c.eth1);
  }
  // Forty well-formed names, of which none is a port in the empty record. The result 32 shows that
  // passing the limit cuts the list, where a malformed entry would give 0.
  std::string many;
  for (int i = 0; i < 40; ++i) many += "p" + std::to_string(i) + "=1@";
  auto s = Fresh();
  EXPECT_EQ(ApplyRocePriority(many.c_str(), 7, s.get()), 32);
}

}  // namespace
