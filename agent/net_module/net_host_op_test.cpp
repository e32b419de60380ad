/*
 * Drives oru_net_op with hand-built request bodies and checks the script command line it runs, the
 * status it answers and the bytes of its reply. Free helpers build the bodies field by field; the
 * fixture holds one sandbox root for the whole suite, with a log of script calls and a list of
 * prepared script replies in it. A test queues replies, calls Run, then looks at the returned
 * status, result_, rsp_ and Calls(). Because the root outlives each test, SetUp empties both
 * lists, and the loops over cases empty them again before each case.
 */
#include "net_module/net_host_op.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "net_module/agent_bond.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_test_support.h"

namespace {

// Most significant byte first, whatever the host's order: Be32(10000) gives the bytes 00 00 27 10.
std::string Be32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
  return s;
}
// Copies the integer in the host's own byte order, which the congestion body uses for its version
// and record size; the counts in the port and bond bodies go through Be32 instead.
std::string Host32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }
std::string Field(const std::string &text, size_t width) {
  // Zero-fills the rest of the field and cuts longer text at width. Text of exactly width
  // characters leaves no terminator. The width alone sets the size, so Field("bond0", 255) makes a
  // name field one byte short.
  std::string f(width, '\0');
  memcpy(&f[0], text.data(), std::min(text.size(), width));
  return f;
}

std::string SetNetInfo(const std::string &port, const std::string &mac, const std::string &pci) {
  // A head of 32 + 4 + 4 = 40 bytes, ending in the port count 1, then one port record of 32 + 4 +
  // 128 + 32 = 196 bytes: 236 in all.
  return Be32(7) + Field("ETH", 32) + Be32(1) + Field(port, 32) + Be32(10000) + Field(mac, 128) + Field(pci, 32);
}
std::string Bond(const std::string &name, uint32_t strategy, const std::vector<std::string> &ports) {
  // 256 + 1024 + 4 + 4 = 1288 bytes come before the port names, which take 32 bytes each. The
  // count is taken from the list, so it agrees with the names that follow.
  std::string b = Field(name, 256) + Field("desc", 1024) + Be32(strategy) + Be32(static_cast<uint32_t>(ports.size()));
  for (const std::string &p : ports) b += Field(p, 32);
  return b;
}
// Narrow address layout (structure version 0).
std::string Vlan(const std::string &name, const std::string &bond, uint32_t vlan_id, const std::string &ip,
                 const std::string &mask, const std::string &gw) {
  // Adds up to 256 + 1024 + 256 + 4 + 16 + 32 + 16 + 4 = 1608 bytes, one more than the short 0x105
  // body in RefusedBodies.
  return Field(name, 256) + Field("d", 1024) + Field(bond, 256) + Be32(vlan_id) + Field(ip, 16) + Field(mask, 32) +
         Field(gw, 16) + Be32(0);
}
std::string Roce(uint32_t version, const std::vector<std::pair<std::string, std::string>> &kv) {
  std::string recs;
  for (const auto &[k, v] : kv) {
    // The length counts the closing zero byte, so the value "5" is stored with length 2 and its
    // record takes 48 + 2 + 2 = 52 bytes.
    uint16_t len = static_cast<uint16_t>(v.size() + 1);
    recs += Field(k, 48) + std::string(reinterpret_cast<const char *>(&len), 2) + v + std::string(1, '\0');
  }
  // The head is 16 bytes: eight zero bytes, the version, and the size of the records in bytes
  // rather than their number.
  return std::string(8, '\0') + Host32(version) + Host32(static_cast<uint32_t>(recs.size())) + recs;
}
std::string NameAndVlan(const std::string &name, int32_t vlan) {
  // 260 bytes; the VLAN number is signed and in host order, so -1 reaches the script as the text
  // -1.
  return Field(name, 256) + std::string(reinterpret_cast<const char *>(&vlan), 4);
}

class NetHostOp : public testing::Test {
 protected:
  // With the sandbox's stand-in network ports (60-devmon.sh), which a bond command may name.
  static void SetUpTestSuite() {
    const std::vector<std::string> ports = {"60-devmon.sh"};
    // Laid out once for the suite, so a file that one test leaves under the root is still there
    // for the next.
    root_ = std::make_unique<conf_test::Root>(conf_test::Lay::kConf, ports);
  }
  static void TearDownTestSuite() { root_.reset(); }
  void SetUp() override {
    // A fatal failure here keeps the test body from running without its sandbox.
    ASSERT_TRUE(root_->laid());
    Clear();
  }
  // The fixture owns the reply buffer: Run frees the one from the call before, and the last one is
  // freed here.
  void TearDown() override { free(rsp_.value); }
  static void Clear() {
    conf_test::WriteFile(root_->root() + "/calls", "");
    conf_test::WriteFile(root_->root() + "/replies", "");
  }
  static void Reply(const std::string &glob, int result, const std::string &value = "ok") {
    // Reply("net_op?query_nic_speed", 0, "25000") adds the line "network_command.sh
    // net_op?query_nic_speed result=0;value=25000;".
    root_->AddReply("network_command.sh " + glob + " result=" + std::to_string(result) + ";value=" + value + ";");
  }
  int Run(uint32_t type, const std::string &body, uint8_t version = 0) {
    // The request takes a plain writable pointer into the body, so the bytes are copied to a
    // member that lives through the call.
    body_ = body;
    norvane_agent_req_hdr req{};
    req.type = static_cast<int32_t>(type);
    req.length = static_cast<uint32_t>(body_.size());
    req.version = version;
    req.value = body_.empty() ? nullptr : reinterpret_cast<uint8_t *>(body_.data());
    // Must come before rsp_ is zeroed, or the earlier buffer's pointer would be lost. On the first
    // call the pointer is null, which free accepts.
    free(rsp_.value);
    rsp_ = {};
    // Two outcomes are kept apart: the function's own return value goes to result_, while the
    // status in the reply header is what Run returns.
    result_ = oru_net_op(&req, &rsp_);
    return rsp_.status;
  }
  static std::string Calls() { return root_->Calls(); }

  static std::unique_ptr<conf_test::Root> root_;
  std::string body_;
  norvane_agent_rsp_hdr rsp_{};
  int result_ = -1;
};
std::unique_ptr<conf_test::Root> NetHostOp::root_;

TEST_F(NetHostOp, EachCommandRunsItsScriptWithOneArgumentPerField) {
  struct Case {
    const char *name;
    uint32_t type;
    std::string body;
    const char *call;
  };
  // Blanks inside a field stay within one argument, as in [eth 0]. The 0x4B body is the exception:
  // it is one text split at blanks, where two blanks part arguments like one and quotes stay as
  // characters. For 0x105, VLAN number 0xFFFFFFFF gives the call without VLAN arguments, while 9
  // adds [9] and the VLAN's name.
  const Case cases[] = {
      {"port record", 0x45, SetNetInfo("eth 0", "aa:bb", "0000:3b:00.0"),
       "network_command.sh [net_info_record] [eth 0] [aa:bb] [7] [ETH] [10000] [0000:3b:00.0]\n"},
      {"delete bond", 0x48, Field("bond 0", 256), "network_command.sh [net_op] [net_dev_del] [bond] [bond 0]\n"},
      {"op result", 0x4A, Field("bond", 32) + Field("bond0*", 256),
       "network_command.sh [net_op] [net_op_query] [bond] [bond0*]\n"},
      {"modify vlan ip", 0x4B, "vlan100  10.0.0.5 '24'",
       "network_command.sh [net_op] [modify_vlan_ip] [vlan100] [10.0.0.5] ['24']\n"},
      {"bond", 0x104, Bond("bond0", 1, {"eth0", "eth 1"}),
       "network_command.sh [net_op] [net_bond_set] [bond0] [1] [eth0] [eth 1]\n"},
      {"set ip on a bond", 0x105, Vlan("v", "bond0", 0xFFFFFFFFu, "10.0.0.5", "255.255.255.0", "10.0.0.1"),
       "network_command.sh [net_op] [set_net_dev_ip] [bond0] [10.0.0.5] [255.255.255.0] [10.0.0.1]\n"},
      {"set ip on a vlan", 0x105, Vlan("bond0.9", "bond0", 9, "10.0.0.5", "255.255.255.0", "10.0.0.1"),
       "network_command.sh [net_op] [set_net_dev_ip] [bond0] [10.0.0.5] [255.255.255.0] [10.0.0.1] [9] [bond0.9]\n"},
      {"nic speed", 0x114, "", "network_command.sh [net_op] [query_nic_speed]\n"},
      {"delete server ip", 0x115, NameAndVlan("bond0 x", -1),
       "network_command.sh [net_op] [del_server_ip] [bond0 x] [-1]\n"},
      {"roce congestion", 0xF57, Roce(3, {{"rp_ai_rate", "5"}, {"np_min time", "0 1"}}),
       "network_command.sh [net_op] [set_net_roce_cc] [3] [rp_ai_rate=5] [np_min time=0 1]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    EXPECT_EQ(Run(c.type, c.body), 0);
    EXPECT_EQ(result_, 0);
    // The whole log is compared, so an extra script run, a missing argument or a changed order
    // fails the case.
    EXPECT_EQ(Calls(), c.call);
  }
}

TEST_F(NetHostOp, HostileTextsAreRefusedAndRunNothing) {
  struct Case {
    const char *name;
    uint32_t type;
    std::string body;
  };
  // Each body has the right size and differs from an accepted one by a shell character or a line
  // feed in one text. The name "v>x" is refused although the call for an untagged bond would not
  // pass it on.
  const Case cases[] = {
      {"port ;", 0x45, SetNetInfo("eth0;reboot", "aa", "p")},
      {"mac &", 0x45, SetNetInfo("eth0", "aa&", "p")},
      {"pci line feed", 0x45, SetNetInfo("eth0", "aa", "p\nx")},
      {"bond name ;", 0x48, Field("bond0;rm", 256)},
      {"query name $", 0x4A, Field("bond", 32) + Field("$(id)", 256)},
      {"vlan body ;", 0x4B, "vlan100;reboot"},
      {"vlan body line feed", 0x4B, "vlan100\nreboot"},
      {"bond port |", 0x104, Bond("bond0", 1, {"eth0|x"})},
      {"gateway `", 0x105, Vlan("v", "bond0", 0xFFFFFFFFu, "10.0.0.5", "255.255.255.0", "`id`")},
      {"unused vlan name >", 0x105, Vlan("v>x", "bond0", 0xFFFFFFFFu, "10.0.0.5", "255.255.255.0", "10.0.0.1")},
      {"server ip name !", 0x115, NameAndVlan("bond0!", 1)},
      {"roce key ;", 0xF57, Roce(3, {{"a;b", "5"}})},
      {"roce value &", 0xF57, Roce(3, {{"a", "5&"}})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    EXPECT_EQ(Run(c.type, c.body), DA_ERR_PARA);
    // The status alone would not show when the refusal came; the empty log shows that no script
    // had been started.
    EXPECT_EQ(Calls(), "");
  }
}

TEST_F(NetHostOp, RefusedBodies) {
  struct Case {
    const char *name;
    uint32_t type;
    std::string body;
    int status;
  };
  // Several sizes sit one byte under the need: 287 for 32 + 256, 1607 for 1608, 259 for 260 and 15
  // for the 16-byte head. Nine port names of 31 characters make 279, over 255 even before
  // separators. In the last case the 50 zero bytes are an empty key and a value length of 0, which
  // has no room even for the closing zero.
  const Case cases[] = {
      {"0x45 without body", 0x45, "", DA_ERR_PARA},
      {"0x45 short", 0x45, SetNetInfo("eth0", "a", "p").substr(0, 100), DA_ERR_ANALYZE_REQ_HDR},
      {"0x48 of 255 bytes", 0x48, Field("bond0", 255), DA_ERR_PARA},
      {"0x48 of 512 bytes", 0x48, Field("bond0", 512), DA_ERR_PARA},
      {"0x4A short", 0x4A, Field("bond", 287), DA_ERR_ANALYZE_REQ_HDR},
      {"0x4B over 1024", 0x4B, std::string(1025, 'a'), DA_ERR_PARA},
      {"0x104 no ports", 0x104, Bond("bond0", 1, {}), DA_ERR_ANALYZE_REQ_HDR},
      {"0x104 port list over 255", 0x104,
       Bond("bond0", 1, std::vector<std::string>(9, std::string(31, 'p'))), DA_ERR_PARA},
      {"0x105 short", 0x105, std::string(1607, 'a'), DA_ERR_ANALYZE_REQ_HDR},
      {"0x115 short", 0x115, Field("bond0", 259), DA_ERR_PARA},
      {"0xF57 short", 0xF57, std::string(15, '\0'), DA_ERR_ANALYZE_REQ_HDR},
      {"0xF57 zero value length", 0xF57, std::string(8, '\0') + Host32(0) + Host32(50) + std::string(50, '\0'),
       DA_ERR_ANALYZE_REQ_HDR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    EXPECT_EQ(Run(c.type, c.body), c.status);
    // A refused request must also leave the reply without a body.
    EXPECT_EQ(rsp_.length, 0u);
    EXPECT_EQ(Calls(), "");
  }
}

TEST_F(NetHostOp, ScriptStatusesMapped) {
  struct Case {
    int result;
    int status;
  };
  // Results 41 and 1 share the general DA_ERR_NET_OP; the others here have a status of their own.
  const Case cases[] = {{36, DA_ERR_NET_DEVICE_NOT_EXIST}, {57, DA_ERR_ROCE_MISMATCH_TYPE_NETWORK_INTERFACE},
                        {64, DA_ERR_VLAN_EXIST_ON_INTERFACE}, {65, DA_ERR_NETWORK_NO_HAVE_BOND},
                        {104, DA_ERR_NETWORK_PORT_EXIST_IP}, {41, DA_ERR_NET_OP}, {1, DA_ERR_NET_OP}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.result);
    // The mapping is checked twice, by itself and through the delete command, so a command that
    // bypassed it would show.
    EXPECT_EQ(get_agent_error_code(c.result), c.status);
    Clear();
    Reply("net_op?net_dev_del*", c.result);
    EXPECT_EQ(Run(0x48, Field("bond0", 256)), c.status);
  }
  // The port records stop at the first failing port; the ones before stay recorded.
  Clear();
  Reply("net_info_record?eth1*", 36);
  // The same 40-byte head with a port count of 3, which must match the three records the loop
  // appends.
  std::string two = Be32(7) + Field("ETH", 32) + Be32(3);
  for (const char *p : {"eth0", "eth1", "eth2"}) two += Field(p, 32) + Be32(1) + Field("m", 128) + Field("p", 32);
  // The answer carries the status for eth1's result 36, and eth2 is missing from the log because
  // the walk ended before it.
  EXPECT_EQ(Run(0x45, two), DA_ERR_NET_DEVICE_NOT_EXIST);
  EXPECT_NE(Calls().find("[eth0]"), std::string::npos);
  EXPECT_NE(Calls().find("[eth1]"), std::string::npos);
  EXPECT_EQ(Calls().find("[eth2]"), std::string::npos);
}

TEST_F(NetHostOp, RoceCongestionStatuses) {
  // Results 2 and 3 have their own meaning for this command, so they are tested apart from the
  // general table above.
  const std::pair<int, int> cases[] = {
      {2, DA_ERR_NIC_DEVICE_NOT_SUPPORTED}, {3, DA_ERR_CONFIG_ROCE_CONGESTION_FAIL}, {0, 0}};
  for (const auto &[result, status] : cases) {
    SCOPED_TRACE(result);
    Clear();
    Reply("net_op?set_net_roce_cc*", result);
    EXPECT_EQ(Run(0xF57, Roce(1, {{"k", "v"}})), status);
  }
}

// The script takes the records on its command line, which every account reads: a secret-named record
// is refused, nothing runs, and no log line shows its value.
TEST_F(NetHostOp, RoceSecretRecordIsRefusedAndInNoLog) {
  nrv_test::RunLog log(root_->root());
  ASSERT_TRUE(log.ok());
  // The script is set to succeed, so the error below can't come from a failing script.
  Reply("net_op?set_net_roce_cc*", 0);
  EXPECT_EQ(Run(0xF57, Roce(1, {{"rp_ai_rate", "5"}, {"auth_token", "Hunter2-roce"}})), DA_ERR_PARA);
  EXPECT_EQ(Calls(), "");
  const std::string text = log.Text();
  // The log keeps the key and masks the value, while the ordinary record beside it stays readable.
  EXPECT_NE(text.find("key_value list:rp_ai_rate=5 auth_token=*****"), std::string::npos) << text;
  EXPECT_NE(text.find("roce congestion parameter named as a secret refused"), std::string::npos) << text;
  // Looking for just the front of the value catches a shortened copy too.
  EXPECT_EQ(text.find("Hunter2"), std::string::npos) << text;
}

TEST_F(NetHostOp, QueryNetIpReplyLayout) {
  Reply("net_ip_query", 0, "10.0.0.5@10.0.0.6@");
  ASSERT_EQ(Run(0x49, "", 0), 0);  // narrow layout
  // Two bytes of address count, low byte first, plus 2 * 16 bytes. The length is asserted before
  // the body is read, so a short reply ends the test instead of being read past its end.
  ASSERT_EQ(rsp_.length, 34u);
  std::string body(reinterpret_cast<char *>(rsp_.value), rsp_.length);
  EXPECT_EQ(body, std::string("\2\0", 2) + Field("10.0.0.5", 16) + Field("10.0.0.6", 16));

  Clear();
  // The third address has 27 characters, too many for 16. The reply still counts four addresses,
  // and the fourth stays zero although it would fit.
  Reply("net_ip_query", 0, "fd00::1@" + std::string(16, '9') + "@fd00:1111:2222:3333:4444::1@fd00::3@");
  ASSERT_EQ(Run(0x49, "", 0), 0);
  ASSERT_EQ(rsp_.length, 2u + 4 * 16);
  body.assign(reinterpret_cast<char *>(rsp_.value), rsp_.length);
  // A 16-character text fills its field; a longer one stops the copy: it and the rest stay zero.
  EXPECT_EQ(body, std::string("\4\0", 2) + Field("fd00::1", 16) + std::string(16, '9') + std::string(32, '\0'));

  Clear();
  Reply("net_ip_query", 0, "fd00:1111:2222:3333:4444::1@");
  // Structure version 42 selects 64-byte address fields, so one address makes 2 + 64 = 66 bytes
  // and the long text from above now fits.
  ASSERT_EQ(Run(0x49, "", 42), 0);  // wide layout
  ASSERT_EQ(rsp_.length, 66u);
  EXPECT_STREQ(reinterpret_cast<char *>(rsp_.value) + 2, "fd00:1111:2222:3333:4444::1");
}

TEST_F(NetHostOp, ModifyVlanIpAnswersTheScriptsOwnStatusAndValue) {
  Reply("net_op?modify_vlan_ip*", 7, "busy");
  // The script's 7 comes back as the status unchanged; the delete command, by contrast, translates
  // its results through get_agent_error_code's table.
  EXPECT_EQ(Run(0x4B, "vlan1 10.0.0.1"), 7);
  // The value comes in a fixed 1024-byte body, however short the text is.
  ASSERT_EQ(rsp_.length, 1024u);
  EXPECT_STREQ(reinterpret_cast<char *>(rsp_.value), "busy");
}

TEST_F(NetHostOp, NicSpeedAndUnknownCode) {
  Reply("net_op?query_nic_speed", 0, "25000");
  ASSERT_EQ(Run(0x114, ""), 0);
  ASSERT_EQ(rsp_.length, 4u);
  int32_t speed;
  // The speed is a four-byte integer in host order; memcpy reads it without assuming that the byte
  // buffer is aligned.
  memcpy(&speed, rsp_.value, 4);
  EXPECT_EQ(speed, 25000);

  // An unknown code shows up in both places: DA_ERR_TYPE as the status and 1 as the return value.
  EXPECT_EQ(Run(0x46, ""), DA_ERR_TYPE);
  EXPECT_EQ(result_, 1);
  // Called directly because Run always passes a request. With none, the error is the return value
  // itself.
  EXPECT_EQ(oru_net_op(nullptr, &rsp_), DA_ERR_PARA);
}

TEST_F(NetHostOp, BondRecordSavesPortAddressesAndReadsNoOtherFile) {
  std::filesystem::create_directories(root_->Path("/opt/kelvane/agent/tmp"));
  // The record exists and is empty beforehand, so what is read later was written by this command.
  conf_test::WriteFile(root_->Path("/opt/kelvane/agent/tmp/bond_info"), "");
  for (const char *dir : {"/sys/class/net/eth0", "/leak", "/sys/class/x"}) {
    std::filesystem::create_directories(root_->Path(dir));
  }
  root_->Write("/sys/class/net/eth0/address", "aa:bb:cc:dd:ee:00\n");
  root_->Write("/leak/address", "stolen line\n");        // what "../../../leak" would reach
  root_->Write("/sys/class/address", "stolen too\n");    // and ".."
  // The command succeeds even though two of the three names lead out of the network directory;
  // those names just get no address line.
  ASSERT_EQ(Run(0x104, Bond("bond0", 1, {"eth0", "..", "../../../leak"})), 0);
  std::string saved = root_->Read("/opt/kelvane/agent/tmp/bond_info");
  // Bond name, number of ports in the request, then a line for each port whose address was read:
  // the count stays 3 with a single line below it.
  EXPECT_EQ(saved, "bond0\n3\neth0 aa:bb:cc:dd:ee:00\n");
  // A failed bond saves nothing.
  Clear();
  Reply("net_op?net_bond_set*", 55);
  EXPECT_EQ(Run(0x104, Bond("bond1", 1, {"eth0"})), DA_ERR_NET_DEVICE_HAVED_EXISTED);
  // Comparing with the earlier text shows that the failed command neither emptied the record nor
  // added to it.
  EXPECT_EQ(root_->Read("/opt/kelvane/agent/tmp/bond_info"), saved);
}

// A bond of the sandbox's stand-in ports, recorded as the command records it, passes the next start's
// bond check, which reads the address of every port but lo.
TEST_F(NetHostOp, BondOfTheSandboxPortsPassesTheStartsBondCheck) {
  std::filesystem::create_directories(root_->Path("/opt/kelvane/agent/tmp"));
  // Clears what an earlier test may have saved in the shared root, so the check reads just the
  // bond made below.
  conf_test::WriteFile(root_->Path("/opt/kelvane/agent/tmp/bond_info"), "");
  ASSERT_EQ(Run(0x104, Bond("bond0", 1, {"eth0", "eth1"})), 0);
  EXPECT_EQ(CheckBondInfo(), 0) << "bond record: " << root_->Read("/opt/kelvane/agent/tmp/bond_info");
  // Leaves no bond record behind for other tests in the same root.
  std::filesystem::remove(root_->Path("/opt/kelvane/agent/tmp/bond_info"));
}

}  // namespace
