#include "node_checks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "deploy_test_support.h"
#include "config/oru_sys_val.h"
#include "supervision/presence.h"
#include "supervision/storage_pool.h"
#include "utility/norvane_agent_err.h"

namespace {

using node_deploy_test::DeployTest;
using node_deploy_test::kUsbMon;

// Detaches the hook on both sides of a test, because it is a process-wide global and a leftover
// one would make the next attach fail.
class NodeChecks : public DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    detach_manage_ip_hook_for_test();
    hooked_.clear();
  }
  void TearDown() override {
    detach_manage_ip_hook_for_test();
    DeployTest::TearDown();
  }
  // Static, since the hook type is a plain function pointer that carries no object; the addresses
  // it receives therefore go into a static list.
  static void Hook(const char *ip) { hooked_.push_back(ip); }
  static inline std::vector<std::string> hooked_;
};

// The default pool 3 matches the pool of the planted OSD record and of the pool record in the
// table.
agent_check_node Check(const char *type, nrv_u16 pool = 3) {
  agent_check_node n{};
  snprintf(n.type, sizeof(n.type), "%s", type);
  n.poolId = pool;
  return n;
}

TEST_F(NodeChecks, CheckNodeAnswersByKind) {
  struct {
    const char *name;
    const char *type;
    std::vector<std::pair<const char *, nrv_u16>> linked;  // supervised records (name, pool)
    int want;
    int pool_osd_status = -1;  // a record of pool 3 with this osd_status; -1 none
  } const cases[] = {
      // ZooKeeper counts first: an MDC deployment is refused for a running ZooKeeper alone.
      {"mdc, zk runs", "mdc", {{"ZK", NO_POOL_ID}}, NRV_ERROR_ZK_EXIST},
      {"mdc, mdc runs", "mdc", {{"MDC", NO_POOL_ID}}, NRV_ERROR_MDC_EXIST},
      {"osd of the pool runs", "osd", {{"OSD", 3}}, NRV_ERROR_OSD_EXIST},
      // Without a running OSD, the pool record counts only once its OSD slots were recorded.
      {"pool record with osds", "osd", {}, NRV_ERROR_OSD_EXIST, 1},
      {"pool record without osds", "osd", {}, 0, 0},
      {"no pool record", "osd", {}, 0},
      {"capital kind", "VFS", {}, DA_ERR_CHECK_NODE},
      {"unknown kind", "jbod", {}, DA_ERR_CHECK_NODE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    int n = 0;
    // Gives each linked record its own second argument, p0, p1 and so on, so that several records
    // of a row stay apart.
    for (const auto &[name, pool] : c.linked) Link(name, ("p" + std::to_string(n++)).c_str(), pool);
    // Pool records live in global memory, so they are emptied before a row plants its own and
    // again after the check.
    clear_all_pool_storage_info();
    if (c.pool_osd_status >= 0) {
      auto pool = std::make_unique<storage_param>();
      pool->pool_param.poolId = 3;
      pool->osd_status = c.pool_osd_status;
      ASSERT_EQ(save_pool_storage_info_2_mem(pool.get()), 0);
    }
    agent_check_node node = Check(c.type);
    // The address matters for kinds that are looked up by it; the rows here are decided by name
    // and pool.
    EXPECT_EQ(check_node(&node, "10.0.0.9"), c.want);
    clear_all_pool_storage_info();
    TearDown();
  }
}

// With nothing supervised the script decides: its default reply leaves the MDC absent, and a reply
// with result=1 turns the same check into NRV_ERROR_MDC_EXIST.
TEST_F(NodeChecks, CheckNodeAbsentKindAsksTheScript) {
  agent_check_node node = Check("mdc");
  EXPECT_EQ(check_node(&node, "10.0.0.9"), 0);
  AddReply("norvane_agent_handle.sh check_mdc result=1;value=failed;");
  EXPECT_EQ(check_node(&node, "10.0.0.9"), NRV_ERROR_MDC_EXIST);
}

mdc_zk_operate_req Op(const char *info, const char *disk_type = "") {
  mdc_zk_operate_req r{};
  snprintf(r.info, sizeof(r.info), "%s", info);
  snprintf(r.meteDiskType, sizeof(r.meteDiskType), "%s", disk_type);
  return r;
}

// Compares the recorded calls in order. The zkClear row expects two backups of the monitor file,
// one from ending supervision before the script and one from mdc_operate after it.
TEST_F(NodeChecks, MdcOperateRunsItsCommandOrRefuses) {
  struct {
    const char *name;
    const char *info;
    const char *disk_type;
    bool zk_supervised;
    const char *reply;  // a reply line for the mdc_operate call, or nullptr
    int want;
    std::vector<std::string> calls;  // mdc_operate and backup calls, in order
    bool zk_left;                    // the ZooKeeper record is still supervised
  } const cases[] = {
      {"check, zk not supervised", "zkFtCheck", "", false, nullptr, NRV_ERROR_ZK_EXIST, {}, false},
      {"check, zk supervised", "zkFtCheck", "", true, nullptr, 0,
       {"norvane_agent_handle.sh [mdc_operate] [zkFtCheck]", kUsbMon}, true},
      {"check fails", "zkFtCheck", "", true, "result=1;value=failed;", NRV_ERROR_ZK_EXIST,
       {"norvane_agent_handle.sh [mdc_operate] [zkFtCheck]"}, true},
      {"mdc check, none", "mdcFtCheck", "", false, nullptr, NRV_ERROR_MDC_EXIST, {}, false},
      // The disk type reaches the script as one argument.
      {"zk clear", "zkClear", "m2 disk", true, nullptr, 0,
       {kUsbMon, "norvane_agent_handle.sh [mdc_operate] [zkClear] [m2 disk]", kUsbMon}, false},
      // A disk type a shell would act on is refused before supervision is touched.
      {"zk clear, shell text", "zkClear", "m2;reboot", true, nullptr, DA_ERR_PARA, {}, true},
      {"unknown", "zkfix", "", true, nullptr, DA_ERR_PARA, {}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.zk_supervised) Link("ZK", "zkdisk");
    // The pattern ends in a star, so the reply applies whatever operation word follows
    // mdc_operate.
    if (c.reply != nullptr) AddReply(std::string("norvane_agent_handle.sh mdc_operate* ") + c.reply);
    mdc_zk_operate_req req = Op(c.info, c.disk_type);
    EXPECT_EQ(mdc_operate(&req), c.want);
    std::vector<std::string> calls;
    for (const std::string &l : CallLines()) {
      if (l.find("mdc_operate") != std::string::npos || l.find("refresh_usb") != std::string::npos) calls.push_back(l);
    }
    EXPECT_EQ(calls, c.calls) << Calls();
    process_node_s *node = nullptr;
    // Shows whether supervision was touched: a refused or failed operation leaves the record, and
    // a clear removes it.
    EXPECT_EQ(check_process_in_memory_no_safe("ZK", "zkdisk", &node) == 0, c.zk_left);
    TearDown();
  }
  EXPECT_EQ(mdc_operate(nullptr), DA_ERR_PARA);
}

// Starts from the same address in memory and in the file, so the first update has nothing to do
// and the second has to reach memory, file, hook and backup.
TEST_F(NodeChecks, ManagerIpChangeWritesWholeFileAndTellsTheHook) {
  const std::string file = root_->Path("/opt/kelvane/agent/conf/norvane_manager_ip");
  snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "%s", "10.0.0.1");
  oru_test::WriteFile(file, "norvane_manager_ip=10.0.0.1\n");
  ASSERT_EQ(attach_manage_ip_hook(Hook), 0);
  // The later check of hooked_ proves that the refused hook did not replace the first one.
  EXPECT_EQ(attach_manage_ip_hook([](const char *) {}), 1);  // the first hook stays

  // The current address: nothing written, nobody told.
  EXPECT_EQ(update_manage_ip("10.0.0.1"), 0);
  EXPECT_TRUE(hooked_.empty());
  // No script call at all, so the unchanged address did not trigger a backup either.
  EXPECT_EQ(Calls(), "");

  EXPECT_EQ(update_manage_ip("10.0.0.2"), 0);
  EXPECT_EQ(hooked_, std::vector<std::string>{"10.0.0.2"});
  EXPECT_STREQ(g_agent_sys_val.manager_ip, "10.0.0.2");
  EXPECT_EQ(oru_test::ReadFile(file), "norvane_manager_ip=10.0.0.2\n");
  EXPECT_NE(Calls().find("[refresh_usb] [" + file + "]"), std::string::npos) << Calls();
  EXPECT_EQ(update_manage_ip(nullptr), 1);
}

// The address file is replaced, never truncated in place: a reader holding the old file keeps
// reading the old whole line.
TEST_F(NodeChecks, ManagerIpFileIsReplacedNotTruncated) {
  const std::string file = root_->Path("/opt/kelvane/agent/conf/norvane_manager_ip");
  snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "%s", "10.0.0.1");
  oru_test::WriteFile(file, "norvane_manager_ip=10.0.0.1\n");
  // Opened before the update and read after it. With a replaced file this handle still refers to
  // the old content; writing in place would show through it.
  FILE *old = fopen(file.c_str(), "r");
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(update_manage_ip("10.0.0.3"), 0);
  char line[64] = {0};
  ASSERT_NE(fgets(line, sizeof(line), old), nullptr);
  fclose(old);
  EXPECT_STREQ(line, "norvane_manager_ip=10.0.0.1\n");
  EXPECT_EQ(oru_test::ReadFile(file), "norvane_manager_ip=10.0.0.3\n");
}

// A failing script hands its own status 7 to the caller and no backup is made. When the script
// succeeds but the backup fails, the result is DA_ERR_SET_SYS_PARA, and a null argument gives
// DA_ERR_PARA.
TEST_F(NodeChecks, SysParaBackupFollowsTheScript) {
  const std::string file = root_->Path("/opt/kelvane/agent/conf/norvane_agent_conf");
  const std::string script = root_->Path("/opt/kelvane/agent/script/norvane_agent_handle.sh") + " set_sys_para x";
  AddReply("norvane_agent_handle.sh set_sys_para* result=7;value=failed;");
  EXPECT_EQ(refresh_sys_para_to_usb(script.c_str(), file.c_str()), 7) << Calls();
  EXPECT_EQ(Calls().find("refresh_usb"), std::string::npos) << Calls();
  AddReply("norvane_agent_handle.sh set_sys_para* result=0;value=ok;");
  AddReply("norvane_agent_handle.sh refresh_usb* result=1;value=failed;");
  EXPECT_EQ(refresh_sys_para_to_usb(script.c_str(), file.c_str()), DA_ERR_SET_SYS_PARA);
  EXPECT_EQ(refresh_sys_para_to_usb(nullptr, file.c_str()), DA_ERR_PARA);
  EXPECT_EQ(refresh_sys_para_to_usb(script.c_str(), nullptr), DA_ERR_PARA);
}

}  // namespace
