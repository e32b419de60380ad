#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "component_monitor/component_script.h"
#include "component_monitor/component_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using comp_test::Logo;

std::vector<nrv_u32> g_ids;
int ReadIds(const char *, nrv_u32, const char *, nrv_u32 **ids, int *count) {
  *count = static_cast<int>(g_ids.size());
  *ids = static_cast<nrv_u32 *>(calloc(g_ids.size() + 1, sizeof(nrv_u32)));
  for (size_t i = 0; i < g_ids.size(); ++i) (*ids)[i] = g_ids[i];
  return 0;
}

class ComponentScript : public comp_test::Fixture {
 protected:
  void SetUp() override {
    comp_test::Fixture::SetUp();
    component_register_rep_calls({comp_test::DrInstallPath, nullptr, nullptr, nullptr, ReadIds});
    component_get_conf();
    g_component_start_check_interval_ms = 1;
  }
  void TearDown() override {
    component_register_rep_calls({});
    comp_test::Fixture::TearDown();
  }
  void Replies(const std::string &lines) { conf_test::WriteFile(root_.Path("/replies"), lines, 0644); }
};

TEST_F(ComponentScript, StatusAnswers) {
  struct Case {
    const char *name;
    const char *reply;  // null: the stand-in's own "running"
    int want;
  } cases[] = {
      {"running", nullptr, 0},
      {"old spelling", "result=0;value=runing;", 0},
      {"running with a non-zero result", "result=7;value=running;", 0},
      {"capital R is not running", "result=0;value=Running;", 1},
      {"stopped", "result=0;value=stopped;", 1},
      {"busy code: not ready", "result=543053;value=x;", 4},
      {"no answer form", "garbage", 2},
  };
  process_logo cm = Logo("cm", "1");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Replies(c.reply ? std::string("dr_cm.sh status* ") + c.reply + "\n" : "");
    EXPECT_EQ(exec_script_get_process_run_status(&cm), c.want);
  }
}

TEST_F(ComponentScript, TimeoutSettings) {
  struct Case {
    const char *conf;
    int *var;
    int want;
  } cases[] = {
      {"component_stop_timeout=0\n", &g_component_stop_timeout, 60},
      {"component_stop_timeout=1000\n", &g_component_stop_timeout, 1000},
      {"component_stop_timeout=1001\n", &g_component_stop_timeout, 60},
      {"component_start_timeout=abc\n", &g_component_start_timeout, 30},
      {"component_query_timeout=1\n", &g_component_query_timeout, 1},
      {"check_send_count=101\n", &g_check_send_count, 3},
      {"change_disk_recover_period=43200\n", &g_change_disk_recover_period, 43200},
      {"", &g_component_setup_timeout, 300},
  };
  std::string conf = root_.Read("/opt/kelvane/agent/conf/norvane_agent_conf");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.conf);
    root_.Write("/opt/kelvane/agent/conf/norvane_agent_conf", conf + c.conf);
    component_get_conf();
    EXPECT_EQ(*c.var, c.want);
  }
}

// The values the table ends with are named in one line, each as " key is value".
TEST_F(ComponentScript, TimeoutSettingsAreNamedInOneLine) {
  std::string conf = root_.Read("/opt/kelvane/agent/conf/norvane_agent_conf");
  root_.Write("/opt/kelvane/agent/conf/norvane_agent_conf", conf + "component_stop_timeout=120\n");
  const size_t before = RunLog().size();
  component_get_conf();
  const std::string log = RunLog().substr(before);
  size_t lines = 0;
  std::string line;
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);) {
    if (l.find(" is ") == std::string::npos || l.find("get progress monitor timeout") != std::string::npos) continue;
    line = l;
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_NE(line.find("] component_get_conf: component_start_timeout is 30, component_setup_timeout is 300,"),
            std::string::npos) << line;
  EXPECT_NE(line.find(", component_stop_timeout is 120,"), std::string::npos) << line;
  EXPECT_NE(line.find(", component_start_check_interval_ms is "), std::string::npos) << line;
}

// A refused time-out is named as the file holds it.
TEST_F(ComponentScript, RefusedTimeoutIsShownAsWritten) {
  const std::string conf = root_.Read("/opt/kelvane/agent/conf/norvane_agent_conf");
  root_.Write("/opt/kelvane/agent/conf/norvane_agent_conf", "component_stop_timeout=90s\n" + conf);
  component_get_conf();
  EXPECT_EQ(g_component_stop_timeout, 60);
  const std::string want = "g_component_scripte_timeout illegal (component_stop_timeout=\"90s\" in " +
                           root_.Path("/opt/kelvane/agent/conf/norvane_agent_conf") + " is not a whole number)";
  EXPECT_NE(RunLog().find(want), std::string::npos) << RunLog();
}

TEST_F(ComponentScript, ActionsNeverRunScriptsOffTheWhiteList) {
  process_logo odd = Logo("cm", "1");
  snprintf(odd.component_type, sizeof(odd.component_type), "xx");  // /opt/norvane/service/dr/cm/script/xx_cm.sh
  int code = 0;
  EXPECT_EQ(exec_script_for_action_with_error_code(&odd, "start", 5, &code), DA_ERR_PARA);
  EXPECT_EQ(component_setup_process_with_error_code(&odd, &code), DA_ERR_PARA);
  EXPECT_EQ(component_stop_process(&odd), 1);
  EXPECT_EQ(component_clear_process(&odd), 1);
  EXPECT_EQ(component_clear_process_data(&odd), 1);
  EXPECT_EQ(CallsRel(), "");
}

TEST_F(ComponentScript, WordsFromFilesAreOneArgumentEach) {
  process_logo cm = Logo("cm", "1 2;reboot");
  EXPECT_EQ(component_stop_process(&cm), 0);
  EXPECT_EQ(start_component_process_for_monitor(&cm, 5), 0);
  EXPECT_EQ(CallsRel(),
            "dr_cm.sh [stop] [1 2;reboot]\n"
            "component_process_monitor.sh [start_async] [/opt/norvane/service/dr] [dr] [cm] [1 2;reboot]\n");
  ClearCalls();
  // The request's action text reaches the script whole.
  std::string script = root_.Path("/opt/norvane/service/dr/zk/script/dr_zk.sh");
  Replies("dr_zk.sh * result=5;value=x;\n");
  EXPECT_EQ(component_process_action("check ok; rm -rf /", script.c_str()), 5);
  Replies("dr_zk.sh * result=543054;value=x;\n");
  EXPECT_EQ(component_process_action("check", script.c_str()), 1);
  EXPECT_EQ(CallsRel(), "dr_zk.sh [check ok; rm -rf /]\ndr_zk.sh [check]\n");
}

TEST_F(ComponentScript, ResultCodes) {
  struct Case {
    const char *reply;
    int ret;
    int code;
  } cases[] = {{"result=0;value=ok;", 0, 0},
               {"result=12;value=no;", 0, 12},
               {"result=543053;value=busy;", 1, -1},
               {"garbage", 1, -1}};
  process_logo cm = Logo("cm", "1");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    Replies(std::string("dr_cm.sh setup* ") + c.reply + "\n");
    int code = -1;
    EXPECT_EQ(component_setup_process_with_error_code(&cm, &code), c.ret);
    EXPECT_EQ(code, c.code);
  }
}

TEST_F(ComponentScript, ListRestartStopsAtFirstFailure) {
  g_ids = {1, 2, 3};
  Replies("dr_cm.sh setup?2 result=543054;value=running;\n");
  EXPECT_EQ(component_restart_process(1, "dr", "cm", comp_test::kDrInstall), 1);
  EXPECT_EQ(CallsRel(),
            "dr_cm.sh [stop] [1]\ndr_cm.sh [setup] [1]\ndr_cm.sh [start] [1]\ndr_cm.sh [stop] [2]\n"
            "dr_cm.sh [setup] [2]\n");
  ClearCalls();
  Replies("dr_cm.sh start?1 result=9;value=x;\n");
  EXPECT_EQ(component_restart_process(1, "dr", "cm", comp_test::kDrInstall), 9);
  g_ids = {};
  ClearCalls();
  EXPECT_EQ(component_restart_process(1, "dr", "cm", comp_test::kDrInstall), 0);
  EXPECT_EQ(CallsRel(), "");
}

// Some seconds: the never-ready case runs the status stand-in 90 times (the checks' period is 1 ms).
TEST_F(ComponentScript, SyncStartOfScriptWatchedProcess) {
  process_logo zk = Logo("zk", "1", 1, shell_type);
  struct Case {
    const char *name;
    const char *replies;
    int ret;
    int code;
    const char *calls;
  } cases[] = {
      {"comes up", "", 0, 0, "dr_zk.sh [start] [1]\ndr_zk.sh [status] [1]\n"},
      {"start refused", "dr_zk.sh start* result=3;value=no;\n", 0, 3, "dr_zk.sh [start] [1]\n"},
      {"not ready then up",
       "dr_zk.sh status* result=543053;value=x;\n", 1, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    Replies(c.replies);
    int code = -1;
    if (c.calls == nullptr) {
      // Never ready: 90 checks, then a failed start.
      EXPECT_EQ(component_sync_start_process(&zk, &code), c.ret);
      EXPECT_EQ(CallsRel().size(), std::string("dr_zk.sh [start] [1]\n").size() +
                                       90 * std::string("dr_zk.sh [status] [1]\n").size());
      continue;
    }
    EXPECT_EQ(component_sync_start_process(&zk, &code), c.ret);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(CallsRel(), c.calls);
  }
}

}  // namespace
