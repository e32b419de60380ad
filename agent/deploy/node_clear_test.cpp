#include "node_clear.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/oru_ini.h"
#include "supervision/monitor_clear.h"
#include "supervision/supervision_test_support.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_clock.h"

namespace {

// The supervision suite root with the configuration files the clears change.
class NodeClear : public supervision_test::SupervisionTest {
 protected:
  static void SetUpTestSuite() {
    SupervisionTest::SetUpTestSuite();
    ASSERT_TRUE(oru_test::LayParts(root_->root(), {"30-conf.sh"}));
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

const std::string kUsbInfo = "norvane_agent_handle.sh [refresh_usb] [/opt/kelvane/agent/conf/norvane_cluster_info]";
const std::string kUsbMon = "norvane_agent_handle.sh [refresh_usb] [/opt/kelvane/agent/conf/agentMonitor]";
const std::string kLvm = "norvane_agent_handle.sh [lvm_flow_control] [clear_zk_flow_control]";
const std::string kMonScript = "norvane_agent_handle_monitor_process.sh [monitor_process] ";

clear_node_t Record16(const char *type, const char *ip = "10.0.0.9", nrv_u16 pool = 0xFFFF) {
  clear_node_t r{};
  snprintf(r.manager_ip, sizeof(r.manager_ip), "%s", ip);
  memcpy(r.type, type, strnlen(type, sizeof(r.type)));
  r.poolId = pool;
  return r;
}

clear_node_v51_t Record64(const char *type, const char *ip = "10.0.0.9", nrv_u16 pool = 0xFFFF, nrv_u8 side = 1) {
  clear_node_v51_t r{};
  snprintf(r.manager_ip, sizeof(r.manager_ip), "%s", ip);
  memcpy(r.type, type, strnlen(type, sizeof(r.type)));
  r.poolId = pool;
  r.own_side = side;
  return r;
}

// One clear of either form: the result, the script and backup calls in order, the statuses left.
struct ClearCase {
  const char *name;
  bool v51;
  const char *type;
  const char *zk_type;
  int ret;
  std::vector<std::string> calls;  // clear commands and backup copies, in order
  const char *zk_status;
  const char *mdc_status;
};

TEST_F(NodeClear, ClearsEachKindInOrder) {
  const std::string zkClear = kMonScript + "[zk_clear]";
  const std::string mdcClear = kMonScript + "[mdc_clear]";
  const ClearCase cases[] = {
      {"zk", false, "zk", "", 0,
       {zkClear, kLvm, kUsbInfo, "norvane_agent_handle.sh [clear_zk]", kUsbMon}, "0", "1"},
      {"zk with type", true, "zk", "m2", 0,
       {zkClear, kLvm, kUsbInfo, "norvane_agent_handle.sh [clear_zk] [m2]", kUsbMon}, "0", "1"},
      {"mdc", false, "mdc", "", 0,
       {zkClear, mdcClear, kLvm, kUsbInfo, "norvane_agent_handle.sh [clear_mdc_zk]", kUsbMon}, "0", "0"},
      {"only_mdc", true, "only_mdc", "", 0,
       {mdcClear, kUsbInfo, "norvane_agent_handle.sh [clear_only_mdc]", kUsbMon}, "1", "0"},
      // The VBS script runs once, by component, before the backups; the tail does not run it again.
      {"vbs", false, "vbs", "", 0,
       {"norvane_agent_handle.sh [clear_vbs] [10.0.0.9]", kUsbInfo, kUsbMon}, "1", "1"},
      {"opensm 16 by prefix", false, "opensm_x", "", DA_ERR_CLEAR_NODE,
       {"network_command.sh [opensm_op] [clear_opensm]"}, "1", "1"},
      // The 64-byte form compares exactly: "osdx" is no OSD clear but an unknown data-service kind.
      {"osdx 64 exact", true, "osdx", "", DA_ERR_CLEAR_NODE, {}, "1", "1"},
      {"unknown kind", false, "nosuch", "", DA_ERR_CLEAR_NODE, {}, "1", "1"},
  };
  for (const ClearCase &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    int ret = c.v51 ? [&] {
      clear_node_v51_t r = Record64(c.type);
      return clear_node_v51(&r, c.zk_type);
    }()
                    : [&] {
                        clear_node_t r = Record16(c.type);
                        return clear_node(&r);
                      }();
    EXPECT_EQ(ret, c.ret);
    EXPECT_EQ(ClearCalls(), c.calls) << Calls();
    EXPECT_EQ(ClusterKey("zk_status"), c.zk_status);
    EXPECT_EQ(ClusterKey("mdc_status"), c.mdc_status);
  }
}

}  // namespace
