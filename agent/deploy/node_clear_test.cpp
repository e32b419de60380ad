#include "node_clear.h"
#include "clear_node_body.h"
#include "clear_node_req.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/oru_ini.h"
#include "supervision/monitor_clear.h"
#include "supervision/storage_pool.h"
#include "deploy_test_support.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_clock.h"

namespace {

using node_deploy_test::NodeClear;
using node_deploy_test::kUsbInfo;
using node_deploy_test::kUsbMon;
using node_deploy_test::kLvm;
using node_deploy_test::kMonScript;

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
  const std::string kOpensmClear = "network_command.sh [opensm_op] [clear_opensm]";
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
      // The supervision entries go through the clear script first, then the instances, then the
      // clear's own command between the backups.
      {"opensm 16 by prefix", false, "opensm_x", "", 0,
       {kOpensmClear, kOpensmClear, kUsbInfo, kOpensmClear, kUsbMon}, "1", "1"},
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
    const char *reply;  // nullptr: the pool script's own answers
    int ret;
    unsigned long waited_ms;
    std::vector<std::string> calls;
  } const cases[] = {
      // A re-add that never ends is waited for 7 x 10 s, then the clearing goes on.
      {"flag held at 2, no pool", 2, nullptr, nullptr, 0, 70000, {}},
      {"idle, no pool", 0, nullptr, nullptr, 0, 0, {}},
      // A pool without a record has no supervision to end; its script runs and the pool is forgotten.
      {"pools 3 and 5", 0, "3@5", nullptr, 0, 0,
       {kUsbInfo, "norvane_agent_handle.sh [osd_clear_single_pool] [3] [1]", kUsbMon, kUsbInfo,
        "norvane_agent_handle.sh [osd_clear_single_pool] [5] [1]", kUsbMon}},
      // Forgetting pool 3 fails and ends the loop: pool 5 is never touched.
      {"forgetting pool 3 fails", 0, "3@5", "multi_pool_oper.sh rmv_storage_pool_info?3* result=1;value=no;",
       DA_ERR_CLEAR_NODE, 0, {kUsbInfo, "norvane_agent_handle.sh [osd_clear_single_pool] [3] [1]", kUsbMon}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.pools != nullptr) SetPools(ClusterInfoFile(), c.pools);
    if (c.reply != nullptr) AddReply(c.reply);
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
// (here forgetting pool 3, which the pool script refuses) ends the clear before the script and the
// backups.
TEST_F(NodeClear, WholeNodeStopsAtFirstFailureBeforeTheScript) {
  for (bool v51 : {false, true}) {
    SCOPED_TRACE(v51 ? "64-byte" : "16-byte");
    SetUp();
    SetPools(ClusterInfoFile(), "3");
    storage_param pool{};
    pool.pool_param.poolId = 3;
    ASSERT_EQ(save_pool_storage_info_2_mem(&pool), 0);
    AddReply("multi_pool_oper.sh rmv_storage_pool_info* result=1;value=no;");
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
    clear_all_pool_storage_info();
  }
}

TEST_F(NodeClear, DoClearForCfgStopsWhenTheBackupFails) {
  AddReply("norvane_agent_handle.sh refresh_usb*norvane_cluster_info result=1;value=failed;");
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

namespace {

// The clear-node request body: the record, the cluster serial and, in the long form, the ZooKeeper type.
std::vector<uint8_t> ClearBody(size_t len, const char *type, const char *zk_type = "") {
  std::vector<uint8_t> body(len, 0);
  const char ip[] = "10.0.0.9";
  if (len >= 83) {
    memcpy(body.data(), ip, sizeof(ip) - 1);
    memcpy(body.data() + 64, type, strlen(type));
    body[80] = 0xFF;
    body[81] = 0xFF;
    body[82] = 1;
  }
  if (len >= 179) memcpy(body.data() + 115, zk_type, strlen(zk_type));
  return body;
}

TEST_F(NodeClear, ClearNodeRequestTakesOnlyItsTwoLengths) {
  struct {
    size_t len;
    const char *type;
    const char *zk_type;
    int status;
    const char *script;  // a clear script the request must have run, or nullptr for none
  } const cases[] = {
      {114, "zk", "", DA_ERR_PARA, nullptr},
      {116, "zk", "", DA_ERR_PARA, nullptr},
      {180, "zk", "", DA_ERR_PARA, nullptr},
      {115, "zk", "", 0, "norvane_agent_handle.sh [clear_zk]\n"},
      {179, "zk", "m2_disk", 0, "norvane_agent_handle.sh [clear_zk] [m2_disk]\n"},
      {179, "zk", "a;b", DA_ERR_PARA, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.len) + " " + c.zk_type);
    SetUp();
    std::vector<uint8_t> body = ClearBody(c.len, c.type, c.zk_type);
    norvane_agent_req_hdr req{0xF00, static_cast<uint32_t>(body.size()), 42, body.data()};
    norvane_agent_rsp_hdr rsp{-1, 7, nullptr};
    EXPECT_EQ(norvane_agent_clear_node(&req, &rsp), c.status == 0 ? 0 : 1);
    EXPECT_EQ(rsp.status, c.status);
    if (c.script == nullptr) {
      EXPECT_EQ(Calls().find("[clear_zk]"), std::string::npos) << Calls();
      EXPECT_EQ(ClusterKey("zk_status"), "1");
    } else {
      EXPECT_NE(Calls().find(c.script), std::string::npos) << Calls();
      EXPECT_EQ(ClusterKey("zk_status"), "0");
    }
  }
}

// The record's fields as the wire carries them: the pool big-endian, the texts cut at their last byte.
TEST(ClearNodeBody, FieldsOfTheRecord) {
  std::vector<uint8_t> body(179, 'x');
  body[80] = 0x01;
  body[81] = 0x02;
  body[82] = 0;
  memset(body.data() + 115, 0, 64);
  memcpy(body.data() + 115, "m2", 2);
  body[0] = '1';
  norvane_agent_req_hdr req{0xF00, 179, 42, body.data()};
  clear_node_v51_t record{};
  char zk[64];
  ASSERT_EQ(analyze_clear_node_req(&req, &record, zk, sizeof(zk)), 0);
  EXPECT_EQ(record.poolId, 258);
  EXPECT_EQ(record.own_side, 0);
  EXPECT_EQ(strlen(record.manager_ip), 63u);
  EXPECT_EQ(strlen(record.type), 15u);
  EXPECT_STREQ(zk, "m2");
  body[5] = ';';
  EXPECT_EQ(analyze_clear_node_req(&req, &record, zk, sizeof(zk)), DA_ERR_PARA);
}

}  // namespace
