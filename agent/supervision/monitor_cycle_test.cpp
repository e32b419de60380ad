// One monitor cycle at a time over real lists, with the stand-in scripts: which records leave the
// lists and the file, the restarts per type in the cycle's order, ZooKeeper judged on a copy, the
// compute node, a failed removal and the hooks of the OSD step.
#include "monitor_cycle.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "client_pool/agent_client_pool.h"
#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "utility/norvane_agent_err.h"
#include "disk/zk_slot_file.h"
#include "fml/fml.h"
#include "process_alarm.h"
#include "monitor_ops.h"
#include "node_clear.h"
#include "process_check.h"
#include "client_tables_test_support.h"
#include "supervision_test_support.h"
#include "vbs_status.h"

namespace supervision_test {
namespace {

const char kCycleFile[] =
    "[ZK_PROCESS]\nzk_para=Z1\nzk_alarm_status=True\nzk_is_monitor=True\nprocess_name=ZK\n\n"
    "[MDC_PROCESS]\nmdc_alarm_status=True\nmdc_is_monitor=True\nprocess_name=MDC\n\n"
    "[VFS_PROCESS]\nvfs_1_is_monitor=True\nvfs_1_para=21\nvfs_alarm_status=True\nvfs_num=1\nprocess_name=VFS\n\n"
    "[KVS_PROCESS]\nkvs_1_is_monitor=True\nkvs_1_para=31\nkvs_alarm_status=True\nkvs_num=1\nprocess_name=KVS\n\n"
    "[OPENSM_PROCESS]\nopensm_1_is_monitor=True\nopensm_1_para=ib0\nopensm_alarm_status=True\nopensm_num=1\n"
    "process_name=OPENSM\n";

// The node clear is the deployment's; here it takes the MDC out of memory, as the clear does first,
// and records what it was asked.
std::vector<std::string> g_clears;
int RecordingClear(const clear_node_t *record) {
  g_clears.push_back(std::string(record->type) + " pool " + std::to_string(record->poolId));
  return del_monitor_process_from_memory("MDC", "");
}

class MonitorCycleTest : public SupervisionTest {
 protected:
  void SetUp() override {
    SupervisionTest::SetUp();
    g_clears.clear();
    supervision_set_clear_node(RecordingClear);
    SetFile(kCycleFile);
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "127.0.0.2");
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "198.51.100.1");
    mkdir(root_->Path("/var").c_str(), 0755);
    mkdir(root_->Path("/var/log").c_str(), 0755);
    unlink(root_->Path(FML_ALARM_JOURNAL).c_str());
    g_node_role_is_compute = false;
    g_zk_check_times = 5;
    g_zk_exception_type = 0;
    saved_slot_ = g_zk_slot.load();
    g_zk_slot = 129;
    g_osd_cycle_hooks = {};
    TEST_set_vbs_retry_pause_ms(0);
    LoadClientTables();
  }
  void TearDown() override {
    g_node_role_is_compute = false;
    g_zk_slot = saved_slot_;
    g_osd_cycle_hooks = {};
    supervision_set_clear_node(nullptr);
    ClearClientTables();
    SupervisionTest::TearDown();
  }
  static void ClearClientTables() {
    clear_vfs_info("192.0.2.9");
    clear_vbs_info("192.0.2.9");
    free(g_process_op_info[NODE_PROCESS_KVS].head);
    g_process_op_info[NODE_PROCESS_KVS].head = nullptr;
    g_process_op_info[NODE_PROCESS_KVS].process_manager_num = 0;
  }
  // VFS 21, KVS 31 and VBS 41 (status 7) of the manager 192.0.2.9.
  static void LoadClientTables() {
    ClearClientTables();
    AddVfsManager("192.0.2.9", {21});
    AddKvsManager("192.0.2.9", {31});
    AddVbsManager("192.0.2.9", {{41, 7}});
  }
  static bool InMemory(const char *name, const char *para) {
    process_node_s *n = nullptr;
    return check_process_in_memory_no_safe(name, para, &n) == 0;
  }
  // A record that a cycle judges as silent: no heartbeat, credit spent.
  static process_node_s *Silent(const char *name, const char *para, int slot = 0) {
    process_node_s *n = Link(name, para);
    n->process.monitor_status = -1;
    n->process.timeouts = 0;
    n->process.slot = slot;
    return n;
  }
  // The calls whose line holds one of the words, in order, each cut to its script and action.
  static std::vector<std::string> CallsWith(std::initializer_list<const char *> words) {
    std::vector<std::string> out;
    std::istringstream in(Calls());
    for (std::string l; std::getline(in, l);) {
      for (const char *w : words) {
        if (l.find(w) != std::string::npos) {
          out.push_back(l);
          break;
        }
      }
    }
    return out;
  }
  int saved_slot_ = -1;
};

TEST_F(MonitorCycleTest, RemovalRulePerList) {
  struct Case {
    const char *name;
    const char *para;
    int is_monitor;
    int send_alarm_status;
    bool removed;
  };
  const Case cases[] = {
      {"OPENSM", "ib0", 1, ALARM_CLEAR_SENT, true},   {"OPENSM", "ib0", 1, ALARM_CLEAR_FAILED, false},
      {"OPENSM", "ib0", 0, ALARM_CLEAR_SENT, false},  {"JBODMNG", "", 1, ALARM_SEND_NONE, true},
      {"JBODMNG", "", 1, ALARM_RAISE_FAILED, true},   {"WQV", "", 0, ALARM_CLEAR_SENT, false},
      {"ZK", "Z1", 1, ALARM_CLEAR_SENT, true},        {"ZK", "Z1", 1, ALARM_RAISE_SENT, false},
      {"MDC", "", 1, ALARM_CLEAR_SENT, true},         {"MDC", "", 1, ALARM_CLEAR_FAILED, false},
      {"VFS", "21", 1, ALARM_CLEAR_SENT, true},       {"VFS", "21", 1, ALARM_RAISE_FAILED, false},
      {"KVS", "31", 1, ALARM_CLEAR_SENT, true},       {"KVS", "31", 3, ALARM_CLEAR_SENT, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " is_monitor=" + std::to_string(c.is_monitor) +
                 " send_alarm_status=" + std::to_string(c.send_alarm_status));
    SetUp();
    process_node_s *n = Link(c.name, c.para);
    n->process.is_monitor = c.is_monitor;
    n->process.send_alarm_status = c.send_alarm_status;
    n->process.timeouts = 1;
    n->process.monitor_status = 0;
    // A failed alarm is sent again first: keep it failing so the state stays as the case sets it.
    oru_test::WriteFile(root_->Path(FML_ALARM_REFUSE), "100\n");
    process_operation();
    EXPECT_EQ(!InMemory(c.name, c.para), c.removed);
    bool copied = Calls().find("[refresh_usb]") != std::string::npos;
    EXPECT_EQ(copied, c.removed) << "the file goes to the backup medium after removals";
    unlink(root_->Path(FML_ALARM_REFUSE).c_str());
  }
}

TEST_F(MonitorCycleTest, GivenUpRecordsLeaveTheFile) {
  for (const auto &[name, para] : std::vector<std::pair<const char *, const char *>>{
           {"ZK", "Z1"}, {"VFS", "21"}, {"KVS", "31"}, {"OPENSM", "ib0"}}) {
    process_node_s *n = Link(name, para);
    n->process.is_monitor = 1;
    n->process.send_alarm_status = ALARM_CLEAR_SENT;
  }
  process_operation();
  std::string f = File();
  for (const char *key : {"zk_is_monitor=False", "vfs_1_is_monitor=False", "kvs_1_is_monitor=False",
                          "opensm_1_is_monitor=False"}) {
    EXPECT_NE(f.find(key), std::string::npos) << key << "\n" << f;
  }
  EXPECT_TRUE(process_monitor_lists_is_empty());
}

TEST_F(MonitorCycleTest, MdcIsClearedOffTheNode) {
  process_node_s *n = Link("MDC", "");
  n->process.is_monitor = 1;
  n->process.send_alarm_status = ALARM_CLEAR_SENT;
  n->poolId = 3;
  process_operation();
  EXPECT_FALSE(InMemory("MDC", ""));
  EXPECT_EQ(g_clears, std::vector<std::string>{"only_mdc pool 3"});
  EXPECT_FALSE(CallsWith({"mdc_clear"}).empty()) << Calls();
}

TEST_F(MonitorCycleTest, MdcStaysWhenNoNodeClearIsRegistered) {
  supervision_set_clear_node(nullptr);
  EXPECT_EQ(DA_ERR_CLEAR_NODE, clear_node_by_supervisor(nullptr));
}

TEST_F(MonitorCycleTest, FailedProcessesRestartInTheCycleOrder) {
  AddReply("network_command.sh check_opensm* result=1;value=x;");
  AddReply("norvane_agent_handle_monitor_process.sh monitor_process?jbodmng_status result=1;value=x;");
  AddReply("norvane_agent_handle_monitor_process.sh monitor_process?zk_status* result=1;value=x;");
  // Linked in another order than the cycle walks them.
  Silent("KVS", "31");
  Silent("VFS", "21");
  Silent("MDC", "");
  Silent("ZK", "Z1", 129);
  Silent("JBODMNG", "");
  Silent("OPENSM", "ib0");
  process_operation();
  const std::string m = "norvane_agent_handle_monitor_process.sh [monitor_process] ";
  const std::string h = "norvane_agent_handle.sh ";
  std::vector<std::string> want = {
      "network_command.sh [opensm_op] [start_opensm] [ib0]",
      m + "[jbodmng_start]",
      h + "[stat_operate] [stop_zk_stat] [zk_disk_io_stat]",
      m + "[zk_start] [Z1] [/dev/null]",
      h + "[stat_operate] [stop_zk_stat] [zk_disk_io_stat]",
      h + "[stat_operate] [start_zk_stat] [zk_disk_io_stat]",
      h + "[add_mdc] [" + root_->Path("/opt/kelvane/persistence_layer/mdc/conf/mdc_conf.cfg") + "] [1]",
      h + "[vfs_clear_resource]",
      h + "[add_vfs] [21] [" + root_->Path("/opt/norvane/vfs/conf/vfs_192.0.2.9_conf.cfg") + "] [1]",
      h + "[add_kvs] [31] [" + root_->Path("/opt/norvane/kvs/conf/kvs_192.0.2.9_conf.cfg") + "] [1]",
  };
  EXPECT_EQ(CallsWith({"_start]", "start_opensm", "stat_operate", "[add_", "vfs_clear_resource"}), want);
  process_node_s *vfs = nullptr;
  ASSERT_EQ(check_process_in_memory_no_safe("VFS", "21", &vfs), 0);
  EXPECT_EQ(vfs->process.start_flag, 1) << "a started VFS is judged by its start next";
}

TEST_F(MonitorCycleTest, VfsWhoseResourcesDoNotClearIsNotStarted) {
  AddReply("norvane_agent_handle.sh vfs_clear_resource result=1;value=x;");
  Silent("VFS", "21");
  process_operation();
  EXPECT_FALSE(CallsWith({"vfs_clear_resource"}).empty());
  EXPECT_TRUE(CallsWith({"[add_vfs]"}).empty()) << Calls();
}

TEST_F(MonitorCycleTest, ZooKeeperJudgedOnACopyWrittenBack) {
  AddReply("norvane_agent_handle_monitor_process.sh monitor_process?zk_status* result=1;value=x;");
  process_node_s *a = Silent("ZK", "Z1", 129);
  a->process.timeouts = 3;
  process_operation();
  EXPECT_EQ(a->process.detail_retcode, 1) << "the check's changes reach the list record";
  EXPECT_EQ(a->process.timeouts, 2);
  EXPECT_EQ(g_zk_check_times, 5);
}

TEST_F(MonitorCycleTest, ComputeNodeSkipsZooKeeperAndTheOtherList) {
  g_node_role_is_compute = true;
  AddReply("network_command.sh check_opensm* result=1;value=x;");
  Silent("ZK", "Z1", 129);
  Silent("JBODMNG", "");
  Silent("OPENSM", "ib0");
  process_operation();
  EXPECT_TRUE(CallsWith({"zk_status", "jbodmng"}).empty()) << Calls();
  EXPECT_FALSE(CallsWith({"start_opensm"}).empty()) << Calls();
}

TEST_F(MonitorCycleTest, FailedRemovalEndsTheCycleBeforeTheVbsRefresh) {
  // A given-up VFS that the file does not hold cannot be removed from it.
  SetFile("[VFS_PROCESS]\nvfs_num=0\nprocess_name=VFS\n");
  process_node_s *n = Link("VFS", "21");
  n->process.is_monitor = 1;
  n->process.send_alarm_status = ALARM_CLEAR_SENT;
  process_operation();
  EXPECT_TRUE(InMemory("VFS", "21")) << "left for the next cycle";
  EXPECT_FALSE(CallsWith({"[refresh_usb]"}).empty()) << "the file still goes to the backup medium";
  EXPECT_EQ(g_vbs_op_info.head->vbs_sock_info[0].vbs_status, 7) << "no VBS refresh in this cycle";

  SetFile(kCycleFile);
  process_operation();
  EXPECT_FALSE(InMemory("VFS", "21"));
  EXPECT_EQ(g_vbs_op_info.head->vbs_sock_info[0].vbs_status, 1) << "a VBS that cannot be asked counts as down";
}

TEST_F(MonitorCycleTest, OsdHooksRunUnderTheOsdMutexAndMayAddRemovals) {
  static int calls = 0;
  calls = 0;
  g_osd_cycle_hooks.nom_process_operation_osd = [](deletion_list &del) {
    ++calls;
    // The OSD step runs while no OSD request may: the mutex is held.
    EXPECT_EQ(pthread_mutex_trylock(&g_monitor_op_osd_mutex), EBUSY);
    del.push_back({"OPENSM", "ib0", NO_POOL_ID});
  };
  g_osd_cycle_hooks.check_add_monitor_from_mdc = [] { calls += 10; };
  Link("OPENSM", "ib0")->process.timeouts = 1;
  process_operation();
  EXPECT_EQ(calls, 11);
  EXPECT_FALSE(InMemory("OPENSM", "ib0"));
}

}  // namespace
}  // namespace supervision_test
