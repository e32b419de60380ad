// Test support of the deployment clears and checks: the supervision suite root with the
// configuration files they change, mdc_status and zk_status 1 before each case, the wait clock virtual.
#pragma once

#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "config/oru_ini.h"
#include "supervision/monitor_clear.h"
#include "supervision/supervision_test_support.h"
#include "utility/nrv_clock.h"

namespace node_deploy_test {

// The supervision suite root with the configuration files the clears change.
class DeployTest : public supervision_test::SupervisionTest {
 protected:
  static void SetUpTestSuite() {
    LaySuiteRoot({"30-conf.sh", "60-storage-clients.sh", "62-deploy.sh", "64-node-deploy.sh"});
    ASSERT_TRUE(root_->laid());
    cluster_info_ = oru_test::ReadFile(ClusterInfoFile());
  }
  void SetUp() override {
    SupervisionTest::SetUp();
    std::string info = cluster_info_;
    for (const char *key : {"mdc_status=0", "zk_status=0"}) {
      size_t at = info.find(key);
      ASSERT_NE(at, std::string::npos) << key;
      info[at + strlen(key) - 1] = '1';
    }
    oru_test::WriteFile(ClusterInfoFile(), info);
    g_delete_pool_flag = 0;
    nrv_wait_clock_virtual(true);
  }
  void TearDown() override {
    nrv_wait_clock_virtual(false);
    g_delete_pool_flag = 0;
    SupervisionTest::TearDown();
  }
  static std::string ClusterInfoFile() { return root_->Path("/opt/kelvane/agent/conf/norvane_cluster_info"); }
  static std::string ClusterKey(const char *key) {
    char value[256] = {0};
    if (read_profile_string("NORVANE_CLUSTER_INFO", key, value, sizeof(value), "", ClusterInfoFile().c_str()) != 0) {
      return "<absent>";
    }
    return value;
  }
  // The recorded script calls, one per line, the sandbox root cut from paths.
  static std::vector<std::string> CallLines() {
    std::vector<std::string> lines;
    std::istringstream in(Calls());
    for (std::string line; std::getline(in, line);) {
      for (size_t at; (at = line.find(root_->root())) != std::string::npos;) line.erase(at, root_->root().size());
      lines.push_back(line);
    }
    return lines;
  }
  // The calls that are script commands of the clears and backup copies, in order.
  static std::vector<std::string> ClearCalls() {
    std::vector<std::string> out;
    for (const std::string &l : CallLines()) {
      if (l.find("clear") != std::string::npos || l.find("refresh_usb") != std::string::npos) out.push_back(l);
    }
    return out;
  }
  static inline std::string cluster_info_;
};

inline const std::string kUsbInfo = "norvane_agent_handle.sh [refresh_usb] [/opt/kelvane/agent/conf/norvane_cluster_info]";
inline const std::string kUsbMon = "norvane_agent_handle.sh [refresh_usb] [/opt/kelvane/agent/conf/agentMonitor]";
inline const std::string kLvm = "norvane_agent_handle.sh [lvm_flow_control] [clear_zk_flow_control]";
inline const std::string kMonScript = "norvane_agent_handle_monitor_process.sh [monitor_process] ";

using NodeClear = DeployTest;

}  // namespace node_deploy_test
