#include <gtest/gtest.h>

#include "component_monitor/component_test_support.h"
#include "rep/component_names.h"
#include "utility/norvane_agent_err.h"

namespace {

TEST(ServiceName, Table) {
  char full[64];
  memset(full, 'a', sizeof(full));
  char dot[] = "dr.x";
  struct Case {
    const char *name;
    const char *text;
    int n;
    int want;
  } cases[] = {
      {"empty name is legal", "", 64, 0},
      {"letters digits underscore", "Dr_ccdb_9", 64, 0},
      {"63 characters fit a 64-byte field", nullptr, 64, 0},
      {"64 bytes without NUL", full, 64, 1},
      {"minus", "dr-x", 64, 1},
      {"dot", dot, 64, 1},
      {"blank", "dr x", 64, 1},
      {"slash", "../dr", 64, 1},
      {"high byte", "dr\xc3\xa9", 64, 1},
      {"no name", nullptr, 0, 1},
  };
  std::string n63(63, 'z');
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const char *text = c.text;
    if (text == nullptr && c.n == 64) text = n63.c_str();
    EXPECT_EQ(check_service_name_legal(text, c.n), c.want);
  }
}

class InstallPath : public comp_test::Fixture {};

TEST_F(InstallPath, Table) {
  struct Case {
    const char *name;
    const char *deploy;  // null: no file
    const char *type;
    int size;
    int want;
    const char *dir;
  } cases[] = {
      {"found", "[dr_cluster]\ninstallDir=/opt/norvane/service/dr\n", "dr", 256, 0, "/opt/norvane/service/dr"},
      {"cut to the buffer", "[dr_cluster]\ninstallDir=/opt/norvane/service/dr\n", "dr", 9, 0, "/opt/nor"},
      {"section without installDir", "[dr_cluster]\nserviceSoft=x\n", "dr", 256, 2, ""},
      {"other component only", "[daz_cluster]\ninstallDir=/opt/norvane/service/daz\n", "dr", 256, 2, ""},
      {"no deployment file", nullptr, "dr", 256, 1, ""},
      {"size 0", "[dr_cluster]\ninstallDir=/x\n", "dr", 0, DA_ERR_PARA, ""},
      {"no type", "[dr_cluster]\ninstallDir=/x\n", nullptr, 256, DA_ERR_PARA, ""},
  };
  const std::string file = "/opt/kelvane/agent/conf/componentConfig/component_deploy.cfg";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(root_.Path(file).c_str());
    if (c.deploy != nullptr) root_.Write(file, c.deploy);
    char buf[256] = {0};
    EXPECT_EQ(get_component_install_path(c.type, buf, c.size), c.want);
    if (c.want == 0) {
      EXPECT_STREQ(buf, c.dir);
    }
  }
}

TEST_F(InstallPath, MonitorScriptTakesEachPathAsOneArgument) {
  std::string odd = root_.Path("/opt/kelvane/agent/conf/a b'c*.cfg");
  refresh_config_file(odd.c_str());
  root_.AddReply("component_process_monitor.sh clear_process_cfg* result=3;value=busy;");
  EXPECT_EQ(remove_file(odd.c_str()), 1);
  root_.AddReply("component_process_monitor.sh clear_process_cfg* result=0;value=ok;");
  EXPECT_EQ(remove_file(odd.c_str()), 0);
  EXPECT_EQ(CallsRelOf("component_process_monitor.sh"),
            "component_process_monitor.sh [refresh_cfg] [/opt/kelvane/agent/conf/a b'c*.cfg]\n"
            "component_process_monitor.sh [clear_process_cfg] [/opt/kelvane/agent/conf/a b'c*.cfg]\n"
            "component_process_monitor.sh [clear_process_cfg] [/opt/kelvane/agent/conf/a b'c*.cfg]\n");
  // A refresh the script refuses is only logged.
  root_.AddReply("component_process_monitor.sh refresh_cfg* result=1;value=no;");
  refresh_config_file(odd.c_str());
  EXPECT_NE(RunLog().find("refresh cfg"), std::string::npos);
  // A line longer than 1023 characters is never run.
  ClearCalls();
  std::string longp(1100, 'x');
  EXPECT_EQ(remove_file(longp.c_str()), 1);
  EXPECT_EQ(CallsOf("component_process_monitor.sh"), "");
}

}  // namespace
