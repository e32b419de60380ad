#include "supervision/vbs_net_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "client_pool/agent_client_pool.h"
#include "client_pool/agent_vbs_notice.h"
#include "config/oru_sys_val.h"
#include "config/oru_time_out.h"
#include "net/agent_net_conn.h"
#include "storage_fake/fake_storage.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/oru_test_sandbox.h"
#include "supervision_test_support.h"

namespace {

using nrv_test::FakeStorage;
using nrv_test::StorageReply;
using supervision_test::Count;

// VBS 1 and 2 of manager 10.0.0.1 on two fakes; schedule seconds of 1 ms for the start checks. The
// cases run stand-in scripts and exchanges with the fakes: some seconds on a loaded machine.
class VbsNetState : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box_.laid());
    nrv_set_schedule_second_ms(1);
    memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
    snprintf(g_agent_sys_val.g_cluster_sn, sizeof(g_agent_sys_val.g_cluster_sn), "SN0001");
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "10.0.0.1");
    g_agent_sys_val.cluster_ip_num = 1;
    g_agent_sys_val.storage_ip_num = 1;
    oru_test::WriteFile(box_.Path("/opt/kelvane/agent/conf/norvane_agent_time_out.cfg"), "agent_recv_time_out=1\n");
    ASSERT_EQ(init_time_out_conf(), 0);
    oru_test::WriteFile(box_.Path("/opt/norvane/vbs/conf/vbs_SN0001_config.cfg"), "[NRV_GLOBAL]\ng_cluster_id=1\n");
    ASSERT_TRUE(a_.ok() && b_.ok());
    TEST_net_reset_agent_node_ids();
    Vbss(true);
  }
  void TearDown() override {
    free_vbs_op_info();
    nrv_set_schedule_second_ms(0);
    memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
  }
  void Vbss(bool present) {
    free_vbs_op_info();
    if (!present) return;
    auto *rec = static_cast<vbs_op_info_s_m *>(calloc(1, sizeof(vbs_op_info_s_m)));
    snprintf(rec->manager_ip, sizeof(rec->manager_ip), "10.0.0.1");
    snprintf(rec->vbs_ip, sizeof(rec->vbs_ip), "127.0.0.1");
    rec->vbs_num = 2;
    rec->vbs_sock_info[0] = {{1, static_cast<uint16_t>(a_.port())}, -1, 0};
    rec->vbs_sock_info[1] = {{2, static_cast<uint16_t>(b_.port())}, -1, 0};
    g_vbs_op_info.head = rec;
    g_vbs_op_info.vbs_manager_num = 1;
  }
  void Reset(const std::vector<std::string> &replies) const {
    oru_test::WriteFile(box_.Path("/calls"), "");
    oru_test::WriteFile(box_.Path("/replies"), "");
    for (const std::string &r : replies) box_.AddReply(r);
  }
  oru_test::SandboxRoot box_{oru_test::kScriptParts};
  FakeStorage a_, b_;
};

// Network down: the notice reaches every VBS with the node's cluster address; a refusing VBS is
// skipped. Other states than up and down are refused before anything runs.
TEST_F(VbsNetState, DownAndRefusedStates) {
  const std::string cluster_ip = "sub_health_handler.sh get_node_cluster_ip result=0;value=192.168.1.5;";
  struct Case {
    const char *name;
    uint32_t state;
    bool vbss;
    std::vector<std::string> replies;
    int32_t b_code;
    int rc;
    size_t sent;  // notices the fakes received
  } cases[] = {
      {"down to two", VBS_NET_STATE_DOWN, true, {cluster_ip}, 0, 0, 2},
      {"one refuses", VBS_NET_STATE_DOWN, true, {cluster_ip}, 9, 0, 2},
      {"no VBS record", VBS_NET_STATE_DOWN, false, {cluster_ip}, 0, 0, 0},
      {"no cluster address", VBS_NET_STATE_DOWN, true,
       {"sub_health_handler.sh get_node_cluster_ip result=1;value=x;"}, 0, 1, 0},
      {"sub-healthy", VBS_NET_STATE_SUB_HEALTH, true, {cluster_ip}, 0, 1, 0},
      {"unknown", 7, true, {cluster_ip}, 0, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Vbss(c.vbss);
    Reset(c.replies);
    StorageReply ok, refuse;
    ok.body = std::string(8, '\0');
    refuse.ret_code = c.b_code;
    refuse.body = std::string(8, '\0');
    a_.SetReply(ok);
    b_.SetReply(c.b_code == 0 ? ok : refuse);
    const size_t before = a_.Requests().size() + b_.Requests().size();
    EXPECT_EQ(c.rc, notify_vbs_net_stat_change(c.state));
    EXPECT_EQ(c.sent, a_.Requests().size() + b_.Requests().size() - before);
    if (c.state != VBS_NET_STATE_DOWN) {
      EXPECT_EQ("", box_.Calls());
    }
    if (c.sent == 0) continue;
    const auto msg = b_.Requests().back();
    ASSERT_EQ(sizeof(vbs_newtwork_health_status_req_t), msg.body.size());
    vbs_newtwork_health_status_req_t notice;
    memcpy(&notice, msg.body.data(), sizeof notice);
    EXPECT_STREQ("192.168.1.5", notice.ip);
    EXPECT_EQ(VBS_NET_STATE_DOWN, notice.net_status);
  }
}

// Network up: the VBSs are started when some or none run; only a start after which all run is a
// success.
TEST_F(VbsNetState, Up) {
  const std::string status = "norvane_agent_handle_monitor_process.sh monitor_process?vbs_status?";
  struct Case {
    const char *name;
    std::vector<std::string> replies;
    int rc;
    bool started;
  } cases[] = {
      {"all running", {status + "* result=0;value=1;"}, 1, false},
      {"one of two running", {status + "1 result=0;value=1;", status + "2 result=0;value=0;"}, 1, true},
      {"none running, none after the start", {status + "* result=0;value=0;"}, 1, true},
      // Calls 1 and 2 count the VBSs before the start; from the third on they run.
      {"none running, all after the start",
       {status + "* result=0;value=1;", status + "* call=1 result=0;value=0;", status + "* call=2 result=0;value=0;"},
       0,
       true},
      {"status unknown", {status + "* result=5;value=x;"}, 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reset(c.replies);
    EXPECT_EQ(c.rc, notify_vbs_net_stat_change(VBS_NET_STATE_UP));
    const std::string calls = box_.Calls();
    EXPECT_EQ(c.started ? 2u : 0u, Count(calls, "[check_and_restart_vbs]")) << calls;
  }
}

}  // namespace
