// Line parsers of the network inventory: one value text per table, "@" between entries, "=" between
// fields. Parsing problems inside an entry never fail the query; they leave empty or zero fields.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "net_module/net_inventory.h"
#include "net_module/net_split.h"
#include "utility/oru_log.h"

namespace {

// The non-empty entries of a value, trailing line ends dropped.
std::vector<std::string_view> Entries(const char *value) {
  // A null value counts as empty text, so a table parsed from it ends up with a count of 0.
  std::string_view v = value != nullptr ? std::string_view(value) : std::string_view();
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.remove_suffix(1);
  std::vector<std::string_view> out;
  // Empty pieces are dropped: "a@@b@" gives a and b. The views point into the caller's text, which
  // must outlive them.
  for (std::string_view e : NetSplit(v, '@')) {
    if (!e.empty()) out.push_back(e);
  }
  return out;
}

// Copies a field of at most `width` characters into dst (dst_size bytes, zero-filled beforehand);
// false when the field is longer.
template <size_t N>
bool CopyField(char (&dst)[N], std::string_view field, size_t width = N - 1) {
  // On refusal dst keeps what it held, so a refused field reads as empty just because the callers
  // zero the slot first. With a 64-byte array, 63 characters fit and 64 are refused.
  if (field.size() > width || field.size() >= N) return false;
  if (!field.empty()) memcpy(dst, field.data(), field.size());
  dst[field.size()] = '\0';
  return true;
}

// strtoul needs terminated text and a view has no terminator, hence the copy. Reading stops at the
// first character that is no digit: "12x" gives 12, and text without digits gives 0.
nrv_u32 Decimal(std::string_view field) { return static_cast<nrv_u32>(strtoul(std::string(field).c_str(), nullptr, 10)); }

// The entry that fills a table ends its walk, with the warning the table's name gives.
bool TableFull(int count, int max, const char *what) {
  // The callers ask after counting an entry, so with a limit of 32 this is true right after the
  // 32nd, even when no 33rd follows.
  if (count < max) return false;
  ORU_LOG(ORU_LOG_WARN, "%s exceed max %d cnt,will only get %d cnt", what, max, max);
  return true;
}

void SplitBondMemberInfo(std::string_view list, BOND_INFO *bond) {
  std::vector<std::string_view> members = NetSplit(list, ',');
  // Returning here leaves port_num at the 0 the caller put there. The first item alone decides: "
  // ,SLAVEeth1" also gives no members.
  if (!members.empty() && members[0] == " ") return;  // a bond without physical ports
  int n = 0;
  for (std::string_view m : members) {
    if (m.empty()) continue;
    // Checked before the slot is taken, so n never passes the 16 elements of port_info.
    if (n == MAX_BOND_MEMBER_NUM) {
      ORU_LOG(ORU_LOG_WARN, "bond %s has more than %d members, only %d kept", bond->bond_name, MAX_BOND_MEMBER_NUM,
              MAX_BOND_MEMBER_NUM);
      break;
    }
    BOND_MEMBER &member = bond->port_info[n++];
    constexpr std::string_view kMaster = "MASTER";
    // The name must be non-empty for a master, so "MASTER" alone fails the test and goes down the
    // other path, where dropping five characters leaves "R".
    bool master = m.size() > kMaster.size() && m.substr(0, kMaster.size()) == kMaster;  // CheckIsMaster
    // Any other word loses its first five characters, the length of "SLAVE": "SLAVEeth1" gives
    // eth1. With five characters or fewer the name is empty, yet the member still takes a slot and
    // counts.
    std::string_view name = master ? m.substr(kMaster.size()) : (m.size() > 5 ? m.substr(5) : std::string_view());
    CopyField(member.port_role, master ? "MASTER" : "SLAVE");
    if (!CopyField(member.port_name, name)) member.port_name[0] = '\0';
  }
  bond->port_num = static_cast<nrv_u8>(n);
}

void splitOneBondInfo(std::string_view entry, BOND_INFO *bond) {
  // The log calls print with %s, which needs a terminated copy of the entry.
  std::string text(entry);
  // Field order is name, mode, interface status, cable status, members, MTU, speed. The entry is
  // not empty, as Entries drops empty ones, so f[0] is read without a check.
  std::vector<std::string_view> f = NetSplit(entry, '=');
  // A field longer than its width is stored empty.
  CopyField(bond->bond_name, f[0], 63);
  // A missing field ends the entry but keeps what was stored: "bond0=1=up" leaves name, mode and
  // interface status set and the rest zero.
  if (f.size() < 2) {
    ORU_LOG(ORU_LOG_ERROR, "no bond mode (str: %s,bond_name:%s)", text.c_str(), bond->bond_name);
    return;
  }
  CopyField(bond->bond_mode, f[1], 31);
  if (f.size() < 3) {
    ORU_LOG(ORU_LOG_ERROR, "no bond interface_status (str: %s)", text.c_str());
    return;
  }
  CopyField(bond->interface_status, f[2], 15);
  if (f.size() < 4) {
    ORU_LOG(ORU_LOG_ERROR, "no bond cable_status (str: %s)", text.c_str());
    return;
  }
  CopyField(bond->cable_status, f[3], 15);
  if (f.size() < 5) {
    ORU_LOG(ORU_LOG_ERROR, "no bond port (str: %s,bond_name:%s)", text.c_str(), bond->bond_name);
    return;
  }
  // A longer member list is passed over, leaving no members, but the MTU and speed after it are
  // still read.
  if (f[4].size() <= 255) SplitBondMemberInfo(f[4], bond);
  if (f.size() < 6) {
    ORU_LOG(ORU_LOG_ERROR, "no bond mtu (str: %s,bond_name:%s)", text.c_str(), bond->bond_name);
    return;
  }
  // An MTU of more than seven characters stays 0 and the walk goes on to the speed, while in a
  // VLAN entry the same length ends the parse.
  if (f[5].size() <= 7) bond->mtu = Decimal(f[5]);
  if (f.size() < 7) return;
  CopyField(bond->speed, f[6], 31);
}

void split_one_port_info(std::string_view entry, PHYSICAL_PORT_INFO *port) {
  std::string text(entry);
  // Scanned into a local record and copied over at the end, so an entry that fails halfway leaves
  // nothing in the slot.
  PHYSICAL_PORT_INFO p{};
  char mtu[64] = {};
  char pcie[64] = {};
  // Each %[^=] needs at least one character, so an empty field stops the scan. A field over its
  // width stops it too, since the next character is not "=". The widths are one less than the
  // arrays, for the terminator. The text has the port's name before its type, the reverse of the
  // struct.
  int n = sscanf(text.c_str(),
                 "%63[^=]=%31[^=]=%31[^=]=%31[^=]=%15[^=]=%15[^=]=%127[^=]=%63[^=]=%63[^=]=%31[^=]=%31[^=]=%63[^=]",
                 p.port_name, p.port_type, p.nic_net_card, p.port_net_card, p.interface_status, p.cable_status,
                 p.mac_address, p.host_id, mtu, p.speed, p.max_speed, pcie);
  if (n != 12) {
    ORU_LOG(ORU_LOG_ERROR, "split one net port info failed %d, str %s", n, text.c_str());
    return;  // the slot stays zero
  }
  p.mtu = static_cast<nrv_u32>(strtoul(mtu, nullptr, 10));
  p.pcie_decelerate_status = static_cast<nrv_u32>(strtoul(pcie, nullptr, 10));
  *port = p;
}

// GetInfoFromStr: the next field of at most `width` characters; false when missing or longer.
bool NextField(const std::vector<std::string_view> &f, size_t i, size_t width) {
  return i < f.size() && f[i].size() <= width;
}

// Fields come as name, port, interface status, cable status, tag, MTU, priority, speed. Unlike a
// bond entry, the first field that is missing or too long ends the parse, without a log line; an
// empty field passes and gives "" or 0.
void split_one_vlan_info(std::string_view entry, VLAN_INFO *vlan) {
  std::vector<std::string_view> f = NetSplit(entry, '=');
  if (!NextField(f, 0, 63)) return;
  CopyField(vlan->vlan_name, f[0]);
  if (!NextField(f, 1, 63)) return;
  CopyField(vlan->port_name, f[1]);
  if (!NextField(f, 2, 15)) return;
  CopyField(vlan->interface_status, f[2]);
  if (!NextField(f, 3, 15)) return;
  CopyField(vlan->cable_status, f[3]);
  if (!NextField(f, 4, 7)) return;
  // Seven digits can exceed 16 bits, and the cast keeps the low ones: 65537 becomes 1.
  vlan->vlan_tag = static_cast<nrv_u16>(Decimal(f[4]));
  if (!NextField(f, 5, 7)) return;
  vlan->mtu = Decimal(f[5]) & 0xFFFFu;  // kept to its low 16 bits
  if (!NextField(f, 6, 7)) return;
  // Signed on purpose of the field's type, so "-1" is stored as -1.
  vlan->roce_priority = static_cast<nrv_s32>(strtol(std::string(f[6]).c_str(), nullptr, 10));
  if (!NextField(f, 7, 31)) return;
  CopyField(vlan->speed, f[7]);
}

void splitOneIpInfo(std::string_view entry, IP_ADDRESS_INFO *ip) {
  std::string text(entry);
  std::vector<std::string_view> f = NetSplit(entry, '=');
  struct Field {
    char *dst;
    size_t size;
    const char *missing;
  };
  // Listed in the order of the text, where the port comes before the usage; the struct has them
  // the other way round. A null message means that a missing field ends the entry silently.
  const Field fields[] = {{ip->ip_address, sizeof(ip->ip_address), nullptr},
                          {ip->subnet_prefix, sizeof(ip->subnet_prefix), "no ip subnet_prefix"},
                          {ip->default_gateway, sizeof(ip->default_gateway), "no ip default_gateway"},
                          {ip->port_name, sizeof(ip->port_name), "no ip port_name"},
                          {ip->ip_usage, sizeof(ip->ip_usage), nullptr}};
  for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]); ++i) {
    if (i >= f.size()) {
      if (fields[i].missing != nullptr) ORU_LOG(ORU_LOG_ERROR, "%s (str: %s)", fields[i].missing, text.c_str());
      return;
    }
    // The terminator needs a byte, so a 64-byte field takes 63 characters. A longer one ends the
    // entry and the fields after it stay zero.
    if (f[i].size() >= fields[i].size) {
      ORU_LOG(ORU_LOG_ERROR, "memcpy_s error");
      return;
    }
    if (!f[i].empty()) memcpy(fields[i].dst, f[i].data(), f[i].size());
    fields[i].dst[f[i].size()] = '\0';
  }
}

std::string Trim(std::string_view s) {
  const char *blank = " \t\r\n";
  size_t b = s.find_first_not_of(blank);
  // Text of blanks alone gives "", which ApplyRocePriority treats as a malformed name.
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(blank);
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

void ParseBondList(const char *value, SERVER_NETWORK_INFO *server) {
  int n = 0;
  for (std::string_view e : Entries(value)) {
    // The slot is counted before it is parsed, so a failed entry keeps its place. The index stays
    // in range because TableFull breaks the loop at the last slot.
    BOND_INFO &bond = server->bond_ports[n++];
    // Wipes the slot first, since the parser skips fields it can't use and old content would show
    // through. Slots past the new count are left untouched.
    bond = BOND_INFO{};
    splitOneBondInfo(e, &bond);
    if (TableFull(n, MAX_BOND_NUM, "bond port num")) break;
  }
  server->bond_num = static_cast<nrv_u8>(n);
}

void ParsePhysicalPortList(const char *value, SERVER_NETWORK_INFO *server) {
  int n = 0;
  for (std::string_view e : Entries(value)) {
    PHYSICAL_PORT_INFO &port = server->physical_ports[n++];
    port = PHYSICAL_PORT_INFO{};
    // An entry without its twelve fields leaves an all-zero record that physical_ports_num still
    // counts.
    split_one_port_info(e, &port);
    if (TableFull(n, MAX_PHYSICAL_PORT_NUM, "port num")) break;
  }
  server->physical_ports_num = static_cast<nrv_u8>(n);
}

void ParseVlanList(const char *value, SERVER_NETWORK_INFO *server) {
  int n = 0;
  for (std::string_view e : Entries(value)) {
    VLAN_INFO &vlan = server->vlan_info[n++];
    vlan = VLAN_INFO{};
    split_one_vlan_info(e, &vlan);
    if (TableFull(n, MAX_VLAN_NUM, "vlan port num")) break;
  }
  server->vlan_num = static_cast<nrv_u8>(n);
}

void ParseIpList(const char *value, SERVER_NETWORK_INFO *server) {
  int n = 0;
  for (std::string_view e : Entries(value)) {
    IP_ADDRESS_INFO &ip = server->ip_address_list[n++];
    ip = IP_ADDRESS_INFO{};
    splitOneIpInfo(e, &ip);
    if (TableFull(n, MAX_IP_ADDRESS_NUM, "ip_num")) break;
  }
  // Written after the walk, so a value without entries sets the count to 0. The largest count, 64,
  // fits the byte.
  server->ip_address_num = static_cast<nrv_u8>(n);
}

int ApplyRocePriority(const char *port_list, nrv_u32 priority, SERVER_NETWORK_INFO *server) {
  if (port_list == nullptr || port_list[0] == '\0' || strcmp(port_list, "null") == 0) return 0;
  // Names are gathered first and applied in a second pass, so a malformed entry met while
  // gathering returns before any port changes. The ports must have been parsed already, as the
  // names are matched against them.
  std::vector<std::string> names;
  const char *at = port_list;
  while (at != nullptr && *at != '\0') {
    // A 33rd entry ends the reading before it is scanned, and the 32 names already gathered are
    // still applied.
    if (names.size() == MAX_ROCE_PORT_NUM) {
      ORU_LOG(ORU_LOG_ERROR, "parer port info fail, max num=%d, port value:%s", MAX_ROCE_PORT_NUM, port_list);
      break;
    }
    char name[32] = {};
    unsigned char dev_type = 0;
    std::string trimmed;
    // The device type has to read as a number, but just the name is kept. A name of more than 31
    // characters before its "=" fails here.
    if (sscanf(at, "%31[^=]=%hhu", name, &dev_type) != 2 || (trimmed = Trim(name)).empty()) {
      ORU_LOG(ORU_LOG_ERROR, "parer port info fail, buff=%s", port_list);
      return 0;
    }
    names.push_back(trimmed);
    // Looks for "@" from the start of the entry, not from where the scan ended: "eth0@eth1=1"
    // gives the name "eth0@eth1" first, then eth1.
    at = strchr(at, '@');
    if (at != nullptr) ++at;
  }
  for (const std::string &name : names) {
    // The second bound keeps the walk inside the table whatever count the record holds.
    for (int i = 0; i < server->physical_ports_num && i < MAX_PHYSICAL_PORT_NUM; ++i) {
      if (name == server->physical_ports[i].port_name) {
        server->physical_ports[i].roce_priority = priority;
        break;
      }
    }
  }
  // Counts names read, whether or not a port matched.
  return static_cast<int>(names.size());
}
