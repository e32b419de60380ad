#include "deploy/process_requests.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "deploy/deploy_test_support.h"
#include "handlers/handler_call_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using node_deploy_test::DeployTest;
using handler_test::Answer;
using handler_test::Call;
using handler_test::Text;

// The stop/start-by-type body: address of width bytes, then type, pool id (host order), mode, action.
std::string ServerBody(size_t width, const std::string &type, uint16_t pool = 0xFFFF) {
  std::string b = Text("192.168.1.5", width) + Text(type, 32);
  b.append(reinterpret_cast<const char *>(&pool), 2);
  return b + std::string(8, '\0');
}

class ProcessRequests : public DeployTest {
 protected:
  // DeployTest's ClearCalls() lists the clearing calls; this empties the calls file.
  static void ForgetCalls() { supervision_test::SupervisionTest::ClearCalls(); }
};

TEST_F(ProcessRequests, StopByLetterNeedsExactlyOneByte) {
  const std::string two = "mm";
  EXPECT_EQ(DA_ERR_PARA, Call(norvane_agent_stop_norvane_server, two).status);
  EXPECT_EQ(DA_ERR_PARA, Call(norvane_agent_stop_norvane_server, nullptr).status);
  EXPECT_EQ("", Calls()) << "nothing runs for a bad body";
  EXPECT_EQ(0, Call(norvane_agent_stop_norvane_server, std::string("m")).status);
  EXPECT_NE(std::string::npos, Calls().find("norvane_agent_handle.sh [stop_mdc]"));
  AddReply("norvane_agent_handle.sh stop_mdc result=1;value=busy;");
  EXPECT_EQ(DA_ERR_PROCESS_STOP, Call(norvane_agent_stop_norvane_server, std::string("m")).status);
}

TEST_F(ProcessRequests, ByTypeBodyLengthFollowsTheAddressWidth) {
  struct Case {
    const char *name;
    uint8_t version;
    size_t width;
    int extra;  // bytes added to the right length
    int status;
  } cases[] = {
      {"16-byte version, 58 bytes", 0, 16, 0, 0},     {"16-byte version, 57 bytes", 0, 16, -1, DA_ERR_PARA},
      {"version 50 is narrow", 50, 16, 0, 0},         {"version 42, 106 bytes", 42, 64, 0, 0},
      {"version 42, 58 bytes", 42, 16, 0, DA_ERR_PARA}, {"version 52, 107 bytes", 52, 64, 1, DA_ERR_PARA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ForgetCalls();
    std::string body = ServerBody(c.width, "mdc");
    if (c.extra < 0) body.pop_back();
    if (c.extra > 0) body.push_back('\0');
    EXPECT_EQ(c.status, Call(norvane_agent_stop_server_by_type, body, c.version).status);
    EXPECT_EQ(c.status == 0, Calls().find("[stop_mdc]") != std::string::npos) << Calls();
  }
}

TEST_F(ProcessRequests, StartByTypeFailureIsAlwaysProcessStartButStopKeepsItsCode) {
  // Supervision refuses an unknown type with its own code (1), which the stop passes on.
  EXPECT_EQ(DA_FAIL, Call(norvane_agent_stop_server_by_type, ServerBody(16, "nosuch")).status);
  EXPECT_EQ(DA_ERR_PROCESS_START, Call(norvane_agent_start_server_by_type, ServerBody(16, "nosuch")).status);
  EXPECT_EQ(DA_ERR_PARA, Call(norvane_agent_start_server_by_type, nullptr).status);
}

TEST_F(ProcessRequests, AddOsdToMonitorPassesTheSerialAsOneWord) {
  EXPECT_EQ(0, Call(norvane_agent_add_osd_to_monitor, std::string("ESN 01")).status);
  EXPECT_NE(std::string::npos, Calls().find("norvane_agent_handle.sh [add_monitor_by_esn] [ESN 01]\n"));
  ForgetCalls();
  for (const char *bad : {"ESN;reboot", "a$(id)", "x|y"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(DA_ERR_PARA, Call(norvane_agent_add_osd_to_monitor, std::string(bad)).status);
  }
  EXPECT_EQ(DA_ERR_PARA, Call(norvane_agent_add_osd_to_monitor, nullptr).status);
  EXPECT_EQ("", Calls());
  AddReply("norvane_agent_handle.sh add_monitor_by_esn* result=1;value=no disk;");
  EXPECT_EQ(DA_FAIL, Call(norvane_agent_add_osd_to_monitor, std::string("ESN02")).status);
}

TEST_F(ProcessRequests, RemonitorChecksTheBodyThenRunsAndReloads) {
  auto body = [](const std::string &esn, size_t len = REMONITOR_OSD_REQ_LEN) {
    std::string b = Text(esn, 64) + std::string(256, 'r');
    b.resize(len, 'r');
    return b;
  };
  struct Case {
    const char *name;
    std::string body;
    int status;
  } cases[] = {
      {"319 bytes", body("E1", 319), DA_FAIL},
      {"321 bytes", body("E1", 321), DA_FAIL},
      {"serial without terminator", std::string(64, 'E') + std::string(256, '\0'), DA_FAIL},
      {"shell character", body("E1;ls"), DA_FAIL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.status, Call(RemonitorOsdInstance, c.body).status);
  }
  EXPECT_EQ(DA_FAIL, Call(RemonitorOsdInstance, nullptr).status);
  EXPECT_EQ("", Calls());
  EXPECT_EQ(0, Call(RemonitorOsdInstance, body("E1")).status);
  const std::string calls = Calls();
  const size_t add = calls.find("norvane_agent_handle.sh [add_monitor_by_esn] [E1]");
  ASSERT_NE(std::string::npos, add);
  EXPECT_NE(std::string::npos, calls.find("monitor_process", add)) << "the lists are reloaded after the script";
  ForgetCalls();
  AddReply("norvane_agent_handle.sh add_monitor_by_esn* result=3;value=;");
  EXPECT_EQ(DA_ERR_ESN_NOT_EXIST_IN_MONITOR_LIST, Call(RemonitorOsdInstance, body("E2")).status);
  EXPECT_EQ(std::string::npos, Calls().find("monitor_process")) << "no reload after a failed script" << Calls();
}

TEST_F(ProcessRequests, ZkRedundancyAnswersOneSignedByte) {
  struct Case {
    const char *reply;
    int status;
    std::string body;
  } cases[] = {
      {"result=0;value=2;", 0, std::string(1, '\x02')},
      {"result=0;value=-1;", 0, std::string(1, '\xff')},
      {"result=1;value=;", DA_ERR_RUN_SHELL, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    AddReply(std::string("norvane_agent_handle.sh zk_redundancy ") + c.reply);
    Answer a = Call(queryZkClusterFault, std::string());
    EXPECT_EQ(c.status, a.status);
    EXPECT_EQ(c.body, a.body);
  }
  EXPECT_EQ(DA_ERR_PARA, Call(queryZkClusterFault, std::string("x")).status);
}

struct FaultCalls {
  static inline std::vector<std::string> seen;
  static int Fault(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *) {
    seen.push_back("fault");
    return 0;
  }
  static int Recover(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *) {
    seen.push_back("recover");
    return 7;
  }
};

TEST_F(ProcessRequests, FaultNoticeDispatchesByTypeAndNeverFakesSuccess) {
  auto notice = [](uint32_t type, size_t len = ARDENEL_NOTIFY_REQ_LEN) {
    ardenel_notify_uvo_req_t n{};
    strcpy(n.ip, "10.1.1.2");
    n.ctrl_id = 1;
    n.fault_type = type;
    std::string b(reinterpret_cast<const char *>(&n), sizeof n);
    b.resize(len, '\0');
    return b;
  };
  set_fault_notice_ops({});
  EXPECT_EQ(DA_FAIL, Call(ardenel_notify_uvo, notice(1)).status) << "no take-over built: not done";
  EXPECT_EQ(DA_FAIL, Call(ardenel_notify_uvo, notice(4)).status);
  FaultCalls::seen.clear();
  set_fault_notice_ops({FaultCalls::Fault, FaultCalls::Recover});
  EXPECT_EQ(0, Call(ardenel_notify_uvo, notice(2)).status);
  EXPECT_EQ(7, Call(ardenel_notify_uvo, notice(4)).status);
  EXPECT_EQ(0, Call(ardenel_notify_uvo, notice(3)).status) << "other types do nothing";
  EXPECT_EQ((std::vector<std::string>{"fault", "recover"}), FaultCalls::seen);
  EXPECT_EQ(DA_ERR_PARA, Call(ardenel_notify_uvo, notice(1, 71)).status);
  EXPECT_EQ(DA_ERR_PARA, Call(ardenel_notify_uvo, nullptr).status);
  EXPECT_EQ(1u + 1u, FaultCalls::seen.size());
  set_fault_notice_ops({});
}

}  // namespace
