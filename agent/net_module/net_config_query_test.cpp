/*
 * Runs the 0xF85 handler and QueryAllNetInfo against scripts whose answers are set per test, and
 * compares the resulting record byte by byte with one laid out by hand. Fixture registers a small
 * valid answer for each query and FixtureGolden builds the bytes it must give; tests then change
 * one answer or the request body and expect a matching change, or a status without a body. Query
 * sends a body and keeps the response in the fixture, where Body reads it. The script root is
 * shared by the whole suite, so its call log and replies are emptied between tests.
 */
#include "net_module/net_config_query.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/oru_sys_val.h"
#include "net_module/net_errcode.h"
#include "net_module/net_type.h"
#include "utility/norvane_agent_err.h"

namespace {

// The inventory as bytes, laid out by hand from the record's offsets (not through the structures).
class Golden {
 public:
  Golden() : b_(101220, 0) {}
  // Copies no terminator; the zero fill of the buffer supplies it.
  void Text(size_t off, const std::string &t) { memcpy(&b_[off], t.data(), t.size()); }
  void U8(size_t off, uint8_t v) { b_[off] = v; }
  void U16(size_t off, uint16_t v) { memcpy(&b_[off], &v, 2); }  // the node's own (little-endian) order
  void U32(size_t off, uint32_t v) { memcpy(&b_[off], &v, 4); }
  // The record is packed: each array follows a one-byte count. Ports start at 1, and 32 of 460
  // bytes end at 14721, where the bond count sits. In the same way 32 bonds of 1701 bytes lead to
  // the VLAN count at 69154, 32 VLANs of 234 bytes to the IP count at 76643, and 64 addresses of
  // 384 bytes to the end at 101220.
  static size_t Port(int i) { return 1 + 460 * i; }
  static size_t Bond(int i) { return 14722 + 1701 * i; }
  static size_t Vlan(int i) { return 69155 + 234 * i; }
  static size_t Ip(int i) { return 76644 + 384 * i; }
  const std::vector<uint8_t> &bytes() const { return b_; }

 private:
  std::vector<uint8_t> b_;
};

constexpr const char *kBonds = "network_command.sh query_all_bond_mode_and_port_list";
constexpr const char *kInfo = "query_network_info.sh";

std::string PortEntry(const std::string &name, const std::string &mtu, const std::string &pcie) {
  // name, type, nic card, port card, status, cable, mac, host id, mtu, speed, max speed, pcie
  return name + "=ETH=nicA=portA=up=connected=aa:bb:cc:00:11:22=host1=" + mtu + "=10000Mb/s=25000Mb/s=" + pcie;
}

class NetConfigQuery : public testing::Test {
 protected:
  static void SetUpTestSuite() { root_ = std::make_unique<conf_test::Root>(conf_test::Lay::kConf); }
  static void TearDownTestSuite() { root_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(root_->laid());
    conf_test::WriteFile(root_->root() + "/calls", "");
    conf_test::WriteFile(root_->root() + "/replies", "");
    net_module_sys_network_init();
    // The priority is a process-wide value that tests overwrite, so TearDown puts it back.
    saved_priority_ = g_agent_sys_val.roce_rdma_priority;
  }
  void TearDown() override {
    net_module_sys_network_init();
    g_agent_sys_val.roce_rdma_priority = saved_priority_;
    // Stands in for the transport, which frees the record after sending; a null value is fine for
    // free.
    free(rsp_.value);
  }
  // Adds a line and removes none. Tests that call it after Fixture count on the newer line winning
  // over the older one for the same command.
  void Reply(const std::string &script_and_glob, int result, const std::string &value) {
    root_->AddReply(script_and_glob + " result=" + std::to_string(result) + ";value=" + value + ";");
  }
  // Answers every inventory query with a small valid value.
  void Fixture() {
    // The second bond has a blank where the slaves stand, which must give a slave count of 0.
    Reply(kBonds, 0, "bond0=1=up=connected=MASTEReth0,SLAVEeth1=1500=10000Mb/s@bond1=4=down=off= =9000=unknown");
    // The empty entry between the two '@' signs is not counted, but the eleven-field eth2 is: the
    // port count becomes 3 with the third slot all zeros.
    Reply(std::string(kInfo) + " query_all_physical_port_name_and_protocol_type", 0,
          PortEntry("eth0", "1500", "1") + "@@" + PortEntry("eth1", "9000", "0") +
              "@eth2=ETH=a=b=up=connected=mac=host=1500=1=2");  // eleven fields: zero slot, counted
    Reply(std::string(kInfo) + " query_all_vlan_port_info", 0, "bond0.100=bond0=up=connected=100=65536=3=10000Mb/s");
    // The trailing star lets this answer match with and without a segment list behind the query
    // word.
    Reply(std::string(kInfo) + " query_all_ip_info*", 0,
          "10.0.0.5=24=10.0.0.1=eth0=storage_frontend@fd00::5=64=fd00::1=bond0.100=storage_backend");
  }
  Golden FixtureGolden() {
    Golden g;
    g.U8(0, 3);
    // Two slots only; the third counted one stays zero.
    for (int i = 0; i < 2; ++i) {
      size_t p = Golden::Port(i);
      g.Text(p + 0, "ETH");
      g.Text(p + 32, i == 0 ? "eth0" : "eth1");
      g.Text(p + 96, "nicA");
      g.Text(p + 128, "portA");
      g.Text(p + 160, "up");
      g.Text(p + 176, "connected");
      g.Text(p + 192, "aa:bb:cc:00:11:22");
      g.Text(p + 320, "host1");
      g.U32(p + 384, i == 0 ? 1500 : 9000);
      // The pcie value is the last field of the text but lies before both speeds in the record.
      g.U32(p + 388, i == 0 ? 1 : 0);
      g.Text(p + 392, "10000Mb/s");
      g.Text(p + 424, "25000Mb/s");
    }
    g.U8(14721, 2);
    size_t b = Golden::Bond(0);
    g.Text(b, "bond0");
    g.Text(b + 64, "1");
    // Slave count, followed by 96-byte slave slots with the role 64 bytes into each. Sixteen slots
    // fill 97 to 1633, where the link status begins.
    g.U8(b + 96, 2);
    g.Text(b + 97, "eth0");
    g.Text(b + 97 + 64, "MASTER");
    g.Text(b + 97 + 96, "eth1");
    g.Text(b + 97 + 96 + 64, "SLAVE");
    g.Text(b + 1633, "up");
    g.Text(b + 1649, "connected");
    g.U32(b + 1665, 1500);
    g.Text(b + 1669, "10000Mb/s");
    b = Golden::Bond(1);
    g.Text(b, "bond1");
    g.Text(b + 64, "4");
    g.Text(b + 1633, "down");
    g.Text(b + 1649, "off");
    g.U32(b + 1665, 9000);
    g.Text(b + 1669, "unknown");
    g.U8(69154, 1);
    size_t v = Golden::Vlan(0);
    g.Text(v, "bond0.100");
    g.U16(v + 64, 100);
    g.Text(v + 98, "bond0");
    g.Text(v + 162, "up");
    g.Text(v + 178, "connected");
    g.U32(v + 194, 0);  // 65536 kept to 16 bits
    g.U32(v + 198, 3);
    g.Text(v + 202, "10000Mb/s");
    g.U8(76643, 2);
    size_t ip = Golden::Ip(0);
    g.Text(ip, "10.0.0.5");
    g.Text(ip + 64, "24");
    g.Text(ip + 128, "10.0.0.1");
    // The script names the port before the usage; the record holds the usage at 192 and the port
    // at 320.
    g.Text(ip + 192, "storage_frontend");
    g.Text(ip + 320, "eth0");
    ip = Golden::Ip(1);
    g.Text(ip, "fd00::5");
    g.Text(ip + 64, "64");
    g.Text(ip + 128, "fd00::1");
    g.Text(ip + 192, "storage_backend");
    g.Text(ip + 320, "bond0.100");
    return g;
  }
  int Query(const std::string &body) {
    // Kept in a member because req_.value points into it after this call.
    body_ = body;
    req_ = {};
    req_.type = 0xF85;
    req_.length = static_cast<uint32_t>(body_.size());
    // An empty body is sent as a null pointer, so it takes the handler's refusal for missing
    // input.
    req_.value = body_.empty() ? nullptr : reinterpret_cast<uint8_t *>(body_.data());
    // Frees the record of the previous query before the reset below loses its pointer, so that a
    // test may query repeatedly.
    free(rsp_.value);
    rsp_ = {};
    processNetworkConfigQueryMsg(&req_, &rsp_);
    return rsp_.status;
  }
  std::vector<uint8_t> Body() const { return std::vector<uint8_t>(rsp_.value, rsp_.value + rsp_.length); }
  // Builds a zero name length, the count, then 128 bytes per pair with the end address at 64. Two
  // pairs and the trailer make 2 + 256 + 1 = 259 bytes. Each text must fit its 64-byte field.
  static std::string Segments(const std::vector<std::pair<std::string, std::string>> &segs, bool trailer = true) {
    std::string body(1, '\0');  // no network type name
    body += static_cast<char>(segs.size());
    for (const auto &[b, e] : segs) {
      std::string f(128, '\0');
      memcpy(&f[0], b.data(), b.size());
      memcpy(&f[64], e.data(), e.size());
      body += f;
    }
    if (trailer) body += '\0';
    return body;
  }

  static std::unique_ptr<conf_test::Root> root_;
  int saved_priority_ = 0;
  std::string body_;
  norvane_agent_req_hdr req_{};
  norvane_agent_rsp_hdr rsp_{};
};
std::unique_ptr<conf_test::Root> NetConfigQuery::root_;

TEST_F(NetConfigQuery, AnswersTheInventoryByteForByte) {
  Fixture();
  g_node_network_info.is_roce_net = 1;
  g_agent_sys_val.roce_rdma_priority = 3;
  // The blanks around eth1 must not stop the match, and eth9, which is not in the inventory, must
  // change nothing.
  Reply("network_command.sh net_op?get_storage_phy_port?0", 0, " eth1 =1@eth9=2");
  ASSERT_EQ(Query(Segments({{"10.0.0.1", "10.0.0.9"}, {"10.0.1.5", "10.0.1.5"}})), 0);
  Golden g = FixtureGolden();
  // The priority is the last four bytes of the 460-byte port entry, here at 461 + 456 = 917.
  g.U32(Golden::Port(1) + 456, 3);  // the named back-end RoCE port
  // Asserted before the comparison, since Body copies as many bytes as the length says.
  ASSERT_EQ(rsp_.length, 101220u);
  EXPECT_EQ(Body(), g.bytes());
  // The segment list is the IP query's last argument, one argument.
  EXPECT_NE(root_->Calls().find("query_network_info.sh [query_all_ip_info] [10.0.0.1-10.0.0.9,10.0.1.5-10.0.1.5]\n"),
            std::string::npos)
      << root_->Calls();
}

TEST_F(NetConfigQuery, RocePriorityOnlyWithRoceAndNamedPorts) {
  struct Case {
    const char *name;
    nrv_bool roce;
    const char *ports;
  };
  // In the last case eth0=1 is well formed, yet eth0 gets no priority either: one bad entry voids
  // the whole list.
  const Case cases[] = {{"no RoCE", 0, "eth0=1"}, {"null list", 1, "null"}, {"malformed entry", 1, "eth0=1@=2"}};
  g_agent_sys_val.roce_rdma_priority = 5;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    conf_test::WriteFile(root_->root() + "/replies", "");
    Fixture();
    g_node_network_info.is_roce_net = c.roce;
    Reply("network_command.sh net_op?get_storage_phy_port?0", 0, c.ports);
    // A single zero byte is the shortest body accepted: an empty name and nothing after it.
    ASSERT_EQ(Query(std::string(1, '\0')), 0);
    EXPECT_EQ(Body(), FixtureGolden().bytes());
  }
}

TEST_F(NetConfigQuery, BodiesWithoutSegmentsAskForEveryAddress) {
  struct Case {
    const char *name;
    std::string body;
  };
  // The second body does name a segment but ends at byte 130; without at least one byte after the
  // segments the list is ignored and every address is asked for. The literals with zero bytes need
  // their explicit lengths, or the string would end at the first zero.
  const Case cases[] = {
      {"one byte", std::string(1, '\0')},
      {"ends right after the segments", Segments({{"10.0.0.1", "10.0.0.9"}}, false)},
      {"count zero", std::string("\0\0\0", 3)},
      {"name only", std::string("\3abc", 4)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    conf_test::WriteFile(root_->root() + "/calls", "");
    conf_test::WriteFile(root_->root() + "/replies", "");
    Fixture();
    ASSERT_EQ(Query(c.body), 0);
    EXPECT_NE(root_->Calls().find("query_network_info.sh [query_all_ip_info]\n"), std::string::npos) << root_->Calls();
  }
}

TEST_F(NetConfigQuery, RefusedRequestsRunNoIpQuery) {
  struct Case {
    const char *name;
    std::string body;
  };
  // Two pairs of 63-character texts give 127 + 1 + 127 = 255 characters, which with the terminator
  // just fill the 256 bytes. The third pair adds ",5-6" and no longer fits.
  const Case cases[] = {
      {"semicolon", Segments({{"10.0.0.1;reboot", "10.0.0.9"}})},
      {"ampersand", Segments({{"10.0.0.1", "10.0.0.9&"}})},
      {"line feed", Segments({{"10.0.0.1\nx", "10.0.0.9"}})},
      {"list over 256 bytes", Segments({{std::string(63, '1'), std::string(63, '2')},
                                        {std::string(63, '3'), std::string(63, '4')},
                                        {"5", "6"}})},
      {"no body", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    conf_test::WriteFile(root_->root() + "/calls", "");
    Fixture();
    EXPECT_EQ(Query(c.body), DA_ERR_PARA);
    EXPECT_EQ(rsp_.length, 0u);
    // The log must be wholly empty: not even the bond query, the first step, may have run.
    EXPECT_EQ(root_->Calls(), "");
  }
}

TEST_F(NetConfigQuery, HostileTextsReachTheScriptAsOneArgument) {
  // These characters are accepted by the command check, so the quoting has to carry them.
  // Unquoted, the blank would split the argument, the star could expand to file names and a quote
  // would open a quoted string.
  for (const char *hostile : {"10.0.0.1 10.0.0.2", "10.0.0.1'x", "10.0.0.*", "a\"b"}) {
    SCOPED_TRACE(hostile);
    conf_test::WriteFile(root_->root() + "/calls", "");
    Fixture();
    ASSERT_EQ(Query(Segments({{hostile, "e"}})), 0);
    EXPECT_NE(root_->Calls().find("[query_all_ip_info] [" + std::string(hostile) + "-e]\n"), std::string::npos)
        << root_->Calls();
  }
}

TEST_F(NetConfigQuery, StepStatuses) {
  struct Case {
    const char *name;
    const char *glob;
    int result;
    int status;
  };
  // 112 has a mapping and 77 has none, so it comes back unchanged. The other steps return 3 from
  // their scripts, which must not show in the answer.
  const Case cases[] = {
      {"bonds 112", kBonds, 112, DA_ERR_NETWORK_CREATE_BOND_FAIL},
      {"bonds unmapped", kBonds, 77, 77},
      {"ports", "query_network_info.sh query_all_physical*", 3, DA_ERR_PARA},
      {"vlans", "query_network_info.sh query_all_vlan*", 3, DA_ERR_PARA},
      {"ips", "query_network_info.sh query_all_ip_info*", 3, DA_ERR_PARA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the failing reply of the previous case, which would otherwise end this one too early.
    conf_test::WriteFile(root_->root() + "/replies", "");
    Fixture();
    Reply(c.glob, c.result, "x");
    EXPECT_EQ(Query(std::string(1, '\0')), c.status);
    EXPECT_EQ(rsp_.length, 0u);
    EXPECT_EQ(rsp_.value, nullptr);
  }
}

TEST_F(NetConfigQuery, NoBondsIsACompleteInventory) {
  Fixture();
  Reply(kBonds, 101, "none");
  ASSERT_EQ(Query(std::string(1, '\0')), 0);
  Golden g = FixtureGolden();
  std::vector<uint8_t> want = g.bytes();
  // Blanks the bond count and all 32 bond slots. The end is exclusive, so the VLAN count at 69154
  // keeps its value.
  std::fill(want.begin() + 14721, want.begin() + 69154, 0);
  EXPECT_EQ(Body(), want);
}

TEST_F(NetConfigQuery, BondScriptThatCannotRunAnswersTheRunnerStatus) {
  std::string link = root_->Path("/opt/kelvane/agent/script/network_command.sh");
  std::string saved = link + ".saved";
  ASSERT_EQ(rename(link.c_str(), saved.c_str()), 0);
  // The replacement kills itself, so there is neither an answer nor an exit code of its own, and
  // the status has to come from the runner.
  conf_test::WriteFile(link, "#!/bin/bash\nkill -KILL $$\n", 0755);
  Fixture();
  // EXPECT and not ASSERT: a failure must still reach the rename below, or later tests in the
  // shared root would find the killed script. The rename replaces the temporary file.
  EXPECT_EQ(Query(std::string(1, '\0')), DA_ERR_RUN_SHELL);
  ASSERT_EQ(rename(saved.c_str(), link.c_str()), 0);
}

TEST_F(NetConfigQuery, QueryAllNetInfoFillsTheCallersRecord) {
  Fixture();
  auto info = std::make_unique<SERVER_NETWORK_INFO>();
  // QueryAllNetInfo does not clear the record, so the caller must zero it for the bytes to match.
  memset(info.get(), 0, sizeof(*info));
  EXPECT_EQ(QueryAllNetInfo(info.get()), 0);
  std::vector<uint8_t> got(reinterpret_cast<uint8_t *>(info.get()), reinterpret_cast<uint8_t *>(info.get()) + 101220);
  EXPECT_EQ(got, FixtureGolden().bytes());
  EXPECT_EQ(QueryAllNetInfo(nullptr), 1);
  Reply("query_network_info.sh query_all_vlan*", 9, "x");
  // The script's 9 is not passed on.
  EXPECT_EQ(QueryAllNetInfo(info.get()), DA_ERR_PARA);
}

TEST(NetErrcode, FirstMatchOrUnchanged) {
  // 118 and 131 share one status, and 128 comes back unchanged although 129 right after it is
  // mapped. Zero and negative codes pass through as well.
  const std::pair<int, int> cases[] = {
      {100, DA_ERR_IP_NOT_AVAILABLE}, {109, DA_ERR_PARA}, {118, 33759747}, {131, 33759747}, {123, 33759754},
      {124, 33759753}, {128, 128}, {129, 590001}, {134, 33626113}, {500005, 500005}, {0, 0}, {-1, -1}};
  for (const auto &[code, status] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(get_agent_errcode_by_shell_errcode(code), status);
  }
}

}  // namespace
