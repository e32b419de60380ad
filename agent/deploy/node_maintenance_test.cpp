#include "deploy/node_maintenance.h"

#include <gtest/gtest.h>

#include <string>

#include "config/oru_sys_val.h"
#include "deploy/deploy_test_support.h"
#include "deploy/node_checks.h"
#include "handlers/handler_call_test_support.h"
#include "supervision/presence.h"
#include "utility/norvane_agent_err.h"

namespace {

using handler_test::Bytes;
using handler_test::Call;
using handler_test::Text;

class NodeMaintenance : public node_deploy_test::DeployTest {
 protected:
  static void ForgetCalls() { supervision_test::SupervisionTest::ClearCalls(); }
};

TEST_F(NodeMaintenance, ClearSystemEnvironmentChecksTheAddressOnly) {
  snprintf(g_agent_sys_val.g_cluster_sn, sizeof(g_agent_sys_val.g_cluster_sn), "%s", "CL 01");
  struct Case {
    const char *name;
    std::string body;
    uint8_t version;
    const char *reply;
    int status;
    bool runs;
  } cases[] = {
      {"16 bytes", Text("10.0.0.9", 16), 0, nullptr, 0, true},
      {"longer body", Text("10.0.0.9", 20), 0, nullptr, 0, true},
      {"64 bytes at version 42", Text("10.0.0.9", 64), 42, nullptr, 0, true},
      {"16 bytes at version 42", Text("10.0.0.9", 16), 42, nullptr, DA_ERR_PARA, false},
      {"pipe in the address", Text("10.0.0.9|ls", 16), 0, nullptr, DA_ERR_PARA, false},
      {"script fails", Text("10.0.0.9", 16), 0, "result=1;value=;", DA_ERR_CLEAR_SYSTEM_ENV, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ForgetCalls();
    if (c.reply != nullptr) AddReply(std::string("norvane_agent_handle.sh clear_sys_env* ") + c.reply);
    EXPECT_EQ(c.status, Call(norvane_agent_clear_system_environment, c.body, c.version).status);
    // The serial reaches the script as one argument; the address not at all.
    EXPECT_EQ(c.runs ? "norvane_agent_handle.sh [clear_sys_env] [CL 01]\n" : "", Calls());
  }
  EXPECT_EQ(DA_ERR_PARA, Call(norvane_agent_clear_system_environment, nullptr).status);
}

TEST_F(NodeMaintenance, MdcOperateBodies) {
  auto body = [](const std::string &info, const std::string &disk) { return Text(info, 16) + Text(disk, 64); };
  struct Case {
    const char *name;
    std::string body;
    int status;
  } cases[] = {
      {"79 bytes", body("zkClear", "").substr(0, 79), DA_ERR_PARA},
      {"81 bytes", body("zkClear", "") + "x", DA_ERR_PARA},
      {"info without terminator", std::string(16, 'z') + Text("", 64), DA_ERR_PARA},
      {"disk type without terminator", Text("zkClear", 16) + std::string(64, 'd'), DA_ERR_PARA},
      {"shell text in the disk type", body("zkClear", "m2;reboot"), DA_ERR_PARA},
      {"unknown operation", body("zkfix", ""), DA_ERR_PARA},
      {"check without ZooKeeper", body("zkFtCheck", ""), NRV_ERROR_ZK_EXIST},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.status, Call(norvane_agent_mdc_operate, c.body).status);
  }
  EXPECT_EQ(std::string::npos, Calls().find("mdc_operate")) << "nothing reached the script";
  Link("ZK", "zkdisk");
  EXPECT_EQ(0, Call(norvane_agent_mdc_operate, body("zkClear", "m2 disk")).status);
  EXPECT_NE(std::string::npos, Calls().find("norvane_agent_handle.sh [mdc_operate] [zkClear] [m2 disk]"));
}

}  // namespace
