#include "olm/two_node_isolate.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "disk/board_identity.h"
#include "fml.h"
#include "manager/stand_in_manager.h"
#include "olm.h"
#include "pick_port.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_clock.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

using nrv_test::ManagerAnswer;
using nrv_test::ManagerOptions;
using nrv_test::StandInManager;

constexpr const char *kAgentConf = "/opt/kelvane/agent/conf/norvane_agent_conf";
int g_shutdowns = 0;

class TwoNodeIsolate : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(box_.laid());
    ASSERT_EQ(oru_dir_init(), 0);
    memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
    g_agent_sys_val.connect_timeout = 2;
    g_agent_sys_val.sent_recv_manage_timeout = 2;
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "192.168.7.7");
    ASSERT_TRUE(mgr_.Start(ManagerOptions())) << mgr_.Error();
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "127.0.0.2");
    g_agent_sys_val.manager_port = mgr_.port();
    g_nodeRoleIsStorage = true;
    SetCtrlBoardType(BASEBOARD_GLESK_38240_FAILOVER);
    g_shutdowns = 0;
    TEST_set_2node_shutdown([] { ++g_shutdowns; });
    nrv_wait_clock_virtual(true);
  }
  void TearDown() override {
    nrv_wait_clock_virtual(false);
    TEST_set_2node_shutdown(nullptr);
    SetCtrlBoardType(BASEBOARD_OTHER);
    g_nodeRoleIsStorage = false;
    mgr_.Stop();
  }
  void Conf(const std::string &text) { oru_test::WriteFile(box_.Path(kAgentConf), text); }
  std::vector<std::string> Journal() const {
    std::vector<std::string> lines;
    std::ifstream in(box_.Path(FML_ALARM_JOURNAL));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  size_t NodeQueries() const {
    size_t n = 0;
    for (const auto &r : mgr_.Requests()) n += r.type == UVO_2NODE_QUERY_NODES_REQ;
    return n;
  }
  oru_test::SandboxRoot box_;
  StandInManager mgr_;
};

// One evaluation per case: which alarm it ends in, whether the management service is asked and whether
// the node is shut down.
TEST_F(TwoNodeIsolate, Evaluation) {
  struct Case {
    const char *what;
    int board;
    const char *conf;     // the agent configuration file
    int reboots;          // the reboot script's answer
    const char *nodes;    // the management service's answer body; null: not expected to be asked
    const char *alarm;    // "raise" or "clear"
    int shutdowns;
    const char *cached;   // storage_node_num afterwards ("": absent)
  };
  const char *on = "2node_isolate_switch=1\n2node_isolate_time_span_sec=600\n2node_isolate_reboot_times_min=4\n";
  const std::string on3 = std::string(on) + "storage_node_num=3\n";
  const std::string on2 = std::string(on) + "storage_node_num=2\n";
  const Case cases[] = {
      {"unsupported board", BASEBOARD_TAVIRN_5842, on, 9, nullptr, "clear", 0, ""},
      {"switch off", BASEBOARD_GLESK_38240_FAILOVER, "2node_isolate_switch=0\n", 9, nullptr, "clear", 0, ""},
      {"three reboots of four", BASEBOARD_GLESK_38240_FAILOVER, on, 3, nullptr, "clear", 0, ""},
      {"cached three nodes", BASEBOARD_GLESK_38240_FAILOVER, on3.c_str(), 4, nullptr, "clear", 0, "3"},
      {"two nodes", BASEBOARD_GLESK_38240_FAILOVER, on, 4, "[{},{}]", "raise", 1, "2"},
      {"cached two still asks", BASEBOARD_COMMON_QX_2U, on2.c_str(), 5, "[{}]", "clear", 0, "1"},
      {"three nodes", BASEBOARD_COMMON_QX_4U, on, 4, "[1,2,3]", "clear", 0, "3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    unlink(box_.Path(FML_ALARM_JOURNAL).c_str());
    const size_t asked = NodeQueries();
    g_shutdowns = 0;
    SetCtrlBoardType(c.board);
    Conf(c.conf);
    box_.AddReply("norvane_agent_handle.sh get_sys_reboot_times_in_seconds?600 result=0;value=" +
                  std::to_string(c.reboots));
    mgr_.SetAnswer(UVO_2NODE_QUERY_NODES_REQ, ManagerAnswer::Status(0, c.nodes != nullptr ? c.nodes : "[]"));
    ASSERT_EQ(Uvo2NodeFaultIsolateTrigger(), 0);
    EXPECT_EQ(NodeQueries() - asked, c.nodes != nullptr ? 1u : 0u) << box_.Calls();
    std::vector<std::string> j = Journal();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_NE(j[0].find(std::string("type=") + c.alarm), std::string::npos) << j[0];
    EXPECT_NE(j[0].find("id=0x1EA62009E("), std::string::npos) << j[0];
    EXPECT_NE(j[0].find("level=2 cause=0"), std::string::npos) << j[0];
    EXPECT_NE(j[0].find("moc=\"Sys_handles\" resource=\"KL_AGENT\" location=\"192.168.7.7\" additional=\"\""),
              std::string::npos)
        << j[0];
    EXPECT_EQ(g_shutdowns, c.shutdowns);
    const std::string conf = oru_test::ReadFile(box_.Path(kAgentConf));
    if (c.cached[0] == '\0') {
      EXPECT_EQ(conf.find("storage_node_num"), std::string::npos);
    } else {
      EXPECT_NE(conf.find(std::string("storage_node_num=") + c.cached), std::string::npos) << conf;
    }
  }
  // The request: 0x4003, version 0, {"nodeRole":"storage"} with its terminating zero.
  for (const auto &r : mgr_.Requests()) {
    if (r.type != UVO_2NODE_QUERY_NODES_REQ) continue;
    EXPECT_EQ(r.Text(), std::string("{\"nodeRole\":\"storage\"}") + '\0');
  }
}

// An unreachable management service: six tries, five 60-s waits on the wait clock, then the clear alarm.
TEST_F(TwoNodeIsolate, UnreachableManagerRetriesSixTimes) {
  Conf("2node_isolate_switch=1\n2node_isolate_time_span_sec=600\n2node_isolate_reboot_times_min=4\n");
  box_.AddReply("norvane_agent_handle.sh get_sys_reboot_times_in_seconds?600 result=0;value=4");
  // Its address held, never listened on: the stand-in's port let go could be another program's server,
  // which would get the six tries.
  NrvRefusedPort gone(g_agent_sys_val.manager_ip);
  ASSERT_GT(gone.port(), 0);
  g_agent_sys_val.manager_port = gone.port();
  const unsigned long start = nrv_wait_clock_ms();
  Uvo2NodeFaultIsolateLoop();
  EXPECT_EQ(nrv_wait_clock_ms() - start, 5u * 60u * 1000u);
  EXPECT_EQ(oru_test::ReadFile(box_.root() + "/calls").find("get_sys_reboot_times_in_seconds") != std::string::npos,
            true);
  std::vector<std::string> j = Journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_NE(j[0].find("type=clear"), std::string::npos) << j[0];
  EXPECT_EQ(g_shutdowns, 0);
}

// A management answer that is no array, or a failed status, is a failure to learn the count.
TEST_F(TwoNodeIsolate, NodeQueryAnswers) {
  struct Case {
    ManagerAnswer answer;
    int result;
    int count;
  };
  const Case cases[] = {{ManagerAnswer::Status(0, "[1,2]"), 0, 2},
                        {ManagerAnswer::Status(0, "{\"a\":1}"), 1, -1},
                        {ManagerAnswer::Status(0, "not json"), 1, -1},
                        {ManagerAnswer::Status(5, "[1]"), 1, -1},
                        {ManagerAnswer::Status(0, ""), 1, -1}};
  for (const Case &c : cases) {
    mgr_.SetAnswer(UVO_2NODE_QUERY_NODES_REQ, c.answer);
    int count = -1;
    EXPECT_EQ(UvoQueryStorageNodeNumFromUvi(&count), c.result);
    EXPECT_EQ(count, c.count);
  }
}

norvane_agent_rsp_hdr Tool(int (*h)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *), const char *text) {
  std::string body = text != nullptr ? std::string(text) + '\0' : "";
  norvane_agent_req_hdr req{};
  req.length = static_cast<uint32_t>(body.size());
  req.value = text != nullptr ? reinterpret_cast<uint8_t *>(body.data()) : nullptr;
  norvane_agent_rsp_hdr rsp{};
  rsp.status = 500001;
  h(&req, &rsp);
  return rsp;
}

// Tool commands 0x531 and 0x532.
TEST_F(TwoNodeIsolate, SwitchToolCommands) {
  Conf("2node_isolate_switch=1\n");
  norvane_agent_rsp_hdr q = Tool(UvoQuery2NodeIsolaceSwitchHandler, nullptr);
  EXPECT_EQ(q.status, 0);
  ASSERT_EQ(q.length, 3u);
  EXPECT_STREQ(reinterpret_cast<char *>(q.value), "on");
  free(q.value);
  Conf("2node_isolate_switch=0\n");
  q = Tool(UvoQuery2NodeIsolaceSwitchHandler, nullptr);
  ASSERT_EQ(q.length, 4u);
  EXPECT_STREQ(reinterpret_cast<char *>(q.value), "off");
  free(q.value);

  struct Case {
    const char *text;
    int status;
    const char *key;     // the switch in the file afterwards
    const char *oplog;   // the operation log's id text
  };
  const Case cases[] = {{"Enable", 0, "2node_isolate_switch=1", "(35192599347376)"},
                        {"yes", DA_ERR_PARA, "2node_isolate_switch=1", "(35192599347377)"},
                        {"off", 0, "2node_isolate_switch=0", "(35192599347376)"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    unlink(box_.Path(FML_ALARM_JOURNAL).c_str());
    norvane_agent_rsp_hdr m = Tool(UvoModify2NodeIsolaceSwitchHandler, c.text);
    EXPECT_EQ(m.status, c.status);
    EXPECT_NE(oru_test::ReadFile(box_.Path(kAgentConf)).find(c.key), std::string::npos);
    std::vector<std::string> j = Journal();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_NE(j[0].find(c.oplog), std::string::npos) << j[0];
    EXPECT_NE(j[0].find(std::string("location=\"192.168.7.7;") + c.text + "\""), std::string::npos) << j[0];
  }
  EXPECT_EQ(Tool(UvoModify2NodeIsolaceSwitchHandler, nullptr).status, DA_ERR_PARA);
  SetCtrlBoardType(BASEBOARD_TAVIRN_4861);
  EXPECT_EQ(Tool(UvoQuery2NodeIsolaceSwitchHandler, nullptr).status, DA_ERR_TYPE);
  EXPECT_EQ(Tool(UvoModify2NodeIsolaceSwitchHandler, "on").status, DA_ERR_TYPE);
}

// The "UvoOlm" step: counted opens and closes; a refused init is handed back unchanged.
TEST_F(TwoNodeIsolate, OlmStep) {
  ASSERT_EQ(InitUvoOlm(), OLM_OK);
  ASSERT_EQ(InitUvoOlm(), OLM_OK);
  EXPECT_EQ(olm_shm_ops_open_count(), 2);
  ExitUvoOlm();
  EXPECT_EQ(olm_shm_ops_open_count(), 1);
  ExitUvoOlm();
  EXPECT_EQ(olm_shm_ops_open_count(), 0);
  std::filesystem::create_directories(box_.Path("/var/run/olm"));
  oru_test::WriteFile(box_.Path(OLM_INIT_FAIL_FILE), "");
  EXPECT_EQ(InitUvoOlm(), OLM_ERR_NO_TABLE);
  EXPECT_EQ(olm_shm_ops_open_count(), 0);
}

}  // namespace
