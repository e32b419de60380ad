#include "version/v1/vbs_add.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deploy/deploy_test_support.h"
#include "handlers/cluster_sn_params.h"
#include "handlers/deploy_test_support.h"
#include "utility/norvane_agent_err.h"
#include "version/v1/versioned_test_support.h"

namespace {

using deploy_test::Req;
using deploy_test::Wire;
using node_deploy_test::DeployTest;
using versioned_test::Block;
using versioned_test::MdcBytes;
using versioned_test::Params;

struct VbsBody {
  uint8_t version = 52;
  std::string manager_ip = "10.0.0.9", vbs_ip = "10.1.0.9", be_ip = "10.3.0.9", control = "192.168.0.9";
  int vbs = 2;
  int vbs_len = -1;  // bytes of the VBS list as counted; -1: the entries' bytes
  std::string ctrl_ip = "192.168.9.9";
  Params vbs_params = {{"vbs_k", "1"}};
  Params global = {{"g_cluster_id", "5"}};
  int iscsi = 1;
  Params iscsi_params = {{"iscsi_k", "2"}};
  int splits = 1;
  int backups = 3;
  std::string xml = "XMLRECORDS";
  std::string ports = "PORT01";
  bool plog = true;  // the two plog-client counts at the end
};

Wire Counted(const Wire &w) { return Wire().Le16(static_cast<uint16_t>(w.size())).Add(w); }

// The body at its offsets, little-endian.
Wire BuildVbs(const VbsBody &b) {
  Wire w;
  w.Text(b.manager_ip, 64).Text(b.vbs_ip, 128).Text(b.be_ip, 128).Text(b.control, 128);
  Wire vbs;
  for (int i = 0; i < b.vbs; ++i) vbs.Le32(static_cast<uint32_t>(100 + i)).Le16(static_cast<uint16_t>(10200 + i));
  w.Le16(static_cast<uint16_t>(b.vbs_len < 0 ? vbs.size() : static_cast<size_t>(b.vbs_len))).Add(vbs);
  w.Add(Counted(MdcBytes(1, "10.1.0.1", "10.3.0.1", 10100, b.version == 52 ? 644 : 260)));
  w.Text(b.ctrl_ip, 64).Add(Block(b.vbs_params)).Add(Block(b.global));
  Wire iscsi;
  for (int i = 0; i < b.iscsi; ++i) iscsi.Le32(100).Text("10.5.0.9", 64).Text("3260", 16);
  w.Add(Counted(iscsi)).Add(Block(b.iscsi_params));
  Wire split;
  for (int i = 0; i < b.splits; ++i) split.Le32(100).Le16(10500).Le16(10501);
  w.Add(Counted(split));
  w.Le16(static_cast<uint16_t>(b.backups));
  for (int i = 0; i < b.backups; ++i) w.Le32(static_cast<uint32_t>(100 + i)).Le16(static_cast<uint16_t>(10600 + i));
  if (b.plog) {
    w.Le16(static_cast<uint16_t>(b.xml.size())).Text(b.xml, b.xml.size());
    w.Le16(static_cast<uint16_t>(b.ports.size())).Text(b.ports, b.ports.size());
  }
  return w;
}

struct VbsSeen {
  int deploys = 0, expansions = 0, removals = 0;
  uint8_t version = 0;
  std::string manager_ip, vbs_ip, ctrl_ip, removed_ip, xml, ports;
  uint16_t vbs_info_len = 0, mdc_info_len = 0, iscsi_url_len = 0, split_info_len = 0, backups = 0;
  uint32_t first_vbs = 0, last_backup = 0;
  int removed_num = 0;
};
VbsSeen g_vbs_seen;
int g_vbs_answer = 0;

int Record(add_vbs_req_v52 *req, uint8_t version) {
  VbsSeen &s = g_vbs_seen;
  s.version = version;
  s.manager_ip = req->manager_ip;
  s.vbs_ip = req->vbs_ip;
  s.ctrl_ip = req->ctrl_ip;
  s.vbs_info_len = req->vbs_info_len;
  s.first_vbs = req->vbs_info[0].vbs_nid;
  s.mdc_info_len = req->mdc_info_len;
  s.iscsi_url_len = req->iscsi_url_len;
  s.split_info_len = req->split_info_len;
  s.backups = req->pellory_parameter_len;
  if (s.backups != 0) s.last_backup = req->pellory_parameter[s.backups - 1].vbs_nid;
  s.xml.assign(reinterpret_cast<char *>(req->plogclient_param.p_xml_list), req->plogclient_param.xml_list_len);
  s.ports.assign(reinterpret_cast<char *>(req->plogclient_param.p_port_info), req->plogclient_param.port_len);
  return g_vbs_answer;
}

class VbsAdd : public DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    g_vbs_seen = VbsSeen{};
    g_vbs_answer = 0;
    TEST_set_start_add_vbs_to_monitor_v52([](add_vbs_req_v52 *r, uint8_t v) {
      ++g_vbs_seen.deploys;
      return Record(r, v);
    });
    TEST_set_start_expansion_vbs_to_monitor_v52([](add_vbs_req_v52 *r, uint8_t v) {
      ++g_vbs_seen.expansions;
      return Record(r, v);
    });
    TEST_set_remove_vbs_process([](const char *ip, const vbs_id_port_info *, int n) {
      ++g_vbs_seen.removals;
      g_vbs_seen.removed_ip = ip;
      g_vbs_seen.removed_num = n;
      return 0;
    });
    TEST_reset_cluster_sn();
  }
  void TearDown() override {
    TEST_set_start_add_vbs_to_monitor_v52(nullptr);
    TEST_set_start_expansion_vbs_to_monitor_v52(nullptr);
    TEST_set_remove_vbs_process(nullptr);
    TEST_reset_cluster_sn();
    DeployTest::TearDown();
  }
  static int Send(int (*handler)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *), const VbsBody &b) {
    Req r(BuildVbs(b), b.version);
    norvane_agent_rsp_hdr rsp{};
    handler(&r.req, &rsp);
    EXPECT_EQ(rsp.length, 0u);
    return rsp.status;
  }
  static bool Cleared() { return Calls().find("norvane_agent_handle.sh [clear_vbs] [10.0.0.9]") != std::string::npos; }
};

// Versions 50, 51 and 52 carry the same parts; only the MDC entry width and the control address differ.
TEST_F(VbsAdd, EveryClassReachesTheDeploymentParsed) {
  for (uint8_t version : {50, 51, 52}) {
    SCOPED_TRACE(static_cast<int>(version));
    SetUp();
    VbsBody b;
    b.version = version;
    ASSERT_EQ(Send(add_vbs_v1, b), 0);
    const VbsSeen &s = g_vbs_seen;
    EXPECT_EQ(s.deploys, 1);
    EXPECT_EQ(s.version, version);
    EXPECT_EQ(s.manager_ip, "10.0.0.9");
    EXPECT_EQ(s.vbs_ip, "10.1.0.9");
    EXPECT_EQ(s.ctrl_ip, version == 52 ? "192.168.9.9" : "");
    EXPECT_EQ(s.vbs_info_len, 12);
    EXPECT_EQ(s.first_vbs, 100u);
    EXPECT_EQ(s.mdc_info_len, version == 52 ? 644 : 260);
    EXPECT_EQ(s.iscsi_url_len, 84);
    EXPECT_EQ(s.split_info_len, 8);
    EXPECT_EQ(s.backups, 3);  // 18 bytes consumed
    EXPECT_EQ(s.last_backup, 102u);
    EXPECT_EQ(s.xml, "XMLRECORDS");
    EXPECT_EQ(s.ports, "PORT01");
    EXPECT_FALSE(Cleared());
  }
}

TEST_F(VbsAdd, StatusTable) {
  struct Case {
    const char *name;
    void (*edit)(VbsBody &);
    int answer;
    int status;
    bool deployed;
  };
  const Case cases[] = {
      {"deployment fails and is rolled back", [](VbsBody &) {}, 501013, 501013, true},
      {"shell character in vbs_ip", [](VbsBody &b) { b.vbs_ip = "10.1.0.9;reboot"; }, 0, DA_ERR_ANALYZE_REQ_HDR, false},
      {"shell character in manager_ip", [](VbsBody &b) { b.manager_ip = "$(id)"; }, 0, DA_ERR_ANALYZE_REQ_HDR, false},
      {"no VBS", [](VbsBody &b) { b.vbs = 0; }, 0, DA_ERR_ANALYZE_REQ_HDR, false},
      {"VBS count 7", [](VbsBody &b) { b.vbs = 2; b.vbs_len = 7; }, 0, DA_ERR_ANALYZE_REQ_HDR, false},
      {"no iSCSI address", [](VbsBody &b) { b.iscsi = 0; }, 0, DA_ERR_ANALYZE_REQ_HDR, false},
      {"no block-split port", [](VbsBody &b) { b.splits = 0; }, 0, DA_ERR_ANALYZE_REQ_HDR, false},
      {"no VBS parameter", [](VbsBody &b) { b.vbs_params.clear(); }, 0, DA_ERR_ANALYZE_REQ_HDR, false},
      {"no plog-client counts", [](VbsBody &b) { b.plog = false; }, 0, DA_ERR_ANALYZE_REQ_HDR, false},
      {"empty plog-client runs", [](VbsBody &b) { b.xml.clear(); b.ports.clear(); }, 0, 0, true},
      {"no backup client", [](VbsBody &b) { b.backups = 0; }, 0, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    g_vbs_answer = c.answer;
    VbsBody b;
    c.edit(b);
    EXPECT_EQ(Send(add_vbs_v1, b), c.status);
    EXPECT_EQ(g_vbs_seen.deploys, c.deployed ? 1 : 0);
    EXPECT_EQ(Cleared(), c.deployed && c.answer != 0);
  }
}

// The VBS list's count bounds: 61,440 bytes are parsed, 61,446 are too long.
TEST(VbsAddBody, VbsListBounds) {
  for (int n : {10240, 10241}) {
    VbsBody b;
    b.vbs = n;
    Req r(BuildVbs(b), 52);
    add_vbs_req_v52 *rec = analyze_add_vbs_req_v52(&r.req);
    EXPECT_EQ(rec != nullptr, n == 10240) << n;
    free_add_vbs_req_v52(rec);
  }
}

// A conflicting cluster serial is only logged: the VBS is still deployed.
TEST_F(VbsAdd, ClusterSerialConflictStillDeploys) {
  AddReply("norvane_agent_handle.sh query_cluster_sn result=0;value=SN-MINE;");
  VbsBody b;
  b.version = 43;
  b.global = {{"g_cluster_sn", "SN-OTHER"}};
  EXPECT_EQ(Send(add_vbs_v1, b), 0);
  EXPECT_EQ(g_vbs_seen.deploys, 1);
}

TEST_F(VbsAdd, ExpansionRemovesTheListedVbsOnFailure) {
  EXPECT_EQ(Send(agent_expansion_vbs, VbsBody{}), 0);
  EXPECT_EQ(g_vbs_seen.expansions, 1);
  EXPECT_EQ(g_vbs_seen.removals, 0);
  g_vbs_answer = 501013;
  EXPECT_EQ(Send(agent_expansion_vbs, VbsBody{}), 501013);
  EXPECT_EQ(g_vbs_seen.removals, 1);
  EXPECT_EQ(g_vbs_seen.removed_ip, "10.0.0.9");
  EXPECT_EQ(g_vbs_seen.removed_num, 2);
  EXPECT_FALSE(Cleared());
}

TEST_F(VbsAdd, RefusedWithoutBodyAndByTheStandInDeployment) {
  for (auto handler : {add_vbs_v1, agent_expansion_vbs}) {
    norvane_agent_rsp_hdr rsp{};
    norvane_agent_req_hdr empty{};
    empty.version = 52;
    EXPECT_EQ(handler(&empty, &rsp), DA_ERR_PARA);
    EXPECT_EQ(rsp.status, DA_ERR_PARA);
  }
  // Without the VBS configuration writers registered, both commands fail rather than answer success.
  TEST_set_start_add_vbs_to_monitor_v52(nullptr);
  TEST_set_start_expansion_vbs_to_monitor_v52(nullptr);
  EXPECT_NE(Send(add_vbs_v1, VbsBody{}), 0);
  EXPECT_NE(Send(agent_expansion_vbs, VbsBody{}), 0);
}

TEST(VbsAddBody, EveryPrefixIsRefused) {
  for (uint8_t version : {51, 52}) {
    VbsBody b;
    b.version = version;
    const Wire w = BuildVbs(b);
    for (size_t n = 0; n <= w.size(); ++n) {
      Req r(std::vector<uint8_t>(w.bytes().begin(), w.bytes().begin() + static_cast<long>(n)), version);
      add_vbs_req_v52 *rec = analyze_add_vbs_req_v52(&r.req);
      ASSERT_EQ(rec != nullptr, n == w.size()) << "version " << static_cast<int>(version) << " prefix " << n;
      ASSERT_TRUE(r.Unchanged());
      free_add_vbs_req_v52(rec);
    }
  }
}

}  // namespace
