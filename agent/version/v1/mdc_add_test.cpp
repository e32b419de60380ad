#include "version/v1/mdc_add.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/oru_ini.h"
#include "deploy/deploy_test_support.h"
#include "handlers/cluster_sn_params.h"
#include "handlers/conf_writers.h"
#include "handlers/deploy_test_support.h"
#include "utility/norvane_agent_err.h"
#include "version/v1/versioned_test_support.h"

namespace {

using deploy_test::Req;
using deploy_test::Wire;
using node_deploy_test::DeployTest;
using versioned_test::Block;
using versioned_test::Params;

struct Mdc {
  uint16_t id;
  std::string ip, be_ip;
  uint16_t port;
};

struct Group {
  uint16_t server, rack, ctrl;
  std::string ip, be_ip;
};

struct MdcBody {
  uint8_t version = 52;
  uint16_t mdc_id = 7;
  std::string mdc_ip = "10.1.0.7", zk_ip = "10.2.0.7", be_ip = "10.3.0.7", ctrl_ip = "192.168.9.7";
  std::vector<Mdc> mdcs = {{1, "10.1.0.1", "10.3.0.1", 10100}, {7, "10.1.0.7", "10.3.0.7", 10100}};
  std::vector<std::string> zks = {"10.2.0.1", "10.2.0.2", "10.2.0.3"};
  Params mdc_params = {{"mdc_log_level", "3"}};
  Params global = {{"g_cluster_id", "5"}};
  std::vector<Group> groups = {{1, 2, 1, "10.1.0.1", "10.3.0.1"}, {3, 4, 0, "10.1.0.7", "10.3.0.7"}};
  int group_spare = 0;  // bytes after the last whole group
};

bool ListClass(uint8_t version) { return version == 52; }

Wire NodeBlock(const MdcBody &b) {
  Wire w;
  w.Le16(b.mdc_id).Text(b.mdc_ip, 128).Le16(10100).Text(b.zk_ip, 128).Le16(10200);
  if (ListClass(b.version)) return w.Text(b.be_ip, 512).Text(b.ctrl_ip, 64);
  return w.Text(b.be_ip, 128);
}

Wire MdcList(const std::vector<Mdc> &mdcs, uint8_t version) {
  Wire entries;
  for (const Mdc &m : mdcs) {
    entries.Le16(m.id).Text(m.ip, 128).Text(m.be_ip, ListClass(version) ? 512 : 128).Le16(m.port);
  }
  return Wire().Le16(static_cast<uint16_t>(entries.size())).Add(entries);
}

Wire Tail(const MdcBody &b) {
  Wire zk;
  uint16_t id = 1;
  for (const std::string &ip : b.zks) zk.Le16(id++).Text(ip, 64).Le16(2181).Le16(2888).Le16(3888);
  Wire groups;
  for (const Group &g : b.groups) groups.Le16(g.server).Le16(g.rack).Le16(g.ctrl).Text(g.ip, 256).Text(g.be_ip, 256);
  groups.Fill(static_cast<size_t>(b.group_spare), 'x');
  return Wire().Le16(static_cast<uint16_t>(zk.size())).Add(zk).Add(Block(b.mdc_params)).Add(Block(b.global))
      .Le16(static_cast<uint16_t>(groups.size())).Add(groups);
}

Wire BuildMdc(const MdcBody &b) { return NodeBlock(b).Add(MdcList(b.mdcs, b.version)).Add(Tail(b)); }

constexpr const char *kBaseConf = "[NRV_GLOBAL]\ng_cluster_id=1\n[NRV_MID_MDC]\nmdc_id=1\nmdc_port=10100\n";

class MdcAdd : public DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    oru_test::WriteFile(ConfFile(), kBaseConf);
    TEST_reset_cluster_sn();
  }
  void TearDown() override {
    TEST_reset_cluster_sn();
    DeployTest::TearDown();
  }
  static std::string ConfFile() { return root_->Path("/opt/kelvane/persistence_layer/mdc/conf/mdc_conf.cfg"); }
  static std::string Key(const char *section, const char *key) {
    char value[4096] = {0};
    if (read_profile_string(section, key, value, sizeof(value), "", ConfFile().c_str()) != 0) return "<absent>";
    return value;
  }
  static std::string MdcKey(const char *key) { return Key("NRV_MID_MDC", key); }
  // The handle script's ZooKeeper calls, in order.
  static std::vector<std::string> ZkCalls() {
    std::vector<std::string> out;
    for (const std::string &l : CallLines()) {
      if (l.find("_to_zk") != std::string::npos) out.push_back(l);
    }
    return out;
  }
};

// The file after a whole configuration of either class: node keys, both address lines with the zone
// prefix, the ZooKeeper servers, the MDC and global parameters; then the two ZooKeeper scripts.
TEST_F(MdcAdd, WritesTheConfigurationOfEachClass) {
  for (uint8_t version : {51, 52}) {
    SCOPED_TRACE(static_cast<int>(version));
    SetUp();
    MdcBody b;
    b.version = version;
    Req r(BuildMdc(b), version);
    ASSERT_EQ(mdc_v51_write_mdc_cfg(&r.req), 0);
    EXPECT_EQ(MdcKey("mdc_id"), "7");
    EXPECT_EQ(MdcKey("ctrl_ip"), version == 52 ? "192.168.9.7" : "<absent>");
    EXPECT_EQ(MdcKey("mdc_ip_2"), "10.1.0.7");
    EXPECT_EQ(MdcKey("mdc_be_ip_2"), "10.3.0.7");
    EXPECT_EQ(MdcKey("mdc_port"), "10100");
    EXPECT_EQ(MdcKey("mdc_zk_ips"), "10.2.0.7");
    EXPECT_EQ(MdcKey("mdc_zk_port"), "10200");
    EXPECT_EQ(MdcKey("mdc_url_2"), "0:1:10.1.0.1:10100,0:7:10.1.0.7:10100");
    EXPECT_EQ(MdcKey("mdc_be_url_2"), "0:1:10.3.0.1:10100,0:7:10.3.0.7:10100");
    EXPECT_EQ(MdcKey("mdc_zk_address"), "10.2.0.1:2181,10.2.0.2:2181,10.2.0.3:2181");
    EXPECT_EQ(MdcKey("mdc_log_level"), "3");
    EXPECT_EQ(Key("NRV_GLOBAL", "g_cluster_id"), "5");
    EXPECT_EQ(ZkCalls(), (std::vector<std::string>{
                             "norvane_agent_handle.sh [add_negotiation_id_to_zk]",
                             "norvane_agent_handle.sh [set_server_group_to_zk] "
                             "[1-2-10.1.0.1-10.3.0.1,3-4-10.1.0.7-10.3.0.7] [1]",
                         }))
        << Calls();
    const std::vector<std::string> lines = CallLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "norvane_agent_handle.sh [refresh_usb] [/opt/kelvane/persistence_layer/mdc/conf/mdc_conf.cfg]"),
              lines.end())
        << Calls();
  }
}

// Statuses, and how far the command got before it stopped: the node keys, the ZooKeeper line, the
// server-group script. Every file rewrite runs the stand-in move script: some 15 s on a loaded machine.
TEST_F(MdcAdd, StatusTable) {
  struct Case {
    const char *name;
    void (*edit)(MdcBody &);
    int cut;  // bytes cut from the end of the node block (0: none)
    int status;
    bool node_keys, zk_line, groups_script;
  };
  const Case cases[] = {
      {"whole", [](MdcBody &) {}, 0, 0, true, true, true},
      {"list-class node block one short", [](MdcBody &) {}, 1, DA_ERR_PARA, false, false, false},
      {"empty ctrl_ip", [](MdcBody &b) { b.ctrl_ip = ""; }, 0, DA_ERR_WRITE_NORVANE_FILE, false, false, false},
      {"empty address", [](MdcBody &b) { b.mdc_ip = ""; }, 0, DA_ERR_WRITE_NORVANE_FILE, false, false, false},
      {"96 MDCs", [](MdcBody &b) { b.mdcs.assign(96, Mdc{3, "10.1.0.3", "10.3.0.3", 10100}); }, 0, 0, true, true, true},
      {"97 MDCs", [](MdcBody &b) { b.mdcs.assign(97, Mdc{3, "10.1.0.3", "10.3.0.3", 10100}); }, 0, DA_ERR_PARA, true,
       false, false},
      {"no MDC", [](MdcBody &b) { b.mdcs.clear(); }, 0, DA_ERR_WRITE_NORVANE_FILE, true, false, false},
      {"nine ZooKeeper servers", [](MdcBody &b) { b.zks.assign(9, "10.2.0.9"); }, 0, 0, true, true, true},
      {"ten ZooKeeper servers", [](MdcBody &b) { b.zks.assign(10, "10.2.0.9"); }, 0, DA_ERR_PARA, true, false, false},
      {"no ZooKeeper server", [](MdcBody &b) { b.zks.clear(); }, 0, DA_ERR_WRITE_NORVANE_FILE, true, false, false},
      {"no MDC parameter", [](MdcBody &b) { b.mdc_params.clear(); }, 0, DA_ERR_PARA, true, false, false},
      {"no global parameter", [](MdcBody &b) { b.global.clear(); }, 0, DA_ERR_PARA, true, false, false},
      {"one spare group byte", [](MdcBody &b) { b.groups.resize(1); b.group_spare = 1; }, 0, 0, true, true, true},
      {"97 groups", [](MdcBody &b) { b.groups.assign(97, Group{1, 1, 0, "a", "b"}); }, 0, DA_ERR_PARA, true, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    MdcBody b;
    c.edit(b);
    Wire w = NodeBlock(b);
    w.bytes().resize(w.size() - static_cast<size_t>(c.cut));
    if (c.cut == 0) w.Add(MdcList(b.mdcs, b.version)).Add(Tail(b));
    Req r(w, b.version);
    EXPECT_EQ(mdc_v51_write_mdc_cfg(&r.req), c.status);
    EXPECT_EQ(MdcKey("mdc_id"), c.node_keys ? "7" : "1");
    EXPECT_EQ(MdcKey("mdc_zk_address") != "<absent>", c.zk_line);
    EXPECT_EQ(Calls().find("set_server_group_to_zk") != std::string::npos, c.groups_script) << Calls();
  }
}

TEST_F(MdcAdd, ScriptAndSerialRefusals) {
  struct Case {
    const char *name;
    const char *reply;
    Params global;
    int status;
  };
  const Case cases[] = {
      {"negotiation id not stored", "norvane_agent_handle.sh add_negotiation_id_to_zk result=1;value=no;",
       {{"g_cluster_id", "5"}}, DA_ERR_INNER_ERROR},
      {"server groups not stored", "norvane_agent_handle.sh set_server_group_to_zk* result=1;value=no;",
       {{"g_cluster_id", "5"}}, DA_ERR_WRITE_NORVANE_FILE},
      {"backup copy fails", "norvane_agent_handle.sh refresh_usb* result=1;value=no;", {{"g_cluster_id", "5"}},
       DA_ERR_WRITE_NORVANE_FILE},
      {"another cluster's serial", "norvane_agent_handle.sh query_cluster_sn result=0;value=SN-MINE;",
       {{"g_cluster_id", "5"}, {"g_cluster_sn", "SN-OTHER"}}, DA_ERR_NODE_ESN_NOT_SAME},
      {"this cluster's serial", "norvane_agent_handle.sh query_cluster_sn result=0;value=SN-MINE;",
       {{"g_cluster_sn", "SN-MINE"}}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    AddReply(c.reply);
    MdcBody b;
    b.global = c.global;
    Req r(BuildMdc(b), b.version);
    EXPECT_EQ(mdc_v51_write_mdc_cfg(&r.req), c.status);
    if (c.status == DA_ERR_NODE_ESN_NOT_SAME) {
      EXPECT_EQ(MdcKey("mdc_zk_address"), "<absent>");
    }
  }
}

// Server-group words reach the script as one argument whatever they hold; no groups still run it.
TEST_F(MdcAdd, ServerGroupArguments) {
  const tag_server_group_info_v51_from_v1 hostile{1, 2, 1, "10.0.0.1; touch /tmp/x", "$(id)"};
  EXPECT_EQ(mdc_v51_set_server_group_info_to_zk(&hostile, 1), 0);
  EXPECT_EQ(mdc_v51_set_server_group_info_to_zk(nullptr, 0), 0);
  EXPECT_EQ(ZkCalls(), (std::vector<std::string>{
                           "norvane_agent_handle.sh [set_server_group_to_zk] [1-2-10.0.0.1; touch /tmp/x-$(id)] [1]",
                           "norvane_agent_handle.sh [set_server_group_to_zk] [] [0]",
                       }));
}

// A record the file refuses ends the parameter write with nothing written.
TEST_F(MdcAdd, ParameterProfileRefusal) {
  Wire w = Block({{"mdc_a", "1"}, {"mdc_b", "bad\nvalue"}});
  std::vector<uint8_t> bytes = w.bytes();
  const auto *block = reinterpret_cast<const comm_parameter *>(bytes.data());
  const std::string file = ConfFile();
  EXPECT_EQ(wirte_param_profile(block, file.c_str(), file.size(), "NRV_MID_MDC"), DA_ERR_WRITE_NORVANE_FILE);
  EXPECT_EQ(MdcKey("mdc_a"), "<absent>");
  EXPECT_EQ(wirte_param_profile(block, file.c_str(), 0, "NRV_MID_MDC"), -1);
}

// The handler: no body, and a written configuration answered by the MDC start's own status.
TEST_F(MdcAdd, HandlerAnswers) {
  norvane_agent_rsp_hdr rsp{};
  norvane_agent_req_hdr empty{};
  empty.version = 52;
  EXPECT_EQ(add_mdc_v1(&empty, &rsp), DA_ERR_PARA);
  EXPECT_EQ(rsp.status, DA_ERR_PARA);

  AddReply("norvane_agent_handle.sh add_mdc* result=1;value=failed;");
  Req r(BuildMdc(MdcBody{}), 52);
  add_mdc_v1(&r.req, &rsp);
  EXPECT_EQ(rsp.status, DA_ERR_ADD_MDC);
  EXPECT_EQ(rsp.length, 0u);
  EXPECT_EQ(MdcKey("mdc_id"), "7");
}

// Every strict prefix of a valid body is refused by the decoders, which never read past it.
TEST(MdcAddBody, EveryPrefixIsRefused) {
  for (uint8_t version : {50, 51, 52}) {
    MdcBody b;
    b.version = version;
    const Wire w = BuildMdc(b);
    for (size_t n = 0; n <= w.size(); ++n) {
      std::vector<uint8_t> bytes(w.bytes().begin(), w.bytes().begin() + static_cast<long>(n));
      Req r(bytes, version);
      uint32_t offset = 0;
      tag_mdc_local_info_v52 node;
      uint8_t *entries = nullptr;
      uint32_t count = 0;
      mdc_cfg_parts parts;
      const bool whole = read_mdc_local_info(&r.req, &offset, &node) == 0 &&
                         locate_mdc_cluster_list(&r.req, &offset, &entries, &count) == 0 &&
                         locate_mdc_cfg_parts(&r.req, &offset, &parts) == 0;
      ASSERT_EQ(whole, n == w.size()) << "version " << static_cast<int>(version) << " prefix " << n;
      if (whole) {
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(offset, n);
        EXPECT_EQ(parts.zk.len, 3 * sizeof(mdc_zk_info_v51_t));
        EXPECT_EQ(parts.server_group.len, 2 * sizeof(tag_server_group_info_v51_from_v1));
      }
    }
  }
}

// Texts filling their whole fields end inside them, in the copy and in the body.
TEST(MdcAddBody, TextsEndInsideTheirFields) {
  MdcBody b;
  b.mdc_ip = std::string(128, 'a');
  b.ctrl_ip = std::string(64, 'c');
  b.mdcs = {{1, std::string(128, 'm'), std::string(512, 'n'), 1}};
  Req r(BuildMdc(b), 52);
  uint32_t offset = 0;
  tag_mdc_local_info_v52 node;
  ASSERT_EQ(read_mdc_local_info(&r.req, &offset, &node), 0);
  EXPECT_EQ(strlen(node.mdc_ips), 127u);
  EXPECT_EQ(strlen(node.ctrl_ip), 63u);
  uint8_t *entries = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(locate_mdc_cluster_list(&r.req, &offset, &entries, &count), 0);
  ASSERT_EQ(count, 1u);
  const auto *e = reinterpret_cast<const tag_mdc_info_v52_from_v1 *>(entries);
  EXPECT_EQ(strnlen(e->mdc_ips, 128), 127u);
  EXPECT_EQ(strnlen(e->mdc_be_ips, 512), 511u);
}

}  // namespace
