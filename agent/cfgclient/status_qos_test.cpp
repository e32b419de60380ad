// Process status from the monitor's table in a temp root, and the QoS and cache-switch records a fake
// local service receives, with the body limits where nothing may be sent.
#include "cfgclient/status_qos.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "cfgclient/cfgclient_service.h"
#include "cfgclient/cfgclient_test_support.h"
#include "ls_fake/fake_local_service.h"
#include "olm.h"
#include "tressel.h"
#include "utility/norvane_agent_err.h"

namespace {

using namespace std::chrono_literals;
using cfgclient_test::ParseAnswer;
using cfgclient_test::U32;
using ls_fake::FakeLocalService;
using ls_fake::Mode;
using nrv_answer_test::Conn;

class StatusQos : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cfgclient_test::StartClient(), 0); }
  void TearDown() override { EXPECT_EQ(tressel_wait_idle(10000), 0); }

  static void Table(const std::string &lines) {
    const std::string path = cfgclient_test::Root() + OLM_APP_TABLE;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << lines;
  }
};

TEST_F(StatusQos, MonitorStatus) {
  Table("# app ls logic status\n7 7 0 0\n8 8 0 5\n");
  struct Case {
    const char *name;
    std::string body;
    int ret;
    int32_t status;
  } cases[] = {
      {"running", U32(7), 0, 0},
      {"abnormal", U32(8) + "tail", 0, 5},
      {"unknown: the monitor's code, status 0x3000003", U32(9), OLM_ERR_NOT_FOUND, DA_ERR_PARA},
      {"3 bytes", std::string("\7\0\0", 3), 1, DA_ERR_PARA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    norvane_agent_req_hdr *req = nrv_answer_test::make_req(0x708, c.body);
    norvane_agent_rsp_hdr rsp{};
    EXPECT_EQ(queryOlmMonitorProcessStatus(req, &rsp), c.ret);
    EXPECT_EQ(rsp.status, c.status);
    EXPECT_EQ(rsp.length, 0u);
    norvane_agent_req_free(req);
  }
  uint32_t state = 77;
  EXPECT_EQ(handleQueryOlmMonitorProcessStatus(4, "\x09\0\0\0", &state), OLM_ERR_NOT_FOUND);
  EXPECT_EQ(state, 77u);  // untouched on failure
}

TEST_F(StatusQos, BatchMonitorStatus) {
  Table("7 7 0 0\n8 8 0 5\n");
  auto pair = [](uint32_t id, uint32_t st) { return U32(id) + U32(st); };
  struct Case {
    const char *name;
    std::string body;
    int ret;
    int32_t status;
    std::string answer;
  } cases[] = {
      {"two, one unknown", U32(2) + U32(8) + U32(9), 0, 0, U32(2) + pair(8, 5) + pair(9, OLM_ERR_NOT_FOUND)},
      {"none", U32(0), 0, 0, U32(0)},
      {"count 3 in 12 bytes", U32(3) + U32(7) + U32(8), 1, DA_ERR_PARA, ""},
      {"count 1 in 12 bytes", U32(1) + U32(7) + U32(8), 1, DA_ERR_PARA, ""},
      {"count wrapping 32 bits", U32(0x40000000) + U32(7) + U32(8), 1, DA_ERR_PARA, ""},
      {"negative count", U32(0xFFFFFFFF), 1, DA_ERR_PARA, ""},
      {"3 bytes", std::string("\1\0\0", 3), DA_ERR_PARA, DA_ERR_PARA, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    norvane_agent_req_hdr *req = nrv_answer_test::make_req(0x836, c.body);
    norvane_agent_rsp_hdr rsp{};
    EXPECT_EQ(batchQueryOlmMonitorProcessStatus(req, &rsp), c.ret);
    EXPECT_EQ(rsp.status, c.status);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rsp.value), rsp.length), c.answer);
    free(rsp.value);
    norvane_agent_req_free(req);
  }
  // Fewer ids than the count: refused, no body left behind.
  norvane_agent_rsp_hdr rsp{};
  char ids[4] = {7, 0, 0, 0};
  EXPECT_EQ(handleBatchQueryOlmMonitorProcessStatus(2, ids, 4, &rsp), -1);
  EXPECT_EQ(rsp.value, nullptr);
}

std::string QosBody(const std::string &endpoint, int32_t level, size_t extra = 0, uint32_t cmLen = UINT32_MAX) {
  CMD_OVERLOAD_CONTROL_INFO_S info{};
  info.service = 1;
  info.type = 2;
  info.ctrl_switch = 1;
  info.level = level;
  for (int i = 0; i < QOS_THRESHOLD_NUM; ++i) info.threshold[i] = 100 + i;
  info.reserve[39] = 0x5A;
  const uint32_t len = cmLen == UINT32_MAX ? static_cast<uint32_t>(endpoint.size()) : cmLen;
  return U32(len) + endpoint + std::string(reinterpret_cast<char *>(&info), sizeof(info)) + std::string(extra, 'x');
}

std::string CacheBody(const std::string &endpoint, size_t record_len = CACHE_SWITCH_INFO_LEN,
                      uint32_t cmLen = UINT32_MAX) {
  CMD_CACHE_PERFORMENS_SWITCH_INFO_S info{};
  snprintf(info.cliKey, sizeof(info.cliKey), "perf");
  info.paramNum = 1;
  snprintf(info.params[0].name, sizeof(info.params[0].name), "switch");
  snprintf(info.params[0].value, sizeof(info.params[0].value), "on");
  std::string rec(reinterpret_cast<char *>(&info), sizeof(info));
  rec.resize(record_len, 'y');
  const uint32_t len = cmLen == UINT32_MAX ? static_cast<uint32_t>(endpoint.size()) : cmLen;
  return U32(len) + endpoint + rec;
}

TEST_F(StatusQos, ForwardedRecords) {
  FakeLocalService svc(0x64000);
  ASSERT_TRUE(svc.ok());
  svc.SetDefault({Mode::kAnswer, 0, "reply", 0});
  const std::string ep = svc.endpoint();
  using H = int (*)(norvane_agent_req_hdr *, int, ev_user_data_t *);
  struct Case {
    const char *name;
    H handler;
    int32_t type;
    std::string body;
    int ret;
    uint32_t rpc;         // when sent
    size_t record_at;     // offset of the record in the body
    size_t record_len;
    std::string answer;  // when sent
  } cases[] = {
      {"qos change, level 12", asyncHandleOverloadControlSwitchOrThreshold, 0x769, QosBody(ep, 12), 0,
       RPC_OPCODE_QOS_OVERLOAD_CHANGE, 4 + ep.size(), 108, ""},
      {"qos query, longer body", asyncHandleOverloadControlSwitchOrThreshold, 0x770, QosBody(ep, 0, 9), 0,
       RPC_OPCODE_QOS_OVERLOAD_QUERY, 4 + ep.size(), 108, U32(5) + "reply"},
      {"qos level 13", asyncHandleOverloadControlSwitchOrThreshold, 0x769, QosBody(ep, 13), DA_ERR_PARA, 0, 0, 0, ""},
      {"qos level -1", asyncHandleOverloadControlSwitchOrThreshold, 0x770, QosBody(ep, -1), DA_ERR_PARA, 0, 0, 0, ""},
      {"qos one byte short", asyncHandleOverloadControlSwitchOrThreshold, 0x769, QosBody(ep, 1).substr(0, 111 + ep.size()),
       DA_ERR_PARA, 0, 0, 0, ""},
      {"qos cmLen near 2^32", asyncHandleOverloadControlSwitchOrThreshold, 0x769, QosBody(ep, 1, 0, 0xFFFFFFF0u),
       DA_ERR_PARA, 0, 0, 0, ""},
      {"qos 3 bytes", asyncHandleOverloadControlSwitchOrThreshold, 0x769, "abc", DA_ERR_PARA, 0, 0, 0, ""},
      {"qos unparsable endpoint", asyncHandleOverloadControlSwitchOrThreshold, 0x769, QosBody("0x64000", 1),
       DA_ERR_PARA, 0, 0, 0, ""},
      {"cache set", asyncHandleCachePerformanceSwitchProcess, 0x775, CacheBody(ep), 0, RPC_OPCODE_CACHE_SWITCH_SET,
       4 + ep.size(), 496, ""},
      {"cache get", asyncHandleCachePerformanceSwitchProcess, 0x776, CacheBody(ep), 0, RPC_OPCODE_CACHE_SWITCH_GET,
       4 + ep.size(), 496, U32(5) + "reply"},
      {"cache one byte more", asyncHandleCachePerformanceSwitchProcess, 0x775, CacheBody(ep, 497), DA_ERR_PARA, 0, 0,
       0, ""},
      {"cache one byte less", asyncHandleCachePerformanceSwitchProcess, 0x775, CacheBody(ep, 495), DA_ERR_PARA, 0, 0,
       0, ""},
      {"cache cmLen wrapping 32 bits", asyncHandleCachePerformanceSwitchProcess, 0x776,
       CacheBody(ep, 496, 0xFFFFFFFFu - 499), DA_ERR_PARA, 0, 0, 0, ""},
  };
  size_t sent = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Conn conn;
    norvane_agent_req_hdr *req = nrv_answer_test::make_req(c.type, c.body);
    ev_user_data_t *ud = nrv_answer_test::plain_user_data();
    int ret = c.handler(req, conn.agent, ud);
    EXPECT_EQ(ret, c.ret);
    if (ret != 0) {
      norvane_agent_req_free(req);
      free(ud);
      close(conn.agent);
      EXPECT_EQ(svc.Calls().size(), sent);
      continue;
    }
    int32_t status = -1;
    std::string body;
    ASSERT_TRUE(ParseAnswer(conn.ReadUntilClosed(), &status, &body));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(body, c.answer);
    ASSERT_TRUE(svc.WaitCalls(++sent, 5s));
    const auto call = svc.Calls().back();
    EXPECT_EQ(call.opcode, c.rpc);
    EXPECT_EQ(call.body, c.body.substr(c.record_at, c.record_len));  // copied as received
  }
}

}  // namespace
