#include "handlers/node_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "config/net_subhealth_switch.h"
#include "config/oru_sys_val.h"
#include "config/runtime_cfg_test_support.h"
#include "handlers/cluster_sn_params.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"
#include "utility/oru_dir.h"

namespace {

using rtc_test::Body;
using rtc_test::Call;

class NodeService : public rtc_test::Fixture {
 protected:
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    ASSERT_EQ(0, oru_dir_init());
    saved_ = g_agent_sys_val;
    TEST_reset_cluster_sn();
    ClearCalls();
  }
  void TearDown() override {
    g_agent_sys_val = saved_;
    g_node_service_hooks = {};
    g_uvi_notify_storage_flag = 0;
    TEST_reset_cluster_sn();
    rtc_test::Fixture::TearDown();
  }
  void Replies(const std::vector<std::string> &lines) {
    root_.Write("/replies", "", 0644);
    for (const std::string &l : lines) root_.AddReply(l);
  }
  agent_sys_val saved_{};
};

Body Int(int32_t v) { return Body().Raw(&v, 4); }

TEST_F(NodeService, StopSendAlarmFlag) {
  struct Case {
    const char *name;
    Body body;
    std::string reply;
    int ret;
    int32_t status;
    std::string calls;
  } cases[] = {
      {"create", Int(0), "", 0, 0, "stopSendAlarm.sh [create]\n"},
      {"any non-zero removes", Int(2), "", 0, 0, "stopSendAlarm.sh [delete]\n"},
      {"removal fails", Int(1), "stopSendAlarm.sh delete result=1;value=;", 1, DA_ERR_REMOVE_FILE,
       "stopSendAlarm.sh [delete]\n"},
      {"creation fails", Int(0), "stopSendAlarm.sh create result=2;value=;", 1, DA_ERR_OPEN_FILE,
       "stopSendAlarm.sh [create]\n"},
      {"8 bytes", Int(0).U32(0), "", 1, DA_ERR_PARA, ""},
      {"3 bytes", Body().Fill(3), "", 1, DA_ERR_PARA, ""},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    Replies({c.reply});
    ClearCalls();
    Call call(0xffc, 0, c.body.bytes());
    EXPECT_EQ(norvane_agent_set_stop_send_alarm_flag(&call.req, &call.rsp), c.ret);
    EXPECT_EQ(call.rsp.status, c.status);
    EXPECT_EQ(CallsOf("stopSendAlarm.sh"), c.calls);
  }
}

TEST_F(NodeService, StorageIpFamily) {
  const std::string cfg = root_.Conf("network.cfg");
  auto notice = [](uint32_t family) { return Body().U32(htonl(family)).Fill(12); };
  struct Case {
    const char *name;
    int cluster_family;
    Body body;
    int32_t status;
  } cases[] = {
      {"IPv6 on an IPv4 cluster", 0, notice(1), DA_FAIL},
      {"15 bytes", 0, Body().U32(0).Fill(11), DA_FAIL},
      {"17 bytes", 0, notice(0).Fill(1), DA_FAIL},
      {"IPv6 on an IPv6 cluster", 1, notice(1), 0},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    conf_test::WriteFile(cfg, "enable_sub_health_monitor=1\n", 0644);
    g_uvi_notify_storage_flag = 0;
    g_agent_sys_val.cluster_ip_family = c.cluster_family;
    ClearCalls();
    Call call(0x911, 0, c.body.bytes());
    EXPECT_EQ(norvane_agent_notify_storage_ip_family(&call.req, &call.rsp), 0);
    EXPECT_EQ(call.rsp.status, c.status);
    if (c.status != 0) {
      EXPECT_EQ(conf_test::ReadFile(cfg), "enable_sub_health_monitor=1\n");
      EXPECT_EQ(g_uvi_notify_storage_flag, 0);
      EXPECT_EQ(CallsOf("autoqos_tool.sh"), "");
      continue;
    }
    EXPECT_EQ(conf_test::ReadFile(cfg), "enable_sub_health_monitor=1\nnotify_storage_ip_family_flag=1\n");
    EXPECT_EQ(g_uvi_notify_storage_flag, 1);
    EXPECT_EQ(CallsOf("autoqos_tool.sh"), "autoqos_tool.sh [start]\n");
  }
}

TEST_F(NodeService, QuorumServerCheck) {
  struct Case {
    const char *name;
    Body body;
    std::string reply;
    int32_t status;
    std::string calls;
  } cases[] = {
      {"address checked", Body().Text("10.1.2.3", 64), "", 0, "plonix_arb_manager.sh [check] [10.1.2.3]\n"},
      {"the script's code", Body().Text("10.1.2.3", 64), "plonix_arb_manager.sh * result=7;value=x;", 7,
       "plonix_arb_manager.sh [check] [10.1.2.3]\n"},
      {"blanks, a quote and a semicolon stay one word", Body().Text("1 2'3;x", 64), "", 0,
       "plonix_arb_manager.sh [check] [1 2'3;x]\n"},
      {"64 bytes without terminator: 63 used", Body().Text(std::string(64, '7'), 64), "", 0,
       "plonix_arb_manager.sh [check] [" + std::string(63, '7') + "]\n"},
      {"63 bytes", Body().Text("10.1.2.3", 63), "", DA_ERR_ANALYZE_REQ_HDR, ""},
      {"no body", Body(), "", DA_ERR_ANALYZE_REQ_HDR, ""},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    Replies({c.reply});
    ClearCalls();
    Call call(0xb26, 0, c.body.bytes());
    EXPECT_EQ(norvane_agent_check_quorum_ip(&call.req, &call.rsp), 0);
    EXPECT_EQ(call.rsp.status, c.status);
    EXPECT_EQ(CallsOf("plonix_arb_manager.sh"), c.calls);
  }
}

TEST_F(NodeService, TrelmParameterReload) {
  struct Case {
    const char *name;
    Body body;
    std::string reply;
    int32_t status;
    std::string calls;
  } cases[] = {
      {"text as one argument", Body().Text("a=1 b='2'", 10), "", 0, "configParamsForTrelm.sh [a=1 b='2']\n"},
      {"script failure", Body().Text("x", 2), "configParamsForTrelm.sh * result=1;value=;", DA_ERR_RUN_SHELL,
       "configParamsForTrelm.sh [x]\n"},
      {"no body", Body(), "", DA_ERR_PARA, ""},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    Replies({c.reply});
    ClearCalls();
    Call call(0xf116, 0, c.body.bytes());
    EXPECT_EQ(norvane_agent_refresh_trelm_params(&call.req, &call.rsp), 0);
    EXPECT_EQ(call.rsp.status, c.status);
    EXPECT_EQ(CallsOf("configParamsForTrelm.sh"), c.calls);
  }
}

std::string g_unwatched;
int g_unwatch_ret = 0;
int g_ping_ret = 0;

TEST_F(NodeService, NetworkSubHealthCommands) {
  g_node_service_hooks = {[](norvane_agent_req_hdr *) { return g_ping_ret; },
                          [](const char *ip, int type) {
                            g_unwatched = std::string(ip) + "/" + std::to_string(type);
                            return g_unwatch_ret;
                          }};
  // The object-service port leaves port watching and its address is forgotten, whatever the manager says.
  for (int ret : {0, 1}) {
    SCOPED_TRACE(ret);
    g_unwatch_ret = ret;
    snprintf(g_agent_sys_val.node_trelm_ip, sizeof g_agent_sys_val.node_trelm_ip, "10.9.9.9");
    Call call(0xa301, 0, {});
    EXPECT_EQ(norvane_agent_refresh_net_port_list(&call.req, &call.rsp), 0);
    EXPECT_EQ(call.rsp.status, 0);
    EXPECT_EQ(g_unwatched, "10.9.9.9/1");
    EXPECT_EQ(std::string(g_agent_sys_val.node_trelm_ip, sizeof g_agent_sys_val.node_trelm_ip),
              std::string(sizeof g_agent_sys_val.node_trelm_ip, '\0'));
  }
  // The ping list: the manager's code is the status.
  for (int ret : {0, static_cast<int>(DA_ERR_PARA)}) {
    g_ping_ret = ret;
    Call call(0xf15, 22, Body().Fill(8).bytes());
    EXPECT_EQ(norvane_agent_check_ip_list_status_v22(&call.req, &call.rsp), 0);
    EXPECT_EQ(call.rsp.status, ret);
  }
  Call empty(0xf15, 22, {});
  EXPECT_EQ(norvane_agent_check_ip_list_status_v22(&empty.req, &empty.rsp), 0);
  EXPECT_EQ(empty.rsp.status, DA_ERR_PARA);
  // Without the manager registered nothing is claimed.
  g_node_service_hooks = {};
  Call alone(0xf15, 22, Body().Fill(8).bytes());
  EXPECT_EQ(norvane_agent_check_ip_list_status_v22(&alone.req, &alone.rsp), 0);
  EXPECT_NE(alone.rsp.status, 0);
}

// One parameter record: key[48], value_len (host order), value with its NUL.
Body &Param(Body &b, const std::string &key, const std::string &value) {
  b.Text(key, 48);
  if (value.empty()) return b.U16(0);
  b.U16(static_cast<uint16_t>(value.size() + 1));
  return b.Text(value, value.size() + 1);
}

Body CloudBackup(const std::string &component, const std::string &process, uint16_t processes, const Body &tlv) {
  Body b;
  b.Text(component, 64).U32(12).Text(process, 32).Fill(64).U16(processes).Text("sec", 64).Fill(1);
  b.U16(static_cast<uint16_t>(tlv.size()));
  for (uint16_t i = 0; i < processes; ++i) b.U32(100 + i).Fill(65);
  Body copy = tlv;
  return b.Raw(copy.bytes().data(), copy.size());
}

TEST_F(NodeService, CloudBackupAdd) {
  Body records;
  Param(records, "empty", "");
  Param(records, "g_cluster_sn", "SN1");
  Param(records, "path", "/a b;c");
  Body foreign;
  Param(foreign, "g_cluster_sn", "SN2");
  Body long_text;
  for (int i = 0; i < 5; ++i) Param(long_text, "k" + std::to_string(i), std::string(900, 'v'));
  Body secret;
  Param(secret, "password", "s3cr3t");
  Body bad_len = CloudBackup("Comp", "Proc", 0, Body());
  bad_len.Fill(1);
  const std::string handle = "norvane_agent_handle.sh [cloudbackup] [addCloudBackupProcess] [Proc] [Comp] [12] ";
  struct Case {
    const char *name;
    Body body;
    std::string reply;
    int32_t status;
    int32_t answer;
    std::string calls;
  } cases[] = {
      {"233 bytes: an empty text", CloudBackup("Comp", "Proc", 0, Body()), "", 0, 0, handle + "[]\n"},
      {"records in order, an empty value skipped", CloudBackup("Comp", "Proc", 2, records), "", 0, 0,
       handle + "[@#@g_cluster_sn@@@SN1@#@path@@@/a b;c]\n"},
      {"script failure", CloudBackup("Comp", "Proc", 0, Body()), "norvane_agent_handle.sh cloudbackup* result=1;value=;",
       DA_ERR_RUN_SHELL, 1, handle + "[]\n"},
      {"foreign cluster", CloudBackup("Comp", "Proc", 1, foreign), "", DA_ERR_PARA, 1, ""},
      {"hyphen in the component", CloudBackup("Co-mp", "Proc", 0, Body()), "", DA_ERR_PARA, 1, ""},
      {"process type without terminator", CloudBackup("Comp", std::string(32, 'P'), 0, Body()), "", DA_ERR_PARA, 1, ""},
      {"one byte more than announced", bad_len, "", DA_ERR_PARA, 1, ""},
      {"232 bytes", Body().Fill(232), "", DA_ERR_PARA, 1, ""},
      {"text past 4,095 characters", CloudBackup("Comp", "Proc", 0, long_text), "", DA_ERR_INNER_ERROR, 1, ""},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    Replies({"norvane_agent_handle.sh query_cluster_sn result=0;value=SN1;", c.reply});
    ClearCalls();
    Call call(0xf98, 0, c.body.bytes());
    EXPECT_EQ(norvane_agent_add_cloudbackup_process(&call.req, &call.rsp), 0);
    EXPECT_EQ(call.rsp.status, c.status);
    ASSERT_EQ(call.rsp.length, 4u);
    int32_t answer = -1;
    memcpy(&answer, call.rsp.value, 4);
    EXPECT_EQ(answer, c.answer);
    std::string calls = CallsOf("norvane_agent_handle.sh");
    // The serial query of the cluster check is not the command under test.
    std::string::size_type at;
    while ((at = calls.find("norvane_agent_handle.sh [query_cluster_sn]\n")) != std::string::npos) {
      calls.erase(at, strlen("norvane_agent_handle.sh [query_cluster_sn]\n"));
    }
    EXPECT_EQ(calls, c.calls);
  }
  // A text with a secret parameter goes on the script's standard input, never its command line or a
  // log line; a script failure is still the answer.
  for (const char *reply : {"", "norvane_agent_handle.sh cloudbackup* result=1;value=s3cr3t;"}) {
    SCOPED_TRACE(reply);
    Replies({"norvane_agent_handle.sh query_cluster_sn result=0;value=SN1;", reply});
    ClearCalls();
    Call call(0xf98, 0, CloudBackup("Comp", "Proc", 0, secret).bytes());
    EXPECT_EQ(norvane_agent_add_cloudbackup_process(&call.req, &call.rsp), 0);
    EXPECT_EQ(call.rsp.status, reply[0] == '\0' ? 0 : DA_ERR_RUN_SHELL);
    EXPECT_NE(root_.Calls().find(handle + "[] [value_on_stdin] stdin=***\n"), std::string::npos) << root_.Calls();
    EXPECT_EQ(root_.Calls().find("s3cr3t"), std::string::npos);
  }
  EXPECT_EQ(RunLog().find("s3cr3t"), std::string::npos);
  EXPECT_NE(RunLog().find("service name has illegal char: -"), std::string::npos);
}

}  // namespace
