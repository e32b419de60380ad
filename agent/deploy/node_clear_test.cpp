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

// A pool list in the cluster information file for the OSD clearing.
void SetPools(const std::string &file, const std::string &list) {
  std::string info = oru_test::ReadFile(file);
  info.replace(info.find("[NORVANE_CLUSTER_INFO]\n"), 23, "[NORVANE_CLUSTER_INFO]\nosd_pool_list=" + list + "\n");
  oru_test::WriteFile(file, info);
}

TEST_F(NodeClear, ClearOsdWaitsForReaddThenTakesTheFlag) {
  struct {
    const char *name;
    int flag_before;
    const char *pools;  // nullptr: no pool list
    int ret;
    unsigned long waited_ms;
    std::vector<std::string> calls;
  } const cases[] = {
      // A re-add that never ends is waited for 7 x 10 s, then the clearing goes on.
      {"flag held at 2, no pool", 2, nullptr, 0, 70000, {}},
      {"idle, no pool", 0, nullptr, 0, 0, {}},
      // A pool without a record has no supervision to end; its script runs, then forgetting the pool
      // fails and ends the loop: pool 5 is never touched.
      {"pools 3 and 5", 0, "3@5@", DA_ERR_CLEAR_NODE, 0,
       {kUsbInfo,
        "norvane_agent_handle.sh [osd_clear_single_pool] [3] [1]", kUsbMon}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.pools != nullptr) SetPools(ClusterInfoFile(), c.pools);
    g_delete_pool_flag = c.flag_before;
    EXPECT_EQ(clear_osd(CLEAR_NODE_ALL_POOLS, 1), c.ret);
    EXPECT_EQ(g_delete_pool_flag, 0);
    EXPECT_EQ(nrv_wait_clock_ms(), c.waited_ms);
    EXPECT_EQ(ClearCalls(), c.calls) << Calls();
  }
}

TEST_F(NodeClear, StopMonitorRemovesOnlyThePool) {
  Link("OSD", "sn3a", 3);
  Link("OSD", "sn5a", 5);
  Link("ZK", "zkdisk");
  EXPECT_EQ(stop_monitor("OSD", nullptr, 3), 0);
  process_node_s *node = nullptr;
  EXPECT_EQ(check_process_in_memory_no_safe("OSD", "sn3a", &node), -2);
  EXPECT_EQ(check_process_in_memory_no_safe("OSD", "sn5a", &node), 0);
  EXPECT_EQ(check_process_in_memory_no_safe("ZK", "zkdisk", &node), 0);
  EXPECT_EQ(ClearCalls(), std::vector<std::string>{kUsbMon});
  EXPECT_EQ(stop_monitor("NOSUCH", nullptr, 3), DA_ERR_PROCESS_MONITOR);
}

// The whole node: supervision ends and the statuses drop before anything fails; a step that fails
// (here the OpenSM instances, not in this build) ends the clear before the script and the backups.
TEST_F(NodeClear, WholeNodeStopsAtFirstFailureBeforeTheScript) {
  for (bool v51 : {false, true}) {
    SCOPED_TRACE(v51 ? "64-byte" : "16-byte");
    SetUp();
    Link("ZK", "zkdisk");
    Link("MDC", "mdc1");
    Link("OSD", "sn3a", 3);
    clear_node_t r16 = Record16("all_pools");
    clear_node_v51_t r64 = Record64("all");
    EXPECT_EQ(v51 ? clear_node_v51(&r64, "") : clear_node(&r16), DA_ERR_CLEAR_NODE);
    EXPECT_EQ(process_monitor_lists_is_empty(), 1);
    EXPECT_EQ(ClusterKey("zk_status"), "0");
    EXPECT_EQ(ClusterKey("mdc_status"), "0");
    for (const std::string &l : ClearCalls()) {
      EXPECT_EQ(l.find("[clear_node]"), std::string::npos) << l;
      EXPECT_EQ(l.find("refresh_usb"), std::string::npos) << l;
    }
  }
}

TEST_F(NodeClear, DoClearForCfgStopsWhenTheBackupFails) {
  AddReply("norvane_agent_handle.sh refresh_usb*norvane_cluster_info result=1;value=;");
  EXPECT_EQ(do_clear_for_cfg("x clear_zk", 512), DA_ERR_CLEAR_NODE);
  for (const std::string &l : ClearCalls()) EXPECT_EQ(l.find("[clear_zk]"), std::string::npos) << l;
  EXPECT_EQ(do_clear_for_cfg(nullptr, 512), DA_ERR_PARA);
}

TEST_F(NodeClear, RollbackOfUnknownNameStillRefreshesTheBackup) {
  rollback_process_server("JBOD", 0xFFFF, "null", "10.0.0.9");
  EXPECT_EQ(ClearCalls(), std::vector<std::string>{kUsbMon});
}

// A manager address with shell text reaches the script as one argument.
TEST_F(NodeClear, ManagerIpIsOneArgument) {
  clear_node_t r = Record16("vbs", "1.2.3.4;id");
  EXPECT_EQ(clear_node(&r), 0);
  EXPECT_NE(Calls().find("norvane_agent_handle.sh [clear_vbs] [1.2.3.4;id]"), std::string::npos) << Calls();
}

}  // namespace
