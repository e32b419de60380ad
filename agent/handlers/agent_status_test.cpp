#include "handlers/agent_status.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "config/runtime_cfg_test_support.h"
#include "monitor/agent_watchdog.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"

namespace {

using rtc_test::Body;
using rtc_test::Call;

std::vector<std::string> g_reports;
int g_report_result = 0;

class AgentStatus : public rtc_test::Fixture {
 protected:
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    g_reports.clear();
    g_report_result = 0;
    g_agent_status_hooks.report_all_process_version_info = [] {
      g_reports.push_back("all");
      return g_report_result;
    };
    g_agent_status_hooks.set_immediately_report_flag = [] { g_reports.push_back("flag"); };
  }
  void TearDown() override {
    g_agent_status_hooks = {};
    g_proto_err_test_switch = 0;
    is_process_monitor_exited = false;
    rtc_test::Fixture::TearDown();
  }
};

TEST_F(AgentStatus, HealthFollowsTheWatchdog) {
  for (bool exited : {false, true}) {
    SCOPED_TRACE(exited);
    is_process_monitor_exited = exited;
    Call call(0x42, 0, Body().U32(7).bytes());
    EXPECT_EQ(norvane_agent_query_agent_status(&call.req, &call.rsp), 0);
    EXPECT_EQ(call.rsp.status, exited ? DA_FAIL : 0);
    EXPECT_EQ(call.rsp.length, 0u);
    EXPECT_EQ(call.rsp.value, nullptr);
  }
}

TEST_F(AgentStatus, NodeVersion) {
  struct Case {
    const char *name;
    const char *file;  // null: no file
    int32_t status;
    std::string body;  // without the NUL the answer carries
  } cases[] = {
      {"installed version", "nodeVersion=8.2.0.1\n", 0, "8.2.0.1"},
      {"63 characters fill the body", nullptr, 0, std::string(63, 'v')},
      {"64 characters are too long", nullptr, DA_ERR_INNER_ERROR, std::string(64, 'v')},
      {"key missing", "otherVersion=1\n", DA_ERR_OPEN_FILE, ""},
      {"no file", "", DA_ERR_OPEN_FILE, ""},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/opt/kelvane/NorvaneAgentNodeVersion";
    if (c.file == nullptr) {
      root_.Write(path, "nodeVersion=" + c.body + "\n");
    } else if (*c.file == '\0') {
      unlink(root_.Path(path).c_str());
    } else {
      root_.Write(path, c.file);
    }
    Call call(0x9, 0, {});
    EXPECT_EQ(norvane_agent_get_node_version(&call.req, &call.rsp), 0);
    EXPECT_EQ(call.rsp.status, c.status);
    if (c.status == 0) {
      ASSERT_EQ(call.rsp.length, c.body.size() + 1);
      EXPECT_EQ(std::string(reinterpret_cast<char *>(call.rsp.value), call.rsp.length), c.body + '\0');
    } else {
      EXPECT_EQ(call.rsp.length, 0u);
      EXPECT_EQ(call.rsp.value, nullptr);
    }
  }
}

TEST_F(AgentStatus, UpgradeNotice) {
  struct Case {
    const char *name;
    Body body;
    int report_result;
    int32_t status;
    std::string reports;
  } cases[] = {
      {"type 0 only sets the flag", Body().U32(0), 0, 0, "flag"},
      {"type 1 reports at once", Body().U32(1), 0, 0, "all"},
      {"report fails", Body().U32(2), 9, DA_ERR_INNER_ERROR, "all"},
      {"3 bytes", Body().Fill(3), 0, DA_ERR_PARA, ""},
      {"5 bytes", Body().U32(1).Fill(1), 0, DA_ERR_PARA, ""},
      {"no body", Body(), 0, DA_ERR_PARA, ""},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_reports.clear();
    g_report_result = c.report_result;
    Call call(0x527, 0, c.body.bytes());
    if (c.body.size() == 0) call.req.value = nullptr;
    EXPECT_EQ(ReportVersionInfo(&call.req, &call.rsp), 0);
    EXPECT_EQ(call.rsp.status, c.status);
    std::string got;
    for (const std::string &r : g_reports) got += r;
    EXPECT_EQ(got, c.reports);
  }
  g_agent_status_hooks = {};
  for (uint32_t type : {0u, 1u}) {
    Call call(0x527, 0, Body().U32(type).bytes());
    EXPECT_EQ(ReportVersionInfo(&call.req, &call.rsp), 0);
    EXPECT_NE(call.rsp.status, 0) << "unregistered report service, type " << type;
  }
}

TEST_F(AgentStatus, ProtoErrTestSwitch) {
  struct Case {
    const char *name;
    Body body;
    int32_t status;
    int kept;
  } cases[] = {
      {"on", Body().U32(1), 0, 1},
      {"3 bytes keep it", Body().Fill(3), DA_ERR_PARA, 1},
      {"8 bytes keep it", Body().U32(0).U32(0), DA_ERR_PARA, 1},
      {"off", Body().U32(0), 0, 0},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    Call call(0x528, 0, c.body.bytes());
    EXPECT_EQ(norvane_agent_set_proto_err_test_switch(&call.req, &call.rsp), 0);
    EXPECT_EQ(call.rsp.status, c.status);
    EXPECT_EQ(g_proto_err_test_switch, c.kept);
  }
}

}  // namespace
