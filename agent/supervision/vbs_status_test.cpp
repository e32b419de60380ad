// The VBS status refresh against fake VBS processes on loop-back: the statuses written back by manager
// address and node id.
#include "vbs_status.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "client_pool/agent_client_pool.h"
#include "config/oru_sys_val.h"
#include "config/oru_time_out.h"
#include "net/agent_net_msg.h"
#include "peerowner/peer_owner_fixture.h"
#include "pick_port.h"
#include "storage_fake/fake_storage.h"
#include "utility/oru_test_sandbox.h"
#include "utility/oru_peer_state.h"
#include "utility/oru_test_support.h"

namespace {

using nrv_test::FakeStorage;
using nrv_test::StorageReply;

class VbsStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box_.laid());
    memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "10.0.0.1");
    snprintf(g_agent_sys_val.g_cluster_sn, sizeof(g_agent_sys_val.g_cluster_sn), "SN0001");
    g_agent_sys_val.cluster_ip_num = 1;
    g_agent_sys_val.storage_ip_num = 1;
    // The VBS channel's handshake names the cluster of the VBS configuration.
    oru_test::WriteFile(box_.Path("/opt/norvane/vbs/conf/vbs_SN0001_config.cfg"),
                        "[NRV_GLOBAL]\ng_cluster_id=1\n[NRV_MID_VBS]\nlld_switch=0\n");
    oru_test::WriteFile(box_.Path("/opt/kelvane/agent/conf/norvane_agent_time_out.cfg"), "agent_recv_time_out=1\n");
    ASSERT_EQ(init_time_out_conf(), 0);
    ASSERT_TRUE(normal_.ok());
    ASSERT_TRUE(unknowing_.ok());
    ASSERT_TRUE(refusing_.ok());
    ASSERT_GT(gone_.port(), 0);
    StorageReply r;
    r.ret_code = static_cast<int32_t>(NRV_CMD_VBS_QUERY_VBS_STATUS);
    unknowing_.SetReply(r);
    r.ret_code = 5;
    refusing_.SetReply(r);
    gone_port_ = static_cast<uint16_t>(gone_.port());
    TEST_net_reset_agent_node_ids();
    TEST_set_vbs_retry_pause_ms(0);
    free_vbs_op_info();
  }
  void TearDown() override {
    free_vbs_op_info();
    TEST_set_vbs_retry_pause_ms(1000);
    memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
  }
  // A manager record with VBSs {node id, port}, every status preset to preset.
  static vbs_op_info_s_m *Manager(const char *ip, std::initializer_list<std::pair<uint32_t, uint16_t>> vbs,
                                  uint8_t preset) {
    auto *rec = static_cast<vbs_op_info_s_m *>(calloc(1, sizeof(vbs_op_info_s_m)));
    snprintf(rec->manager_ip, sizeof(rec->manager_ip), "%s", ip);
    snprintf(rec->vbs_ip, sizeof(rec->vbs_ip), "127.0.0.1");
    for (const auto &[nid, port] : vbs) rec->vbs_sock_info[rec->vbs_num++] = {{nid, port}, -1, preset};
    return rec;
  }

  oru_test::SandboxRoot box_{oru_test::kScriptParts};
  FakeStorage normal_, unknowing_, refusing_;
  // Nothing listens there for the case's length: a fake's port let go could be taken by another program's
  // fake meanwhile, which would get the queries meant to fail.
  NrvRefusedPort gone_;
  uint16_t gone_port_ = 0;
};

// Some seconds: every query opens and negotiates a connection of its own, and a failing VBS is asked
// three times.
TEST_F(VbsStatusTest, StatusPerVbs) {
  struct Case {
    const char *what;
    FakeStorage *fake;  // null: nothing listens
    uint8_t status;
  };
  const Case cases[] = {
      {"answers 0", &normal_, 0},
      {"does not know the query", &unknowing_, 0},
      {"answers another code", &refusing_, 1},
      {"not listening", nullptr, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t port = c.fake != nullptr ? static_cast<uint16_t>(c.fake->port()) : gone_port_;
    free_vbs_op_info();
    g_vbs_op_info.head = Manager("10.0.0.1", {{4, port}}, c.status == 0 ? 1 : 0);
    g_vbs_op_info.vbs_manager_num = 1;
    EXPECT_EQ(get_vbs_status(4, port), c.status);
    EXPECT_EQ(update_vbs_process_status(), 0);
    EXPECT_EQ(g_vbs_op_info.head->vbs_sock_info[0].vbs_status, c.status);
  }
  // A failing VBS is asked three times.
  EXPECT_EQ(refusing_.Requests().size(), 1u + 3u);
}

// Two managers each with a VBS of node id 4: each keeps the status asked of its own VBS.
TEST_F(VbsStatusTest, ManagersWithTheSameNodeIdKeepTheirOwnStatus) {
  vbs_op_info_s_m *a = Manager("10.0.0.1", {{4, static_cast<uint16_t>(normal_.port())}}, 1);
  vbs_op_info_s_m *b = Manager("10.0.0.2", {{4, static_cast<uint16_t>(refusing_.port())}, {5, gone_port_}}, 0);
  a->next = b;
  g_vbs_op_info.head = a;
  g_vbs_op_info.vbs_manager_num = 2;
  EXPECT_EQ(update_vbs_process_status(), 0);
  EXPECT_EQ(a->vbs_sock_info[0].vbs_status, 0);
  EXPECT_EQ(b->vbs_sock_info[0].vbs_status, 1);
  EXPECT_EQ(b->vbs_sock_info[1].vbs_status, 1);
}

// The refresh runs every few seconds on a node without a VBS: its retries stay below the info level.
TEST_F(VbsStatusTest, RetriesAreLoggedAtTheDebugLevel) {
  nrv_test::RunLog log(box_.Path(""));
  ASSERT_TRUE(log.ok());
  g_vbs_op_info.head = Manager("10.0.0.1", {{4, gone_port_}}, 0);
  g_vbs_op_info.vbs_manager_num = 1;
  struct Case {
    int level;
    int retry_lines;
  };
  size_t from = 0;
  for (const Case &c : {Case{ORU_LOG_INFO, 0}, Case{ORU_LOG_DEBUG, 3}}) {
    SCOPED_TRACE(c.level);
    norvane_agent_logger.oru_log_level = c.level;
    EXPECT_EQ(update_vbs_process_status(), 0);
    std::string text = log.Text();
    std::istringstream lines(text.substr(from));
    from = text.size();
    int retries = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("get status next time") == std::string::npos) continue;
      ++retries;
      EXPECT_NE(line.find("[DEBUG]"), std::string::npos) << line;
    }
    EXPECT_EQ(retries, c.retry_lines);
  }
}

// A VBS port another user listens on is refused like a VBS that is not running: the refusal and each
// line that carries it up the refresh's callers are said once, however often the refresh asks.
TEST_F(VbsStatusTest, ARefusedListenerIsSaidOnceByEveryCaller) {
  // Skipped without root: a listener of another user: only root can setuid to one (CI runs as root).
  if (geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
  peer_test::AcceptingListenerAs squatter(65534);
  ASSERT_TRUE(squatter.ok());
  nrv_test::RunLog log(box_.Path(""));
  ASSERT_TRUE(log.ok());
  oru_peer_TEST_reset();
  g_vbs_op_info.head = Manager("10.0.0.1", {{4, squatter.port()}}, 0);
  g_vbs_op_info.vbs_manager_num = 1;
  for (int round = 0; round < 3; ++round) EXPECT_EQ(update_vbs_process_status(), 0);
  EXPECT_EQ(g_vbs_op_info.head->vbs_sock_info[0].vbs_status, 1);
  const std::string text = log.Text();
  const std::map<std::string, int> sites = nrv_test::FailureSites(text);
  EXPECT_GE(sites.size(), 4u) << text;  // the refusal, the connect, the exchange, the status query
  for (const auto &[site, n] : sites) EXPECT_EQ(1, n) << site << "\n" << text;
  oru_peer_TEST_reset();
}

}  // namespace
