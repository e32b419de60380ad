#include "deploy/node_maintenance.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "config/oru_sys_val.h"
#include "deploy/deploy_test_support.h"
#include "deploy/node_checks.h"
#include "devmon/devmon_roce.h"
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

// The injected latency reaches the ping mesh and, once taken, the source's record; the body is checked
// before anything is asked of the mesh.
TEST_F(NodeMaintenance, RocePingLatencyInjection) {
  {
    std::lock_guard<std::mutex> lk(g_src_info_lock);
    g_src_info = roce_ping_src{};
    g_src_info.be_infos.num = 1;
    snprintf(g_src_info.be_infos.infos[0].ip, sizeof(g_src_info.be_infos.infos[0].ip), "%s", "10.1.0.7");
  }
  auto recorded = [] {
    std::lock_guard<std::mutex> lk(g_src_info_lock);
    return g_src_info.be_infos.infos[0].delay_time;
  };
  auto body = [](const std::string &ip, int32_t delay, size_t extra = 0) {
    return Text(ip, 64) + Bytes(delay) + std::string(extra, 'x');
  };
  struct Case {
    const char *name;
    std::string body;
    const char *fail;  // the mesh operation that fails this time
    int status;
    int recorded;  // the source's latency afterwards
  } cases[] = {
      {"67 bytes", body("10.1.0.7", 500).substr(0, 67), nullptr, DA_ERR_PARA, 0},
      {"address without terminator", std::string(64, '1') + Bytes(int32_t{500}), nullptr, DA_ERR_PARA, 0},
      {"mesh refuses", body("10.1.0.7", 500), "lat_inject", DA_ERR_INNER_ERROR, 0},
      {"68 bytes", body("10.1.0.7", 500), nullptr, 0, 500},
      {"longer body, negative delay passed on", body("10.1.0.7", -3, 12), nullptr, 0, -3},
      {"unknown source: injected, nothing recorded", body("10.1.0.8", 900), nullptr, 0, -3},
      {"cleared", body("10.1.0.7", 0), nullptr, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fail != nullptr) qorlin_test_fail(c.fail);
    EXPECT_EQ(c.status, Call(norvane_agent_roce_ping_lat_inject, c.body).status);
    EXPECT_EQ(c.recorded, recorded());
  }
  EXPECT_EQ(DA_ERR_PARA, Call(norvane_agent_roce_ping_lat_inject, nullptr).status);
  // A refused body never reached the mesh: the failure set for it is still pending.
  qorlin_test_fail("lat_inject");
  EXPECT_EQ(DA_ERR_PARA, Call(norvane_agent_roce_ping_lat_inject, body("10.1.0.7", 1).substr(0, 40)).status);
  EXPECT_EQ(DA_ERR_INNER_ERROR, Call(norvane_agent_roce_ping_lat_inject, body("10.1.0.7", 1)).status);
  EXPECT_EQ(0, recorded());
}

}  // namespace
