#include <gtest/gtest.h>

#include <string>

#include "client_tables_test_support.h"
#include "monitor_file.h"
#include "presence.h"
#include "process_monitor.h"
#include "supervision_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using supervision_test::SupervisionTest;

class MonitorFile : public SupervisionTest {
 protected:
  std::string Golden(const char *name) const {
    return oru_test::ReadFile(std::string(NRV_SOURCE_DIR) + "/agent/supervision/testdata/" + name);
  }
};

// The deployment handlers' sequence on an empty file, then one OSD removal.
void WorkedExample() {
  EXPECT_EQ(add_monitor_process_to_file("ZK", "ZKSN01", NO_POOL_ID, "", 0, 1), 0);
  EXPECT_EQ(add_monitor_process_to_file("MDC", "", NO_POOL_ID, "", 0, 1), 0);
  EXPECT_EQ(add_monitor_process_to_file("OSD", "A1", 3, "", 7, 1), 0);
  EXPECT_EQ(add_monitor_process_to_file("OSD", "B2", 3, "", 8, 1), 0);
  EXPECT_EQ(add_monitor_process_to_file("VFS", "2", NO_POOL_ID, "", 0, 1), 0);
  EXPECT_EQ(del_monitor_process_from_file("OSD", 3, "B2", ""), 0);
}

TEST_F(MonitorFile, WorkedExampleWritesTheGoldenFile) {
  WorkedExample();
  EXPECT_EQ(File(), Golden("worked_example.agentMonitor"));
}

TEST_F(MonitorFile, ReAddingARemovedParaReusesItsIndex) {
  WorkedExample();
  std::string before = File();
  EXPECT_EQ(add_monitor_process_to_file("OSD", "B2", 3, "", 8, 1), 0);
  std::string expected = before;
  expected.replace(expected.find("osd_3_2_is_monitor=False"), 24, "osd_3_2_is_monitor=True");
  EXPECT_EQ(File(), expected);
  // A new para after a removal takes the next index: indexes are never reused for another para.
  EXPECT_EQ(add_monitor_process_to_file("OSD", "C3", 3, "", 9, 1), 0);
  EXPECT_EQ(check_process_in_file("C3", "osd", 3, 1), 3);
  EXPECT_EQ(check_process_in_file("B2", "osd", 3, 1), 2);
}

TEST_F(MonitorFile, RefusedAddsChangeNothing) {
  struct Case {
    const char *what;
    const char *name;
    const char *para;
  };
  const std::string para64(64, 'p');
  const std::string name32 = "OSD" + std::string(29, 'X');
  const Case cases[] = {
      {"name not supervised", "VBS", "1"},
      {"name over 31 characters", name32.c_str(), "1"},
      {"para over 63 characters", "OSD", para64.c_str()},
      {"para required but empty", "OSD", ""},
      {"para required but missing", "VFS", nullptr},
      {"para with an injection character", "VFS", "2;reboot"},
      {"para with a line feed", "ZK", "SN\n[MDC_PROCESS]"},
  };
  WorkedExample();
  const std::string before = File();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(add_monitor_process_to_file(c.name, c.para, 3, "", 0, 1), DA_ERR_PROCESS_MONITOR);
    EXPECT_EQ(File(), before);
  }
}

TEST_F(MonitorFile, NameWithoutEntryLayoutWritesOnlyItsSection) {
  EXPECT_EQ(add_monitor_process_to_file("JBODMNG", "", NO_POOL_ID, "", 0, 1), DA_ERR_PROCESS_MONITOR);
  EXPECT_EQ(File(), "[JBODMNG_PROCESS]\nprocess_name=JBODMNG\n");
}

TEST_F(MonitorFile, FirstVfsCreatesItsSection) {
  EXPECT_EQ(add_monitor_process_to_file("VFS", "4", NO_POOL_ID, nullptr, 0, 1), 0);
  EXPECT_EQ(File(),
            "[VFS_PROCESS]\nvfs_1_is_monitor=True\nvfs_1_para=4\nvfs_alarm_status=True\nvfs_num=1\n"
            "process_name=VFS\n");
}

TEST_F(MonitorFile, DuplicateParaUnderOneCountFailsEveryOperation) {
  const std::string text =
      "[OSD_PROCESS]\nosd_3_2_is_monitor=True\nosd_3_2_para=A1\nosd_3_1_is_monitor=True\nosd_3_1_para=A1\n"
      "osd_3_num=2\nprocess_name=OSD\n";
  SetFile(text);
  EXPECT_EQ(check_process_in_file("A1", "osd", 3, 1), -1);
  EXPECT_EQ(add_monitor_process_to_file("OSD", "A1", 3, "", 1, 1), DA_ERR_PROCESS_MONITOR);
  EXPECT_EQ(del_monitor_process_from_file("OSD", 3, "A1", ""), DA_ERR_PROCESS_MONITOR);
  EXPECT_EQ(modify_monitor_process_from_file("OSD", "A1", "out_reason", 5, 3), DA_ERR_PROCESS_MONITOR);
  EXPECT_EQ(File(), text);
}

TEST_F(MonitorFile, UnreadableCountNeverOverwritesTheFirstEntry) {
  const std::string text = "[VFS_PROCESS]\nvfs_1_para=4\nvfs_num=x\nprocess_name=VFS\n";
  SetFile(text);
  EXPECT_EQ(add_monitor_process_to_file("VFS", "5", NO_POOL_ID, "", 0, 1), DA_ERR_PROCESS_MONITOR);
  EXPECT_EQ(File(), text);
}

TEST_F(MonitorFile, Removal) {
  struct Case {
    const char *what;
    int stop_osd_service;
    const char *name;
    nrv_u16 pool;
    const char *para;
    const char *section;
    int result;
    const char *changed_from;  // null: file unchanged
    const char *changed_to;
  };
  const Case cases[] = {
      {"para without index", 0, "OSD", 3, "Z9", "", DA_ERR_PROCESS_MONITOR, nullptr, nullptr},
      {"pool without entries", 0, "OSD", 4, "A1", "", DA_ERR_PROCESS_MONITOR, nullptr, nullptr},
      {"own-side osd", 0, "OSD", 3, "A1", "", 0, "osd_3_1_is_monitor=True", "osd_3_1_is_monitor=False"},
      {"osd while the service is stopped", 1, "OSD", 3, "A1", "", 0,
       "osd_3_1_is_monitor=True\nosd_3_1_para=A1\nosd_3_1_out_reason=0",
       "osd_3_1_is_monitor=False\nosd_3_1_para=A1\nosd_3_1_out_reason=-100001"},
      {"vfs", 0, "VFS", NO_POOL_ID, "2", "", 0, "vfs_1_is_monitor=True", "vfs_1_is_monitor=False"},
      {"mdc", 0, "MDC", NO_POOL_ID, "", "", 0, "mdc_is_monitor=True", "mdc_is_monitor=False"},
      {"zk", 0, "ZK", NO_POOL_ID, "ZKSN01", "", 0, "zk_is_monitor=True", "zk_is_monitor=False"},
      {"peer-side osd", 0, "OSD", 3, "P1", "OPPOSITE_OSD_PROCESS", 0, "opposite_osd_3_1_is_monitor=True",
       "opposite_osd_3_1_is_monitor=False"},
      {"peer-side osd while stopped", 1, "OSD", 3, "P1", "OPPOSITE_OSD_PROCESS", 0,
       "opposite_osd_3_1_is_monitor=True\nopposite_osd_3_1_para=P1\nopposite_osd_3_1_out_reason=0",
       "opposite_osd_3_1_is_monitor=False\nopposite_osd_3_1_para=P1\nopposite_osd_3_1_out_reason=-100001"},
      {"peer para not among own entries", 0, "OSD", 3, "P1", "", DA_ERR_PROCESS_MONITOR, nullptr, nullptr},
      {"invalid name", 0, "VBS", NO_POOL_ID, "1", "", DA_ERR_PROCESS_MONITOR, nullptr, nullptr},
  };
  WorkedExample();
  ASSERT_EQ(add_monitor_process_to_file("OSD", "P1", 3, "OPPOSITE_OSD_PROCESS", 5, 0), 0);
  const std::string before = File();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetFile(before);
    g_uvi_stop_osd_service = c.stop_osd_service;
    EXPECT_EQ(del_monitor_process_from_file(c.name, c.pool, c.para, c.section), c.result);
    std::string expected = before;
    if (c.changed_from != nullptr) {
      size_t at = expected.find(c.changed_from);
      ASSERT_NE(at, std::string::npos);
      expected.replace(at, strlen(c.changed_from), c.changed_to);
    }
    EXPECT_EQ(File(), expected);
  }
}

TEST_F(MonitorFile, PeerSideEntriesCarryThePrefix) {
  EXPECT_EQ(add_monitor_process_to_file("OSD", "P1", 3, "OPPOSITE_OSD_PROCESS", 5, 0), 0);
  EXPECT_EQ(File(),
            "[OPPOSITE_OSD_PROCESS]\nopposite_osd_3_1_is_monitor=True\nopposite_osd_3_1_para=P1\n"
            "opposite_osd_3_1_out_reason=0\nopposite_osd_3_1_vnode_id=5\nosd_alarm_status=True\n"
            "opposite_osd_3_num=1\nprocess_name=OSD\n");
  EXPECT_EQ(check_process_in_file("P1", "osd", 3, 0), 1);
  EXPECT_EQ(check_process_in_file("P1", "osd", 3, 1), -2);
}

TEST_F(MonitorFile, ChangeWritesOneOwnSideOsdField) {
  WorkedExample();
  const std::string before = File();
  EXPECT_EQ(modify_monitor_process_from_file("VFS", "2", "out_reason", 7, NO_POOL_ID), 0);  // not an OSD: nothing
  EXPECT_EQ(File(), before);
  EXPECT_EQ(modify_monitor_process_from_file("OSD", "A1", nullptr, 7, 3), 1);
  EXPECT_EQ(modify_monitor_process_from_file("OSD", "Z9", "out_reason", 7, 3), DA_ERR_PROCESS_MONITOR);
  EXPECT_EQ(File(), before);
  EXPECT_EQ(modify_monitor_process_from_file("OSD", "A1", "out_sys_resource", 1, 3), 0);
  EXPECT_EQ(modify_monitor_process_from_file("OSD", "A1", "out_reason", -160024, 3), 0);
  int value = 99;
  EXPECT_EQ(get_osd_monitor_process_info_from_file(1, "out_sys_resource", 3, &value), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(get_osd_monitor_process_info_from_file(1, "out_reason", 3, &value), 0);
  EXPECT_EQ(value, -160024);
}

TEST_F(MonitorFile, OneOsdFieldFromTheFile) {
  SetFile(
      "[OSD_PROCESS]\nosd_3_2_is_monitor=False\nosd_3_2_out_reason=-160024\nosd_3_1_para=A1\nosd_3_num=2\n"
      "osd_1_is_monitor=True\n");
  struct Case {
    int index;
    const char *field;
    nrv_u16 pool;
    int value;
  };
  const Case cases[] = {
      {1, "is_monitor", 3, 0},           // no key: supervised
      {2, "is_monitor", 3, 1},           // "False"
      {1, "out_sys_resource", 3, 0},     // no key
      {2, "out_reason", 3, -160024},
      {1, "is_monitor", NO_POOL_ID, 0},  // key without pool, "True"
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + c.field);
    int value = 42;
    EXPECT_EQ(get_osd_monitor_process_info_from_file(c.index, c.field, c.pool, &value), 0);
    EXPECT_EQ(value, c.value);
  }
  int value = 0;
  EXPECT_EQ(get_osd_monitor_process_info_from_file(1, nullptr, 3, &value), -1);
}

TEST_F(MonitorFile, ClearRunsTheTypesCommand) {
  struct Case {
    const char *name;
    nrv_u16 pool;
    nrv_u32 own_side;
    const char *call;  // the recorded call, null for none
    int result;
  };
  const Case cases[] = {
      {"OSD", 3, 0, "norvane_agent_handle_monitor_process.sh [monitor_process] [osd_clear_single_pool] [3] [0]", 0},
      {"MDC", NO_POOL_ID, 1, "norvane_agent_handle_monitor_process.sh [monitor_process] [mdc_clear]", 0},
      {"ZK", NO_POOL_ID, 1, "norvane_agent_handle_monitor_process.sh [monitor_process] [zk_clear]", 0},
      {"OPENSM", NO_POOL_ID, 1, "network_command.sh [opensm_op] [clear_opensm]", 0},
      // An address without a client table has no VFS or KVS to clear: nothing runs.
      {"VFS", NO_POOL_ID, 1, nullptr, 0},
      {"KVS", NO_POOL_ID, 1, nullptr, 0},
      {"VBS", NO_POOL_ID, 1, nullptr, DA_ERR_PROCESS_MONITOR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    EXPECT_EQ(clear_monitor_process_from_file(c.name, "192.0.2.1", c.pool, c.own_side), c.result);
    EXPECT_EQ(Calls(), c.call == nullptr ? "" : std::string(c.call) + "\n");
  }
  EXPECT_EQ(clear_monitor_process_from_file(nullptr, "192.0.2.1", 3, 1), DA_ERR_PARA);
  AddReply("norvane_agent_handle_monitor_process.sh *mdc_clear* result=1;value=failed;");
  EXPECT_EQ(clear_monitor_process_from_file("MDC", "", NO_POOL_ID, 1), 1);
}

// A VFS or KVS clear names the ids of the address's client table, in table order.
TEST_F(MonitorFile, ClearOfVfsAndKvsNamesTheAddresssIds) {
  AddVfsManager("192.0.2.1", {7, 3});
  AddKvsManager("192.0.2.1", {31});
  const struct {
    const char *name;
    const char *ip;
    const char *call;  // null: nothing runs
  } cases[] = {
      {"VFS", "192.0.2.1", "norvane_agent_handle_monitor_process.sh [monitor_process] [vfs_clear] [7,3,]"},
      {"KVS", "192.0.2.1", "norvane_agent_handle_monitor_process.sh [monitor_process] [kvs_clear] [31,]"},
      {"VFS", "192.0.2.2", nullptr},
      {"KVS", "192.0.2.2", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.ip);
    ClearCalls();
    EXPECT_EQ(clear_monitor_process_from_file(c.name, c.ip, NO_POOL_ID, 1), 0);
    EXPECT_EQ(Calls(), c.call == nullptr ? "" : std::string(c.call) + "\n");
  }
  int ids[MAX_CLUSTER_PROCESS_IDS] = {0};
  int count = 5;
  EXPECT_EQ(find_vfs_id_by_manager_ip(nullptr, ids, &count), -1);
  EXPECT_EQ(find_kvs_id_by_manager_ip("192.0.2.2", ids, &count), -1);
  EXPECT_EQ(count, 0);
  clear_vfs_info("192.0.2.1");
  free(g_process_op_info[NODE_PROCESS_KVS].head);
  g_process_op_info[NODE_PROCESS_KVS].head = nullptr;
  g_process_op_info[NODE_PROCESS_KVS].process_manager_num = 0;
}

TEST_F(MonitorFile, RedundantEntriesSerialIsOneArgument) {
  EXPECT_EQ(del_redundancy_monitor_info(4, "SN 1'$(x)"), 0);
  EXPECT_EQ(Calls(), "norvane_agent_handle.sh [del_redundancy_monitor_info] [4] [SN 1'$(x)]\n");
  AddReply("norvane_agent_handle.sh del_redundancy_monitor_info* result=1;value=failed;");
  EXPECT_EQ(del_redundancy_monitor_info(4, "SN1"), 1);
}

}  // namespace
