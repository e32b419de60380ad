#include "handlers/node_plan_query.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "config/runtime_cfg_test_support.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"
#include "utility/oru_dir.h"

namespace {

using rtc_test::Body;
using rtc_test::Call;

class NodePlanQuery : public rtc_test::Fixture {
 protected:
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    ASSERT_EQ(0, oru_dir_init());
  }
  void Reply(const std::string &line) {
    root_.Write("/replies", "", 0644);
    if (!line.empty()) root_.AddReply(line);
    ClearCalls();
  }
};

TEST_F(NodePlanQuery, AddressBySection) {
  struct Case {
    const char *name;
    Body body;
    std::string reply;  // network_command.sh answer
    int32_t status;
    std::string ip;
    std::string calls;
  } cases[] = {
      {"last address of the range included", Body().Text("10.0.0.1-10.0.0.9", 128), "result=0;value=10.0.0.9@10.0.1.5;", 0,
       "10.0.0.9", "network_command.sh [get_all_ip_by_type] [0]\n"},
      {"first address included", Body().Text("10.0.0.1-10.0.0.9", 128), "result=0;value=192.168.1.1@10.0.0.1;", 0,
       "10.0.0.1", "network_command.sh [get_all_ip_by_type] [0]\n"},
      {"two in the range", Body().Text("10.0.0.1-10.0.0.9", 128), "result=0;value=10.0.0.2@10.0.0.3;",
       DA_ERR_NETWORK_PLAN_IP_IS_MORE_THAN_2, "", "network_command.sh [get_all_ip_by_type] [0]\n"},
      {"none in the range", Body().Text("10.0.0.1-10.0.0.9", 128), "result=0;value=10.0.1.1;", DA_ERR_GET_NODE_IP, "",
       "network_command.sh [get_all_ip_by_type] [0]\n"},
      {"address and mask", Body().Text("10.1.0.0/16", 128), "result=0;value=10.0.0.1@10.1.2.3;", 0, "10.1.2.3",
       "network_command.sh [get_all_ip_by_type] [0]\n"},
      {"IPv6 range", Body().Text("fd00::1-fd00::ff", 130), "result=0;value=fd00::10@fd01::1;", 0, "fd00::10",
       "network_command.sh [get_all_ip_by_type] [1]\n"},
      {"a node address that is no address", Body().Text("10.0.0.1-10.0.0.9", 128), "result=0;value=bogus;",
       DA_ERR_PARA, "", "network_command.sh [get_all_ip_by_type] [0]\n"},
      {"script fails", Body().Text("10.0.0.1-10.0.0.9", 128), "result=1;value=n;", DA_ERR_RUN_SHELL, "",
       "network_command.sh [get_all_ip_by_type] [0]\n"},
      {"section no address", Body().Text("nothing", 128), "", DA_ERR_PARA, "", ""},
      {"127 bytes", Body().Text("10.0.0.1-10.0.0.9", 127), "", DA_ERR_PARA, "", ""},
      {"no body", Body(), "", DA_ERR_PARA, "", ""},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reply(c.reply.empty() ? "" : "network_command.sh get_all_ip_by_type* " + c.reply);
    Call call(0x10E, 0, c.body.bytes());
    if (c.body.size() == 0) call.req.value = nullptr;
    EXPECT_EQ(norvane_agent_get_ip_by_ip_section(&call.req, &call.rsp), 0);
    EXPECT_EQ(call.rsp.status, c.status);
    EXPECT_EQ(CallsOf("network_command.sh"), c.calls);
    if (c.status == 0) {
      ASSERT_EQ(call.rsp.length, 64u);
      std::string ip(reinterpret_cast<char *>(call.rsp.value), 64);
      EXPECT_EQ(ip, c.ip + std::string(64 - c.ip.size(), '\0'));
    } else {
      EXPECT_EQ(call.rsp.length, 0u);
    }
  }
}

TEST_F(NodePlanQuery, AttachedVolumes) {
  struct Case {
    const char *name;
    std::string reply;
    int32_t status;
    uint8_t attached;
  } cases[] = {
      {"none", "result=0;value=0;", 0, 0},
      {"some", "result=0;value=3;", 0, 1},
      {"other text", "result=0;value=yes;", 0, 1},
      {"script fails", "result=1;value=n;", DA_ERR_QUERY_ATTACH_VOLUME_FAIL, 0},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reply("norvane_agent_handle.sh query_node_volume_attach " + c.reply);
    Call call(0x42F, 0, Body().Fill(1).bytes());
    EXPECT_EQ(norvane_agent_query_node_attach_volume(&call.req, &call.rsp), 0);
    EXPECT_EQ(call.rsp.status, c.status);
    EXPECT_EQ(CallsOf("norvane_agent_handle.sh"), "norvane_agent_handle.sh [query_node_volume_attach]\n");
    if (c.status == 0) {
      ASSERT_EQ(call.rsp.length, 9u);
      EXPECT_EQ(call.rsp.value[0], c.attached);
      for (int i = 1; i < 9; ++i) EXPECT_EQ(call.rsp.value[i], 0);
    }
  }
}

TEST_F(NodePlanQuery, EsnsFromAgentMonitor) {
  root_.Write("/opt/kelvane/agent/conf/agentMonitor",
              "[OSD_PROCESS]\n"
              "osd_1_num=2\nosd_1_1_para=ESN-A\nosd_1_2_para=" + std::string(70, 'B') + "\n"
              "osd_2_num=0\n"
              "osd_3_num=3\nosd_3_1_para=X\nosd_3_2_para=Y\n"
              "osd_4_num=-1\nosd_5_num=two\nosd_6_num=65536\nosd_7_num=2x\n"
              "[VBS_PROCESS]\nosd_8_num=1\nosd_8_1_para=Z\n");
  struct Case {
    const char *name;
    Body body;
    int32_t status;
    std::vector<std::string> esns;
  } cases[] = {
      {"two ESNs, the second cut to 63", Body().U16(1), 0, {"ESN-A", std::string(63, 'B')}},
      {"none", Body().U16(2), 0, {}},
      {"third key missing", Body().U16(3), DA_FAIL, {}},
      {"no count", Body().U16(9), DA_FAIL, {}},
      {"negative count", Body().U16(4), DA_FAIL, {}},
      {"count no number", Body().U16(5), DA_FAIL, {}},
      {"count above 65535", Body().U16(6), DA_FAIL, {}},
      {"count with trailing text", Body().U16(7), DA_FAIL, {}},
      {"count in another section", Body().U16(8), DA_FAIL, {}},
      {"1 byte", Body().Fill(1), DA_ERR_PARA, {}},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    Call call(0xB1A, 0, c.body.bytes());
    EXPECT_EQ(query_esn_from_agent_monitor(&call.req, &call.rsp), 0);
    EXPECT_EQ(call.rsp.status, c.status);
    if (c.status != 0) {
      EXPECT_EQ(call.rsp.length, 0u);
      EXPECT_EQ(call.rsp.value, nullptr);
      continue;
    }
    ASSERT_EQ(call.rsp.length, 2 + 64 * c.esns.size());
    uint16_t n = 0;
    memcpy(&n, call.rsp.value, 2);
    EXPECT_EQ(n, c.esns.size());
    for (size_t i = 0; i < c.esns.size(); ++i) {
      std::string got(reinterpret_cast<char *>(call.rsp.value) + 2 + 64 * i, 64);
      EXPECT_EQ(got, c.esns[i] + std::string(64 - c.esns[i].size(), '\0'));
    }
  }
  unlink(root_.Path("/opt/kelvane/agent/conf/agentMonitor").c_str());
  Call call(0xB1A, 0, Body().U16(1).bytes());
  EXPECT_EQ(query_esn_from_agent_monitor(&call.req, &call.rsp), 0);
  EXPECT_EQ(call.rsp.status, DA_FAIL) << "no file";
}

TEST_F(NodePlanQuery, MaxCommandVersion) {
  Call call(0xB1B, 0, {});
  EXPECT_EQ(query_agent_max_cmd_version(&call.req, &call.rsp), 0);
  EXPECT_EQ(call.rsp.status, 0);
  ASSERT_EQ(call.rsp.length, 4u);
  int32_t v = 0;
  memcpy(&v, call.rsp.value, 4);
  EXPECT_EQ(v, 52);
}

}  // namespace
