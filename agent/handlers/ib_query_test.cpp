#include "handlers/ib_query.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "utility/norvane_agent_err.h"
#include "utility/oru_test_sandbox.h"

namespace {

// An answer detached from the response that carried it. The status starts at -1, so an IbAnswer
// nobody filled does not pass for a success.
struct IbAnswer {
  int status = -1;
  std::string body;
  // Copies the bytes out because packed fields sit at odd offsets, such as a count at byte 19. A
  // read beyond the end gives zeros instead of failing, so the tests check the body size as well.
  template <typename T>
  T At(size_t off) const {
    T v{};
    if (off + sizeof v <= body.size()) memcpy(&v, body.data() + off, sizeof v);
    return v;
  }
  // Reads a fixed-width text field up to its terminator or max characters. A field that lost its
  // terminator therefore shows up as a text of the full width.
  std::string Text(size_t off, size_t max) const {
    return off < body.size() ? std::string(body.c_str() + off, strnlen(body.c_str() + off, max)) : "";
  }
};

// Takes over the body: it is copied, freed, and rsp is reset, so the same response can be neither
// freed twice nor read again. A null value must come with length 0.
IbAnswer Take(norvane_agent_rsp_hdr &rsp) {
  IbAnswer a;
  a.status = rsp.status;
  if (rsp.value != nullptr) a.body.assign(reinterpret_cast<char *>(rsp.value), rsp.length);
  EXPECT_TRUE(rsp.value != nullptr || rsp.length == 0);
  free(rsp.value);
  rsp = {};
  return a;
}

using Packer = int (*)(const char *, norvane_agent_rsp_hdr *);
// Runs one reader and checks what holds for all of them: the return value equals the status in the
// response, and a failure carries no body.
IbAnswer Pack(Packer f, const std::string &value) {
  norvane_agent_rsp_hdr rsp{};
  int ret = f(value.c_str(), &rsp);
  IbAnswer a = Take(rsp);
  EXPECT_EQ(ret, a.status);
  if (a.status != 0) {
    EXPECT_TRUE(a.body.empty()) << "a failure carries no body";
  }
  return a;
}

// One port line of the node's port queries; n varies every field.
std::string PortLine(const std::string &guid, int n, bool with_symbols = true) {
  // With n = 2 the line has port 2, Base_lid 102, Current_rate 52, to_lid 202, to_port 3 and
  // SymbolErrorCounter 1002. PortXmitPkts is the largest 64-bit value, so a reader using a
  // narrower or signed type would be noticed.
  std::string s = "guid=" + guid + ",port_no=" + std::to_string(n) + ",to_guid=0xpeer" + std::to_string(n) +
                  ",Base_lid=" + std::to_string(100 + n) + ",State=4,Physical_state=5,Rate=100,Current_rate=" +
                  std::to_string(50 + n) + ",to_lid=" + std::to_string(200 + n) + ",to_port=" + std::to_string(n + 1) +
                  ",PortXmitPkts=18446744073709551615,PortRcvPkts=2,PortXmitDiscards=3,PortRcvErrors=4";
  // Leaving this out gives a line of 14 fields, which the readers must reject.
  if (with_symbols) s += ",SymbolErrorCounter=" + std::to_string(1000 + n);
  return s;
}

port_stat Port(const IbAnswer &a, size_t off) { return a.At<port_stat>(off); }

// The switch-port counter fields of one port (the 14 of the counter table); n varies them.
std::string Counters(int n, const std::string &to_guid = "0x0002c9030000abcd") {
  // The text has no leading '@', so the caller adds the separator. With n = 7 the lid, port_no and
  // to_port are 7 and sym_err_cnt is 107.
  std::string k = std::to_string(n);
  return "lid=" + k + "@port_no=" + k + "@stat=4@phy_stat=5@rate=7@max_rate=8@to_guid=" + to_guid + "@to_lid=9@to_port=" +
         k + "@xmit_pkts=11@rcv_pkts=12@xmit_discards=13@rcv_errors=14@sym_err_cnt=" + std::to_string(100 + n);
}
std::string RangeText(int first, int last) {
  // The head holds one '@' of its own, and the '@' before the first port is the second one, which
  // is where the reader starts on the counters.
  std::string s = "sw=0xsw@range=" + std::to_string(first) + "-" + std::to_string(last);
  for (int p = first; p <= last; ++p) s += "@" + Counters(p);
  return s;
}
// Some separators carry filler, "@a@b@" in place of "@@@". A reader that searched for the literal
// three signs instead of counting them would fail on this text.
std::string Switch(const std::string &guid, int ports, int lid, const std::string &name) {
  return "@a@b@sw_guid=" + guid + "@c@d@sw_port_num=" + std::to_string(ports) + "@@@lid=" + std::to_string(lid) +
         "@@@sw_name=" + name;
}

}  // namespace

TEST(IbAnswers, SwitchList) {
  struct Case {
    const char *name;
    std::string value;
    int ret;
    int num;
  } cases[] = {
      {"two switches", "sw_num=2" + Switch("0x0002c90300a1b2c3", 36, 5, "leaf one") + Switch("0xbb", 12, 6, "leaf two"), 0,
       2},
      {"none", "sw_num=0", 0, 0},
      {"129 switches", "sw_num=129", 1, 0},
      {"no count", "num=1" + Switch("0xa", 1, 1, "x"), 1, 0},
      {"one switch short", "sw_num=2" + Switch("0xa", 1, 1, "x"), 1, 0},
      {"field out of order", "sw_num=1@@@sw_port_num=3@@@sw_guid=0xa@@@lid=1@@@sw_name=x", 1, 0},
      {"@ ending the value", "sw_num=1@@@sw_guid=0xa@@@sw_port_num=3@@@lid=1@@@", 1, 0},
      {"empty name", "sw_num=1@@@sw_guid=0xa@@@sw_port_num=3@@@lid=1@@@sw_name=", 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The pointer starts as a non-null dummy, so the null check after a failure proves that the
    // reader itself cleared it.
    sw_info *info = reinterpret_cast<sw_info *>(0x1);
    // The length here includes the terminator, while the call after the loop passes the bare text
    // length; both have to work.
    EXPECT_EQ(c.ret, parse_sw_info(c.value.c_str(), c.value.size() + 1, &info));
    if (c.ret != 0) {
      EXPECT_EQ(nullptr, info);
      continue;
    }
    // "none" passes through here too: zero switches still yield an allocated list with num 0.
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(c.num, info->num);
    free(info);
  }
  std::string v = "sw_num=2" + Switch("0x0002c90300a1b2c3", 36, 5, "leaf one") + Switch("0xbb", 12, 6, "leaf two");
  sw_info *info = nullptr;
  ASSERT_EQ(0, parse_sw_info(v.c_str(), v.size(), &info));
  sw_info_t sw[2];
  // The switch records begin right behind the two-byte count.
  memcpy(sw, reinterpret_cast<uint8_t *>(info) + 2, sizeof sw);
  free(info);
  EXPECT_STREQ("0x0002c90300a1b2c3", sw[0].node_guid);
  EXPECT_STREQ("leaf one", sw[0].sw_name);
  // The unary plus hands EXPECT_EQ a promoted copy of the value instead of a reference into a
  // packed record.
  EXPECT_EQ(36, +sw[0].port_num);
  EXPECT_EQ(5, +sw[0].lid);
  // The list text carries no state, so this field must be zero rather than left over memory.
  EXPECT_EQ(0, +sw[0].stat);
  EXPECT_STREQ("0xbb", sw[1].node_guid);
  EXPECT_EQ(12, +sw[1].port_num);
}

TEST(IbAnswers, SwitchPortCounters) {
  port_stat r[2];
  std::string v = RangeText(6, 7);
  // Ports 6 and 7 land in records 0 and 1: the position follows the order in the text, not the
  // port number.
  ASSERT_EQ(0, parse_sw_port_stat(v.c_str(), v.size(), r, 2));
  EXPECT_EQ(6, +r[0].lid);
  EXPECT_EQ(6, +r[0].no);
  EXPECT_EQ(4, +r[0].state);
  EXPECT_EQ(5, +r[0].phy_state);
  EXPECT_EQ(7, +r[0].rate);
  EXPECT_EQ(8, +r[0].max_rate);
  EXPECT_STREQ("0x0002c9030000abcd", r[0].to_guid);
  EXPECT_EQ(9, +r[0].to_lid);
  EXPECT_EQ(7, +r[1].to_port_no);
  EXPECT_EQ(11u, +r[1].xmit_pkts);
  EXPECT_EQ(14u, +r[1].rcv_errors);
  EXPECT_EQ(107u, +r[1].SymbolErrorCounter);

  // substr(6) cuts "lid=1@" off the counters, so the text starts at port_no; substr(5) keeps that
  // '@' behind the replaced lid. In "no head" the first two counters are skipped as if they were
  // the head. The last two cases ask for no port, and still something has to follow the second
  // '@'.
  struct Case {
    const char *name;
    std::string value;
    int count;
    int ret;
  } cases[] = {
      {"one port short", RangeText(1, 1), 2, 1},
      {"no head", Counters(1), 1, 1},
      {"a field missing", "a@b@" + Counters(1).substr(6), 1, 1},
      {"a number that is text", "a@b@lid=x" + Counters(1).substr(5), 1, 1},
      {"no port asked", "a@b@x", 0, 0},
      {"head ending the value", "a@b@", 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.ret, parse_sw_port_stat(c.value.c_str(), c.value.size(), r, c.count));
  }
  EXPECT_EQ(DA_ERR_PARA, parse_sw_port_stat(nullptr, 0, r, 1));
  // A 19-character peer GUID keeps its terminator: 18 characters stored.
  std::string longer = "a@b@" + Counters(1, "0x0002c9030000abcde");
  ASSERT_EQ(0, parse_sw_port_stat(longer.c_str(), longer.size(), r, 1));
  EXPECT_STREQ("0x0002c9030000abcd", r[0].to_guid);
  // The dropped nineteenth character must not disturb the fields behind it.
  EXPECT_EQ(9, +r[0].to_lid);
}

TEST(IbAnswers, RetransmissionRates) {
  // num overrides the port count written into the text. The default of -1 writes the true number
  // of ports, and other values let a case claim more ports than it lists.
  auto sw = [](const std::string &guid, const std::string &name, std::vector<std::pair<int, unsigned long long>> ports,
               int num = -1) {
    std::string s = "@@@sw_guid=" + guid + "@@@sw_name=" + name + "@@@sw_port_num=" +
                     std::to_string(num >= 0 ? num : static_cast<int>(ports.size()));
    for (auto &[p, r] : ports) s += "@@@sw_port=" + std::to_string(p) + "@@@port_rate=" + std::to_string(r);
    return s;
  };
  std::string v = "sw_num=2" + sw("0xa1", "spine", {{3, 18446744073709551615ull}}) + sw("0xb2", "leaf", {{1, 5}, {2, 6}});
  uint8_t *out = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(0, parse_sw_retrans_rate(v.c_str(), v.size(), &out, &len));
  IbAnswer a;
  a.body.assign(reinterpret_cast<char *>(out), len);
  free(out);
  // A two-byte count, then for each switch 148 bytes (GUID 19, name 128, port count 1) and 18
  // bytes per port. Two switches with three ports in all make 2 + 296 + 54 = 352.
  ASSERT_EQ(2u + 148 * 2 + 18 * 3, a.body.size());
  EXPECT_EQ(2, a.At<uint16_t>(0));
  EXPECT_EQ("0xa1", a.Text(2, 19));
  EXPECT_EQ("spine", a.Text(2 + 19, 128));
  EXPECT_EQ(1, a.At<uint8_t>(2 + 147));
  // The first switch starts at byte 2, so its port record starts at 150: the port number takes two
  // bytes, the rate eight from 152, and the last eight stay zero.
  EXPECT_EQ(3, a.At<uint16_t>(150));
  EXPECT_EQ(18446744073709551615ull, a.At<uint64_t>(152));
  EXPECT_EQ(std::string(8, '\0'), a.body.substr(160, 8));
  // Blocks have no fixed stride. The second one begins after the single port of the first, at 168.
  size_t second = 150 + 18;
  EXPECT_EQ("0xb2", a.Text(second, 19));
  EXPECT_EQ(2, a.At<uint8_t>(second + 147));
  EXPECT_EQ(2, a.At<uint16_t>(second + 148 + 18));
  EXPECT_EQ(6u, a.At<uint64_t>(second + 148 + 18 + 2));

  struct Case {
    const char *name;
    std::string value;
  } bad[] = {
      {"129 switches", "sw_num=129"},
      {"129 ports", "sw_num=1" + sw("0xa", "x", {}, 129)},
      {"a port short", "sw_num=1" + sw("0xa", "x", {{1, 1}}, 2)},
      {"rate missing", "sw_num=1@@@sw_guid=0xa@@@sw_name=x@@@sw_port_num=1@@@sw_port=1"},
      {"no count", "switches=1"},
  };
  for (const Case &c : bad) {
    SCOPED_TRACE(c.name);
    // out still holds the address freed above, so the null check shows that a failing call resets
    // it.
    EXPECT_EQ(1, parse_sw_retrans_rate(c.value.c_str(), c.value.size(), &out, &len));
    EXPECT_EQ(nullptr, out);
  }
}

TEST(IbAnswers, FabricErrors) {
  const char *known[] = {"Node has wrong FW version", "Bad link was found in DR", "Unexpected actual link speed",
                         "Credit loop found on the following path"};
  // 40 recognised lines among others: the first 32 are kept, in order, with their codes.
  std::string v = "-W- nothing to see@";
  // Each recognised line is followed by a plain one, so a reader that counted all lines towards
  // its limit would keep too few.
  for (int i = 0; i < 40; ++i) v += "-E- port " + std::to_string(i) + ": " + known[i % 4] + "@plain line@";
  IbAnswer a = Pack(pack_ibnet_errors, v);
  EXPECT_EQ(0, a.status);
  // One count byte and 32 entries of 257 bytes, each a code byte and 256 bytes of text.
  ASSERT_EQ(1u + 32 * 257, a.body.size());
  EXPECT_EQ(32, a.At<uint8_t>(0));
  for (int i = 0; i < 32; ++i) {
    // The codes follow the order of the known texts: i = 5 uses "Bad link was found in DR" and
    // must give 2.
    EXPECT_EQ(i % 4 + 1, a.At<uint8_t>(1 + 257 * i));
    EXPECT_EQ("-E- port " + std::to_string(i) + ": " + known[i % 4], a.Text(2 + 257 * i, 256));
  }
  a = Pack(pack_ibnet_errors, "");
  // No errors is a successful answer, a single zero count byte.
  EXPECT_EQ(0, a.status);
  EXPECT_EQ(std::string(1, '\0'), a.body);
  // A line longer than 255 characters keeps its first 255 and its terminator.
  a = Pack(pack_ibnet_errors, std::string(300, 'x') + " Bad link was found in DR");
  EXPECT_EQ(std::string(1, '\0'), a.body) << "the text beyond 255 characters is not read";
  // Here the known text ends at character 225, inside the 255 that are read, so the line is
  // recognised and only its tail of y is cut.
  a = Pack(pack_ibnet_errors, std::string(200, 'x') + " Bad link was found in DR" + std::string(100, 'y'));
  ASSERT_EQ(1u + 257, a.body.size());
  EXPECT_EQ(2, a.At<uint8_t>(1));
  // A length of 256 would mean that the terminator was overwritten.
  EXPECT_EQ(255u, a.Text(2, 256).size());
}

TEST(IbAnswers, NodePortLines) {
  IbAnswer a = Pack(pack_ibport_status, PortLine("0xca1", 1) + "@" + PortLine("0xca2", 2));
  EXPECT_EQ(0, a.status);
  // The head is 21 bytes, a 19-byte GUID and a two-byte count, followed by 73 bytes per port.
  ASSERT_EQ(21u + 2 * 73, a.body.size());
  EXPECT_EQ("0xca2", a.Text(0, 19)) << "the GUID of the last line";
  EXPECT_EQ(2, a.At<uint16_t>(19));
  // Port 2 is the second record, at 21 + 73 = 94.
  port_stat p = Port(a, 21 + 73);
  EXPECT_EQ(2, +p.no);
  EXPECT_EQ(102, +p.lid);
  EXPECT_EQ(4, +p.state);
  EXPECT_EQ(5, +p.phy_state);
  // The names cross over here: the line's Rate is stored as max_rate and its Current_rate as rate.
  EXPECT_EQ(100, +p.max_rate);
  EXPECT_EQ(52, +p.rate);
  EXPECT_STREQ("0xpeer2", p.to_guid);
  EXPECT_EQ(202, +p.to_lid);
  EXPECT_EQ(3, +p.to_port_no);
  EXPECT_EQ(18446744073709551615ull, +p.xmit_pkts);
  EXPECT_EQ(2u, +p.rcv_pkts);
  EXPECT_EQ(3u, +p.xmit_discards);
  EXPECT_EQ(4u, +p.rcv_errors);
  EXPECT_EQ(1002u, +p.SymbolErrorCounter);

  std::string many;
  // One line more than the limit. The surplus port is dropped and the answer still succeeds,
  // unlike a switch list that exceeds its count.
  for (int i = 0; i < 129; ++i) many += (i ? "@" : "") + PortLine("0xc", i);
  a = Pack(pack_ibport_status, many);
  EXPECT_EQ(0, a.status);
  EXPECT_EQ(128, a.At<uint16_t>(19));
  EXPECT_EQ(21u + 128 * 73, a.body.size());

  // One bad line spoils the whole answer: in the first case the line before it is complete, yet no
  // port may be returned. A port number of eleven digits has to be refused, not wrapped into
  // range.
  struct Case {
    const char *name;
    std::string value;
  } bad[] = {
      {"a line lacking SymbolErrorCounter", PortLine("0xc", 1) + "@" + PortLine("0xc", 2, false)},
      {"a field renamed", "guid=0xc,port=1"},
      {"a number too long", PortLine("0xc", 1).replace(PortLine("0xc", 1).find("port_no=1"), 9, "port_no=12345678901")},
  };
  for (const Case &c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DA_ERR_INNER_ERROR, Pack(pack_ibport_status, c.value).status);
  }
}

TEST(IbAnswers, AllNodePorts) {
  // Two adapters with one and two ports.
  IbAnswer a = Pack(pack_all_ibport_status,
                  "2#1#2@" + PortLine("0xa1", 1) + "@" + PortLine("0xb2", 1) + "@" + PortLine("0xb2", 2));
  EXPECT_EQ(0, a.status);
  // The head takes 35 bytes, a count and 33 zero bytes. Each adapter adds a 21-byte block with 73
  // bytes per port behind it, so this answer has 35 + 42 + 219 = 296 bytes.
  ASSERT_EQ(35u + 2 * 21 + 3 * 73, a.body.size());
  EXPECT_EQ(2, a.At<uint16_t>(0));
  EXPECT_EQ(std::string(33, '\0'), a.body.substr(2, 33));
  EXPECT_EQ("0xa1", a.Text(35, 19));
  EXPECT_EQ(1, a.At<uint16_t>(35 + 19));
  // The second adapter starts behind the first one's single port, at 35 + 21 + 73 = 129.
  size_t b2 = 35 + 21 + 73;
  EXPECT_EQ("0xb2", a.Text(b2, 19));
  EXPECT_EQ(2, a.At<uint16_t>(b2 + 19));
  EXPECT_EQ(2, +Port(a, b2 + 21 + 73).no);

  // An adapter without ports is an empty block, and the next adapter follows it.
  a = Pack(pack_all_ibport_status, "2#0#1@" + PortLine("0xb2", 7));
  EXPECT_EQ(0, a.status);
  // The port count 0 still costs its 21 bytes, so the second block starts at 56 and its port at
  // 77.
  ASSERT_EQ(35u + 2 * 21 + 73, a.body.size());
  EXPECT_EQ(0, a.At<uint16_t>(35 + 19));
  // The GUID comes from a port line, so an adapter without ports has none.
  EXPECT_EQ("", a.Text(35, 19));
  EXPECT_EQ("0xb2", a.Text(56, 19));
  EXPECT_EQ(1, a.At<uint16_t>(56 + 19));
  EXPECT_EQ(7, +Port(a, 77).no);

  // 17 adapters: 16 read.
  std::string v = "17";
  // All 17 counts and all 17 port lines are present, so the text itself is well formed and only
  // the limit shortens the answer to 16 blocks.
  for (int i = 0; i < 17; ++i) v += "#1";
  for (int i = 0; i < 17; ++i) v += "@" + PortLine("0xa" + std::to_string(i), i);
  a = Pack(pack_all_ibport_status, v);
  EXPECT_EQ(0, a.status);
  EXPECT_EQ(16, a.At<uint16_t>(0));
  EXPECT_EQ(35u + 16 * (21 + 73), a.body.size());

  // The counts must agree with the text: each adapter needs a numeric count, and each counted port
  // needs a complete line. The last case claims 65535 ports with one line behind it.
  struct Case {
    const char *name;
    std::string value;
  } bad[] = {
      {"two lines for three ports", "2#1#2@" + PortLine("0xa1", 1) + "@" + PortLine("0xb2", 1)},
      {"no adapter", "0"},
      {"no count", "x#1@" + PortLine("0xa1", 1)},
      {"a count missing", "2#1@" + PortLine("0xa1", 1)},
      {"a count that is text", "2#1#x@" + PortLine("0xa1", 1)},
      {"a bad line", "1#2@" + PortLine("0xa1", 1) + "@" + PortLine("0xa1", 2, false)},
      {"counts beyond every line", "1#65535@" + PortLine("0xa1", 1)},
  };
  for (const Case &c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DA_ERR_INNER_ERROR, Pack(pack_all_ibport_status, c.value).status);
  }
}

namespace {
// The device list of the node-port query: name -> adapter GUID, LID text.
std::map<std::string, ib_dev_port> g_devs;
// Returns non-zero for an unknown name and leaves out as it was, following the contract of
// ib_dev_lookup.
int FakeLookup(const char *name, ib_dev_port *out) {
  auto it = g_devs.find(name);
  if (it == g_devs.end()) return 1;
  *out = it->second;
  return 0;
}
// The name must end in a digit, which becomes the port number. "ib2" on adapter 1 gets port_no 2
// and port_guid 1 * 100 + 3 = 103.
void Dev(const std::string &name, uint64_t card, const std::string &lid) {
  ib_dev_port d{};
  snprintf(d.name, sizeof d.name, "%s", name.c_str());
  snprintf(d.ca_name, sizeof d.ca_name, "mlx5_%llu", static_cast<unsigned long long>(card));
  d.node_guid = card;
  snprintf(d.lid, sizeof d.lid, "%s", lid.c_str());
  d.storage_net_type = 2;
  d.port_guid = card * 100 + name.size();
  d.port_no = static_cast<uint32_t>(name.back() - '0');
  g_devs[name] = d;
}
int PackNode(const char *value, norvane_agent_rsp_hdr *rsp) { return pack_node_ibport_info(value, FakeLookup, rsp); }
// The adapters of an answer with their port names.
std::vector<std::pair<uint64_t, std::vector<std::string>>> Cards(const IbAnswer &a) {
  std::vector<std::pair<uint64_t, std::vector<std::string>>> out;
  // Walks the answer as a receiver would: an 8-byte head with the adapter count first, then for
  // each adapter a 48-byte block followed by its ports of 36 bytes, each beginning with the port
  // name.
  size_t off = 8;
  for (uint32_t c = 0; c < a.At<uint32_t>(0); ++c) {
    auto card = a.At<ib_card_info_s>(off);
    off += 48;
    out.push_back({card.node_guid, {}});
    for (uint32_t p = 0; p < card.port_num; ++p, off += 36) out.back().second.push_back(a.Text(off, 16));
  }
  // The walk must end exactly at the end of the body, so a wrong port count or stray bytes fail
  // every test that uses this helper.
  EXPECT_EQ(off, a.body.size());
  return out;
}
}  // namespace

TEST(IbAnswers, NodePortInfo) {
  g_devs.clear();
  Dev("ib0", 1, "12");
  Dev("ib1", 2, "13");
  Dev("ib2", 1, "14");
  Dev("ib3", 3, "0");
  Dev("ib4", 3, "65535");
  IbAnswer a = Pack(PackNode, "netdev=ib0@netdev=ib1@netdev=ib2@netdev=ib3@netdev=ib4@netdev=gone");
  EXPECT_EQ(0, a.status);
  // Three of the six names survive. ib3 and ib4 have the unusable LIDs 0 and 65535 and "gone" is
  // not in the map, so adapter 3 does not appear at all.
  ASSERT_EQ(8u + 2 * 48 + 3 * 36, a.body.size());
  // The ports of one adapter stay under it even when the script lists them apart.
  using Cardlist = std::vector<std::pair<uint64_t, std::vector<std::string>>>;
  // ib2 was listed after ib1 but belongs to adapter 1, so it moves up behind ib0, while the
  // adapters keep the order in which they were first seen.
  EXPECT_EQ((Cardlist{{1, {"ib0", "ib2"}}, {2, {"ib1"}}}), Cards(a));
  EXPECT_EQ("mlx5_1", a.Text(8, 32));
  // The second port of the first adapter, which is ib2.
  auto port = a.At<ib_port_info_s>(8 + 48 + 36);
  EXPECT_EQ(14u, +port.port_lid);
  EXPECT_EQ(2u, +port.port_no);
  EXPECT_EQ(2u, +port.storage_net_type);
  EXPECT_EQ(103u, +port.port_guid);

  // At most 8 ports on at most 4 adapters: a fifth adapter's port and a ninth port are left out.
  g_devs.clear();
  std::string v;
  // p0 to p4 sit on adapters 1 to 5, and p5 to p9 all on adapter 1.
  for (int i = 0; i < 10; ++i) {
    std::string name = "p" + std::to_string(i);
    Dev(name, i < 5 ? i + 1 : 1, std::to_string(i + 1));
    v += (i ? "@netdev=" : "netdev=") + name;
  }
  a = Pack(PackNode, v);
  EXPECT_EQ(0, a.status);
  // p4 is dropped with the fifth adapter and does not use up one of the eight places, so p8 is
  // still the eighth port and p9 the first one too many.
  EXPECT_EQ((Cardlist{{1, {"p0", "p5", "p6", "p7", "p8"}}, {2, {"p1"}}, {3, {"p2"}}, {4, {"p3"}}}), Cards(a));

  // An unknown or unusable port is merely skipped, but an item without "netdev=" fails the whole
  // query, even after a usable port.
  struct Case {
    const char *name;
    std::string value;
    int status;
  } bad[] = {
      {"every LID 0 or 65535", "netdev=ib3@netdev=ib4", DA_ERR_IB_NIC_NOT_EXISTED},
      {"nothing listed", "", DA_ERR_IB_NIC_NOT_EXISTED},
      {"an item that does not scan", "netdev=ib0@port=ib1", DA_ERR_RUN_SHELL},
  };
  g_devs.clear();
  Dev("ib0", 1, "12");
  Dev("ib3", 3, "0");
  Dev("ib4", 3, "65535");
  for (const Case &c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.status, Pack(PackNode, c.value).status);
  }
}

// The handlers against the stand-in ib_stat_check.sh and network_command.sh. Each case lays a sandbox
// root and runs a dozen or more stand-in scripts: several seconds each on a loaded machine.
class IbQuery : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(box_.laid()); }
  // The hooks are global and outlive the fixture, so they are reset to keep one test's device list
  // out of the next.
  void TearDown() override { g_ib_query_hooks = {}; }
  using Handler = int (*)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *);
  // Checks only what the handler left in the response; its return value is ignored. The body is
  // taken by value because the request needs a pointer to writable bytes, and an empty one becomes
  // a null pointer with length 0.
  IbAnswer Run(Handler h, std::string body = "") {
    norvane_agent_req_hdr req{0, static_cast<uint32_t>(body.size()), 0,
                              body.empty() ? nullptr : reinterpret_cast<uint8_t *>(body.data())};
    norvane_agent_rsp_hdr rsp{};
    h(&req, &rsp);
    IbAnswer a = Take(rsp);
    if (a.status != 0) {
      EXPECT_TRUE(a.body.empty());
    }
    return a;
  }
  // Picks the calls of the two InfiniBand scripts out of the sandbox's record, in the order they
  // were made, so that calls of other scripts do not disturb the comparisons.
  std::vector<std::string> IbCalls() const {
    std::vector<std::string> out;
    std::string calls = box_.Calls();
    size_t start = 0;
    while (start < calls.size()) {
      size_t end = calls.find('\n', start);
      // The last line may lack its newline; without this the loop would compute a wrong next
      // start.
      if (end == std::string::npos) end = calls.size();
      std::string line = calls.substr(start, end - start);
      if (line.rfind("ib_stat_check.sh", 0) == 0 || line.rfind("network_command.sh", 0) == 0) out.push_back(line);
      start = end + 1;
    }
    return out;
  }
  oru_test::SandboxRoot box_;
};

TEST_F(IbQuery, SwitchPorts) {
  const std::string guid = "0x0002c90300a1b2c3";
  // 18 characters and a terminator make up the 19 bytes that the handler demands.
  std::string body = guid + std::string(1, '\0');
  box_.AddReply("ib_stat_check.sh qry_sw_num* result=0;value=sw_num=1" + Switch(guid, 12, 3, "leaf"));
  box_.AddReply("ib_stat_check.sh qry_sw_port_stat*1-5 result=0;value=" + RangeText(1, 5) + ";");
  box_.AddReply("ib_stat_check.sh qry_sw_port_stat*6-10 result=0;value=" + RangeText(6, 10) + ";");
  box_.AddReply("ib_stat_check.sh qry_sw_port_stat*11-12 result=0;value=" + RangeText(11, 12) + ";");

  // One byte too few and no body at all are both refused, and the check on IbCalls shows that no
  // script had been started by then.
  EXPECT_EQ(DA_ERR_PARA, Run(norvane_agent_ib_query_sw_port, body.substr(0, 18)).status);
  EXPECT_EQ(DA_ERR_PARA, Run(norvane_agent_ib_query_sw_port).status);
  EXPECT_TRUE(IbCalls().empty());

  IbAnswer a = Run(norvane_agent_ib_query_sw_port, body);
  EXPECT_EQ(0, a.status);
  // 21 bytes of head and 12 ports of 73 bytes.
  ASSERT_EQ(897u, a.body.size());
  EXPECT_EQ(guid, a.Text(0, 19));
  EXPECT_EQ(12, a.At<uint16_t>(19));
  // The ports come from three separate script runs, so consecutive numbers show that each range
  // was written to its own place.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(i + 1, +Port(a, 21 + 73 * i).no);
  EXPECT_EQ(112u, +Port(a, 21 + 73 * 11).SymbolErrorCounter);
  EXPECT_EQ((std::vector<std::string>{
                "ib_stat_check.sh [qry_sw_num] [" + guid + "]",
                "ib_stat_check.sh [qry_sw_port_stat] [" + guid + "] [1-5]",
                "ib_stat_check.sh [qry_sw_port_stat] [" + guid + "] [6-10]",
                "ib_stat_check.sh [qry_sw_port_stat] [" + guid + "] [11-12]",
            }),
            IbCalls());

  // A GUID holding a quote and a blank reaches the script as one argument.
  oru_test::WriteFile(box_.Path("/calls"), "");
  std::string odd = "0x1' ;id $(x)`y`";
  // Pads the text with zero bytes to the 19 the handler expects; the argument must end at the
  // first of them.
  odd.resize(19, '\0');
  // A switch with zero ports needs no range run, which leaves one recorded call and an answer of
  // the bare 21-byte head.
  box_.AddReply("ib_stat_check.sh qry_sw_num* result=0;value=sw_num=1" + Switch("0x1", 0, 3, "leaf"));
  a = Run(norvane_agent_ib_query_sw_port, odd);
  EXPECT_EQ(0, a.status);
  EXPECT_EQ(21u, a.body.size());
  EXPECT_EQ((std::vector<std::string>{"ib_stat_check.sh [qry_sw_num] [0x1' ;id $(x)`y`]"}), IbCalls());

  struct Case {
    const char *name;
    std::string reply;
  } bad[] = {
      {"two switches", "ib_stat_check.sh qry_sw_num* result=0;value=sw_num=2" + Switch(guid, 12, 3, "a") +
                           Switch(guid, 12, 3, "b")},
      {"no switch", "ib_stat_check.sh qry_sw_num* result=0;value=sw_num=0"},
      {"list script fails", "ib_stat_check.sh qry_sw_num* result=7;value=down"},
      {"a range fails", "ib_stat_check.sh qry_sw_port_stat*6-10 result=3;value=x;"},
      {"a range does not parse", "ib_stat_check.sh qry_sw_port_stat*11-12 result=0;value=" + RangeText(11, 11) + ";"},
  };
  for (const Case &c : bad) {
    SCOPED_TRACE(c.name);
    // Each case starts from replies that would succeed and then adds its own, which takes
    // precedence as the latest match. The general reply serves 6-10 with the text of ports 1 to 5,
    // which is enough because the reader looks at the number of ports, not at the range in the
    // head.
    oru_test::WriteFile(box_.Path("/replies"), "");
    box_.AddReply("ib_stat_check.sh qry_sw_num* result=0;value=sw_num=1" + Switch(guid, 12, 3, "leaf"));
    box_.AddReply("ib_stat_check.sh qry_sw_port_stat* result=0;value=" + RangeText(1, 5) + ";");
    box_.AddReply("ib_stat_check.sh qry_sw_port_stat*11-12 result=0;value=" + RangeText(11, 12) + ";");
    box_.AddReply(c.reply);
    // Whatever the script returned, 7 or 3, this handler answers DA_FAIL.
    EXPECT_EQ(DA_FAIL, Run(norvane_agent_ib_query_sw_port, body).status);
  }
}

TEST_F(IbQuery, SwitchesAndRates) {
  box_.AddReply("ib_stat_check.sh qry_sw_num result=0;value=sw_num=0");
  IbAnswer a = Run(norvane_agent_query_sw_info);
  EXPECT_EQ(0, a.status);
  // No switches is a success with just the two-byte count.
  EXPECT_EQ(std::string(2, '\0'), a.body);
  box_.AddReply("ib_stat_check.sh qry_sw_num result=0;value=sw_num=2" + Switch("0xa", 36, 1, "a; b") +
                Switch("0xb", 12, 2, "c"));
  a = Run(norvane_agent_query_sw_info);
  EXPECT_EQ(0, a.status);
  ASSERT_EQ(2u + 2 * 151, a.body.size());
  EXPECT_EQ("a; b", a.Text(2 + 19, 128)) << "the switch list's value runs to the end of the line";
  box_.AddReply("ib_stat_check.sh qry_sw_num result=0;value=sw_num=x");
  EXPECT_EQ(DA_FAIL, Run(norvane_agent_query_sw_info).status);
  box_.AddReply("ib_stat_check.sh qry_sw_num result=9;value=no fabric");
  // Here the script's own status reaches the requester, in contrast to the switch-port query.
  EXPECT_EQ(9, Run(norvane_agent_query_sw_info).status);

  box_.AddReply("ib_stat_check.sh query_retrans_rate result=0;value=sw_num=1@@@sw_guid=0xa@@@sw_name=s@@@sw_port_num=1"
                "@@@sw_port=4@@@port_rate=77");
  a = Run(norvane_agent_ib_query_sw_retrans_rate);
  EXPECT_EQ(0, a.status);
  ASSERT_EQ(2u + 148 + 18, a.body.size());
  // The rate lies behind the two-byte list count, the 148-byte switch block and the two-byte port
  // number.
  EXPECT_EQ(77u, a.At<uint64_t>(2 + 148 + 2));
  box_.AddReply("ib_stat_check.sh query_retrans_rate result=0;value=sw_num=1@@@sw_guid=0xa");
  EXPECT_EQ(DA_FAIL, Run(norvane_agent_ib_query_sw_retrans_rate).status);
  box_.AddReply("ib_stat_check.sh query_retrans_rate result=4;value=x");
  EXPECT_EQ(4, Run(norvane_agent_ib_query_sw_retrans_rate).status);
  // An empty GUID must vanish from the command line. If it were quoted, the script would be given
  // an additional empty argument and the call would be recorded differently.
  for (const std::string &call : IbCalls()) {
    EXPECT_TRUE(call == "ib_stat_check.sh [qry_sw_num]" || call == "ib_stat_check.sh [query_retrans_rate]") << call;
  }
}

TEST_F(IbQuery, FabricAndNodePorts) {
  box_.AddReply("ib_stat_check.sh query_ibnet_status result=0;value=-E- Bad link was found in DR@-I- fine;");
  box_.AddReply("ib_stat_check.sh ib_log_backup result=1;value=disk full;");
  IbAnswer a = Run(norvane_agent_query_ibnet_status);
  EXPECT_EQ(0, a.status) << "a failed log backup only logs";
  ASSERT_EQ(1u + 257, a.body.size());
  EXPECT_EQ(2, a.At<uint8_t>(1));
  // The backup runs after the query, once its answer has been read.
  EXPECT_EQ((std::vector<std::string>{"ib_stat_check.sh [query_ibnet_status]", "ib_stat_check.sh [ib_log_backup]"}),
            IbCalls());
  box_.AddReply("ib_stat_check.sh query_ibnet_status result=5;value=x;");
  EXPECT_EQ(5, Run(norvane_agent_query_ibnet_status).status);

  box_.AddReply("ib_stat_check.sh query_ibport_status result=0;value=" + PortLine("0xc", 1) + ";");
  a = Run(norvane_agent_query_ibport_status);
  EXPECT_EQ(0, a.status);
  EXPECT_EQ(21u + 73, a.body.size());
  // The script succeeds here but its line lacks the last counter, so the error comes from the
  // reader.
  box_.AddReply("ib_stat_check.sh query_ibport_status result=0;value=" + PortLine("0xc", 1, false) + ";");
  EXPECT_EQ(DA_ERR_INNER_ERROR, Run(norvane_agent_query_ibport_status).status);

  box_.AddReply("ib_stat_check.sh query_all_ibport_status result=0;value=1#1@" + PortLine("0xc", 1) + ";");
  a = Run(norvane_agent_query_all_ibport_status);
  EXPECT_EQ(0, a.status);
  EXPECT_EQ(35u + 21 + 73, a.body.size());
  box_.AddReply("ib_stat_check.sh query_all_ibport_status result=6;value=x;");
  EXPECT_EQ(6, Run(norvane_agent_query_all_ibport_status).status);

  // The node-port query asks the device list only when it is wired.
  EXPECT_EQ(DA_ERR_INNER_ERROR, Run(norvane_agent_query_node_ibport_info).status);
  // Static, so that the lambda below can use it without a capture; a lambda with a capture would
  // not convert to the plain function pointer of the hook.
  static int loads;
  loads = 0;
  g_devs.clear();
  Dev("ib0", 1, "12");
  // The comma expression counts the call and then returns -1, a failing refresh.
  g_ib_query_hooks = {[](int *) { return ++loads, -1; }, FakeLookup};
  box_.AddReply("network_command.sh get_storage_port_name result=0;value=netdev=ib0@netdev=eth9;");
  a = Run(norvane_agent_query_node_ibport_info);
  EXPECT_EQ(0, a.status) << "a failed refresh only logs";
  // One adapter with one port: eth9 is not in the map and is left out without failing the query.
  EXPECT_EQ(8u + 48 + 36, a.body.size());
  EXPECT_EQ(1, loads);
  box_.AddReply("network_command.sh get_storage_port_name result=2;value=x;");
  EXPECT_EQ(2, Run(norvane_agent_query_node_ibport_info).status);
}
