// Restarts through the stand-in scripts: the exact command lines, the ZooKeeper device per slot, the
// write cache that must close first, the start marks of MDC, VFS and KVS, and the statistics bracket.
#include "process_start.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "client_pool/agent_client_pool.h"
#include "config/oru_sys_val.h"
#include "dido/media_table.h"
#include "disk/zk_slot_file.h"
#include "fml/fml.h"
#include "client_tables_test_support.h"
#include "supervision_test_support.h"
#include "zk_disk_path.h"

namespace supervision_test {
namespace {

using nrv_test::MediaRow;

class ProcessStartTest : public SupervisionTest {
 protected:
  void SetUp() override {
    SupervisionTest::SetUp();
    nrv_test::WriteMediaTable(root_->root(), {
                                                 {"sda", "SYS-A", DIDO_MEDIA_TYPE_SATA_HDD, 0, 512},
                                                 {"sdd", "H1", DIDO_MEDIA_TYPE_SAS_HDD, 3, 512},
                                                 {"sdf", "M2", DIDO_MEDIA_TYPE_M2_SATA, 500, 512},
                                             });
    AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk result=0;value=sys_disk:sda;");
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "127.0.0.2");
    mkdir(root_->Path("/var").c_str(), 0755);
    mkdir(root_->Path("/var/log").c_str(), 0755);
    unlink(root_->Path(FML_ALARM_JOURNAL).c_str());
    saved_slot_ = g_zk_slot.load();
  }
  void TearDown() override {
    g_zk_slot = saved_slot_;
    SupervisionTest::TearDown();
  }
  static process_node_s Record(const char *name, const char *para, int slot = 0) {
    process_node_s n{};
    snprintf(n.process.name, sizeof(n.process.name), "%s", name);
    snprintf(n.process.para, sizeof(n.process.para), "%s", para);
    n.process.slot = slot;
    n.poolId = NO_POOL_ID;
    return n;
  }
  static std::string Journal() { return oru_test::ReadFile(root_->Path(FML_ALARM_JOURNAL)); }
  int saved_slot_ = -1;
};

TEST_F(ProcessStartTest, RestartCommandLines) {
  struct Case {
    const char *what;
    const char *name;
    const char *para;
    int slot;
    int zk_slot;  // configured
    const char *action;
    const char *calls;  // every call in order
  };
  const Case cases[] = {
      {"OPENSM by its port", "OPENSM", "ib0", 0, -1, "start_opensm",
       "network_command.sh [opensm_op] [start_opensm] [ib0]\n"},
      {"other by its action", "JBODMNG", "", 0, -1, "jbodmng_start",
       "norvane_agent_handle_monitor_process.sh [monitor_process] [jbodmng_start]\n"},
      {"ZK in a directory", "ZK", "Z1", 129, 129, "zk_start",
       "norvane_agent_handle_monitor_process.sh [monitor_process] [zk_start] [Z1] [/dev/null]\n"},
      {"ZK on the system disk", "ZK", "Z1", 130, 130, "zk_start",
       "norvane_agent_handle_monitor_process.sh [monitor_process] [zk_start] [Z1] [/dev/null]\n"},
      {"ZK on a whole disk", "ZK", "H1", 3, 3, "zk_start",
       "norvane_agent_handle.sh [close_cache] [4] [/dev/sdd] [-1] [0] [0]\n"
       "norvane_agent_handle_monitor_process.sh [monitor_process] [zk_start] [H1] [/dev/sdd]\n"},
      {"ZK on the M.2 disk", "ZK", "M2", 500, 500, "zk_start",
       "norvane_agent_handle.sh [close_cache] [11] [/dev/sdf] [-1] [0] [0]\n"
       "norvane_agent_handle_monitor_process.sh [monitor_process] [zk_start] [m2_disk] [/dev/sdf]\n"},
      {"ZK whose disk is gone", "ZK", "GONE", 3, 3, "zk_start", ""},
      {"ZK without a configured slot", "ZK", "Z1", 129, -1, "zk_start", ""},
      {"a para that is not a word", "OPENSM", "a b'c $(x)", 0, -1, "start_opensm",
       "network_command.sh [opensm_op] [start_opensm] [a b'c $(x)]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ClearCalls();
    g_zk_slot = c.zk_slot;
    process_node_s n = Record(c.name, c.para, c.slot);
    process_s before = n.process;
    start_process(&n, c.action);
    std::string calls = Calls();
    // The disk scans ask for the system disk; only the start's own calls count here.
    std::string own;
    for (size_t at = 0; at < calls.size();) {
      size_t end = calls.find('\n', at);
      std::string line = calls.substr(at, end - at + 1);
      if (line.rfind("norvane_agent_handle_inquiry_disk.sh", 0) != 0) own += line;
      at = end + 1;
    }
    EXPECT_EQ(own, c.calls);
    EXPECT_EQ(memcmp(&before, &n.process, sizeof(before)), 0) << "a script-started record is not changed";
  }
}

TEST_F(ProcessStartTest, PartitionOfSlot1024) {
  const struct {
    const char *esn;
    const char *extra_reply;  // nullptr: none
    int want;
    const char *path;
  } cases[] = {
      {"default_esn", nullptr, 0, "/dev/sdc3"},
      {"scsi-36000abc", "norvane_agent_handle.sh get_zk_path_by_scsi_id?scsi-36000abc result=0;value=sdx2;", 0,
       "/dev/sdx2"},
      {"scsi-36000abc", "norvane_agent_handle.sh get_zk_path_by_scsi_id* result=2;value=x;", 1, ""},
      {"H1", "norvane_agent_handle.sh merge_zk_new_partition?/dev/sdc3?sdd result=0;value=/dev/sdd9;", 0,
       "/dev/sdd9"},
      {"NOSUCHDISK", nullptr, 1, ""},
  };
  g_zk_slot = ZK_SLOT_PARTITION;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.esn);
    SetUp();
    g_zk_slot = ZK_SLOT_PARTITION;
    AddReply(std::string("norvane_agent_handle.sh get_zk_dev_esn result=0;value=") + c.esn + ";");
    AddReply("norvane_agent_handle.sh get_zk_disk_partition result=0;value=/dev/sdc3;");
    if (c.extra_reply != nullptr) AddReply(c.extra_reply);
    char path[ZK_PATH_LEN] = {0};
    EXPECT_EQ(check_zk_start_parameter("Z1", ZK_SLOT_PARTITION, path), c.want);
    if (c.want == 0) {
      EXPECT_STREQ(path, c.path);
    }
  }
  // A failing ESN or partition answer fails the resolution.
  for (const char *failing : {"get_zk_dev_esn", "get_zk_disk_partition"}) {
    SetUp();
    AddReply("norvane_agent_handle.sh get_zk_dev_esn result=0;value=default_esn;");
    AddReply("norvane_agent_handle.sh get_zk_disk_partition result=0;value=/dev/sdc3;");
    AddReply(std::string("norvane_agent_handle.sh ") + failing + " result=7;value=x;");
    char path[ZK_PATH_LEN] = {0};
    EXPECT_EQ(check_zk_start_parameter("Z1", ZK_SLOT_PARTITION, path), 1) << failing;
  }
  char path[ZK_PATH_LEN] = "kept";
  g_zk_slot = 129;
  EXPECT_EQ(check_zk_start_parameter("Z1", 130, path), 0);
  EXPECT_STREQ(path, "kept") << "a directory slot leaves the path as it was";
  EXPECT_EQ(check_zk_start_parameter(nullptr, 130, path), 1);
  EXPECT_EQ(check_zk_start_parameter("Z1", 130, nullptr), 1);
}

TEST_F(ProcessStartTest, WriteCacheThatStaysOnIsAlarmedAndSkipsTheRestart) {
  const struct {
    const char *reply;
    const char *code;  // in the alarm's location
  } cases[] = {
      {"result=1;value=x;", "0x40403d18"},
      {"result=500005;value=x;", "0x7a125"},
      {"result=33;value=x;", "0x21"},
  };
  g_zk_slot = 3;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reply);
    ClearCalls();
    unlink(root_->Path(FML_ALARM_JOURNAL).c_str());
    AddReply(std::string("norvane_agent_handle.sh close_cache* ") + c.reply);
    process_node_s n = Record("ZK", "H1", 3);
    start_process(&n, "zk_start");
    EXPECT_EQ(Calls().find("[zk_start]"), std::string::npos);
    std::string j = Journal();
    EXPECT_NE(j.find("0x1001EA630001"), std::string::npos) << j;
    EXPECT_NE(j.find(std::string("127.0.0.2;3;sdd;;") + c.code), std::string::npos) << j;
  }
}

TEST_F(ProcessStartTest, StartsMarkTheRecordOnlyWhenTheScriptSucceeds) {
  // VFS 21 and KVS 31 of the manager 192.0.2.9 in the client tables.
  AddVfsManager("192.0.2.9", {21});
  process_op_info_s_m *kvs = AddKvsManager("192.0.2.9", {31});

  const std::string vfs_line = "norvane_agent_handle.sh [add_vfs] [21] [" +
                               root_->Path("/opt/norvane/vfs/conf/vfs_192.0.2.9_conf.cfg") + "] [1]\n";
  const std::string kvs_line = "norvane_agent_handle.sh [add_kvs] [31] [" +
                               root_->Path("/opt/norvane/kvs/conf/kvs_192.0.2.9_conf.cfg") + "] [1]\n";
  const std::string mdc_line = "norvane_agent_handle.sh [add_mdc] [" +
                               root_->Path("/opt/kelvane/persistence_layer/mdc/conf/mdc_conf.cfg") + "] [1]\n";
  const struct {
    const char *name;
    const char *para;
    void (*start)(process_node_s *);
    const char *reply;  // nullptr: the default success
    std::string calls;
    int start_flag;
  } cases[] = {
      {"VFS", "21", start_vfs_process, nullptr, vfs_line, 1},
      {"VFS", "21", start_vfs_process, "norvane_agent_handle.sh add_vfs* result=3;value=x;", vfs_line, 0},
      {"VFS", "22", start_vfs_process, nullptr, "", 1},  // no manager: untouched (flag set before)
      {"KVS", "31", start_kvs_process, nullptr, kvs_line, 1},
      {"KVS", "31", start_kvs_process, "norvane_agent_handle.sh add_kvs* result=3;value=x;", kvs_line, 0},
      {"MDC", "", start_mdc_process, nullptr, mdc_line, 1},
      {"MDC", "", start_mdc_process, "norvane_agent_handle.sh add_mdc* result=3;value=x;", mdc_line, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.para + " " + (c.reply ? c.reply : "ok"));
    SetUp();
    if (c.reply != nullptr) AddReply(c.reply);
    process_node_s n = Record(c.name, c.para);
    n.process.start_flag = c.calls.empty() ? 1 : 0;
    n.process.start_wait_times = 7;
    c.start(&n);
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_EQ(n.process.start_flag, c.start_flag);
    EXPECT_EQ(n.process.start_wait_times, c.calls.empty() ? 7 : 0);
  }
  clear_vfs_info("192.0.2.9");
  free(kvs);
  g_process_op_info[NODE_PROCESS_KVS].head = nullptr;
  g_process_op_info[NODE_PROCESS_KVS].process_manager_num = 0;
}

TEST_F(ProcessStartTest, DiskStatisticsRestartStopsFirst) {
  const std::string stop = "norvane_agent_handle.sh [stat_operate] [stop_zk_stat] [zk_disk_io_stat]\n";
  const std::string start = "norvane_agent_handle.sh [stat_operate] [start_zk_stat] [zk_disk_io_stat]\n";
  EXPECT_EQ(restart_zk_disk_stat(), 0);
  EXPECT_EQ(Calls(), stop + start);
  ClearCalls();
  AddReply("norvane_agent_handle.sh stat_operate?start_zk_stat* result=1;value=x;");
  EXPECT_EQ(restart_zk_disk_stat(), 1);
  EXPECT_EQ(Calls(), stop + start);
  ClearCalls();
  AddReply("norvane_agent_handle.sh stat_operate?stop_zk_stat* result=1;value=x;");
  EXPECT_EQ(restart_zk_disk_stat(), 1);
  EXPECT_EQ(Calls(), stop) << "no start after a failed stop";
  ClearCalls();
  stop_zk_disk_stat();
  EXPECT_EQ(Calls(), stop);
}

}  // namespace
}  // namespace supervision_test
