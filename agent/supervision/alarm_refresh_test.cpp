// The periodic alarm re-send against the alarm journal: which records are sent again, which clears go
// out for services not deployed here, and a raise the library refused being sent again.
#include "alarm_refresh.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "client_pool/agent_client_pool.h"
#include "config/oru_cluster_info.h"
#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "fml/fml.h"
#include "process_alarm.h"
#include "client_tables_test_support.h"
#include "storage_pool.h"
#include "supervision_test_support.h"

namespace supervision_test {
namespace {

// Fixture whose defaults keep a bare refresh silent: MDC and ZooKeeper have status 1, and so does
// the one VFS cluster entry. A test then changes one value and compares the whole journal with
// what that change should send.
class AlarmRefreshTest : public SupervisionTest {
 protected:
  void SetUp() override {
    SupervisionTest::SetUp();
    // The expected location texts begin with this address, alone for a node-wide service or
    // followed by ";21" for a VFS id.
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "127.0.0.2");
    mkdir(root_->Path("/var").c_str(), 0755);
    mkdir(root_->Path("/var/log").c_str(), 0755);
    // The tests compare the complete journal, so a line left from an earlier run would fail them.
    // A leftover refusal file would make the first send fail.
    unlink(root_->Path(FML_ALARM_JOURNAL).c_str());
    unlink(root_->Path(FML_ALARM_REFUSE).c_str());
    g_node_role_is_compute = false;
    g_node_role_is_dpc_compute_only = false;
    // Pool 3 is the only pool in the list. The OSD test relies on this: its record in pool 4 must
    // stay unsent, and removing the file makes the refresh return 1.
    oru_test::WriteFile(ClusterFile(), "[NORVANE_CLUSTER_INFO]\nosd_pool_list=3\n");
    init_norvane_cluster_status_info();
    // Deployed unless a case says otherwise: no clears.
    norvane_cluster_status_info.mdc_status = 1;
    norvane_cluster_status_info.zk_status = 1;
    // VFS 21 of 192.0.2.9 in the client table and in a cluster entry of status 1.
    AddVfsManager("192.0.2.9", {21});
    cluster_ = static_cast<vfs_cluster_info *>(calloc(1, sizeof(vfs_cluster_info)));
    snprintf(cluster_->manager_ip, sizeof(cluster_->manager_ip), "192.0.2.9");
    cluster_->vfs_status = 1;
    cluster_->vfs_num = 2;
    cluster_->vfs_id[0] = 21;
    // Id 22 stands in the cluster entry but not in the client table. The case of the undeployed
    // cluster expects clears for both 21 and 22, which shows that the clears follow the ids of the
    // entry and not those of the table.
    cluster_->vfs_id[1] = 22;
    norvane_cluster_status_info.vfs_cluster_info_head = cluster_;
    norvane_cluster_status_info.vfs_cluster_num = 1;
  }
  void TearDown() override {
    // The client table, the cluster status and the role flag are globals that outlive the test, so
    // they are put back before the base class finishes.
    clear_vfs_info("192.0.2.9");
    init_norvane_cluster_status_info();
    g_node_role_is_compute = false;
    SupervisionTest::TearDown();
  }
  static std::string ClusterFile() { return root_->Path("/opt/kelvane/agent/conf/norvane_cluster_info"); }
  // "raise 0xFEA63000A <location>" per journal line.
  static std::vector<std::string> Alarms() {
    std::vector<std::string> out;
    std::istringstream in(oru_test::ReadFile(root_->Path(FML_ALARM_JOURNAL)));
    std::regex re(" type=([a-z]+)\\(\\d+\\) id=(0x[0-9A-F]+).* location=\"([^\"]*)\"");
    std::smatch m;
    for (std::string l; std::getline(in, l);) {
      if (std::regex_search(l, m, re)) out.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str());
    }
    return out;
  }
  static process_node_s *Record(const char *name, const char *para, int is_alarm, int status) {
    process_node_s *n = Link(name, para);
    // The two values together are the input of the refresh: is_alarm is 1 for a raise and 0 for a
    // clear, and the status tells how its last send ended.
    n->process.is_alarm = is_alarm;
    n->process.send_alarm_status = status;
    return n;
  }
  vfs_cluster_info *cluster_ = nullptr;
};

// The table covers two rules. A record of a deployed service goes out again unless its last send
// was delivered, and a service that is not deployed gets clears in place of its record.
TEST_F(AlarmRefreshTest, RecordsOfDeployedServices) {
  struct Case {
    const char *what;
    const char *name;
    const char *para;
    int is_alarm;
    int status;
    int mdc_status;
    int vfs_status;
    // The complete expected journal in order; an empty list means that nothing may be sent.
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {"delivered raise", "MDC", "", 1, ALARM_RAISE_SENT, 1, 1, {}},
      {"failed raise", "MDC", "", 1, ALARM_RAISE_FAILED, 1, 1, {"raise 0xFEA63000A 127.0.0.2"}},
      {"never sent raise", "MDC", "", 1, ALARM_SEND_NONE, 1, 1, {"raise 0xFEA63000A 127.0.0.2"}},
      {"delivered clear", "MDC", "", 0, ALARM_CLEAR_SENT, 1, 1, {}},
      {"failed clear", "MDC", "", 0, ALARM_CLEAR_FAILED, 1, 1, {"clear 0xFEA63000A 127.0.0.2"}},
      {"MDC not deployed: a clear, not the record", "MDC", "", 1, ALARM_RAISE_FAILED, 0, 1,
       {"clear 0xFEA63000A 127.0.0.2"}},
      {"VFS of a deployed cluster", "VFS", "21", 1, ALARM_RAISE_FAILED, 1, 1, {"raise 0xFEA63000C 127.0.0.2;21"}},
      {"VFS of a cluster not deployed: clears of its ids", "VFS", "21", 1, ALARM_RAISE_FAILED, 1, 0,
       {"clear 0xFEA63000C 127.0.0.2;21", "clear 0xFEA63000C 127.0.0.2;22"}},
      {"VFS without a manager", "VFS", "23", 1, ALARM_RAISE_FAILED, 1, 1, {}},
      {"JBOD manager", "JBODMNG", "", 0, ALARM_CLEAR_FAILED, 1, 1, {"clear 0x1EA650005 127.0.0.2"}},
      {"volume service of the other list", "WQV", "", 0, ALARM_CLEAR_FAILED, 1, 1, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Without the reset, the record of the previous case would still be linked and could add its
    // own line to this journal.
    process_monitor_lists_reset();
    unlink(root_->Path(FML_ALARM_JOURNAL).c_str());
    // Both states are written for each case, so a 0 from one case does not carry over into the
    // next.
    norvane_cluster_status_info.mdc_status = c.mdc_status;
    cluster_->vfs_status = c.vfs_status;
    process_node_s *n = Record(c.name, c.para, c.is_alarm, c.status);
    // 5 lies far below any real clock value, so a larger number after the refresh shows that a new
    // time was written.
    n->process.alarm_happen_time = 5;
    EXPECT_EQ(refresh_alarm_status_to_oma(0), 0);
    EXPECT_EQ(Alarms(), c.sent);
    // The time is checked only where the record itself went out. rfind(..., 0) == 0 tests for a
    // leading "raise" or "clear", and the status tests leave out the undeployed cases, whose
    // clears do not come from the record.
    if (!c.sent.empty() && c.sent[0].rfind(c.is_alarm ? "raise" : "clear", 0) == 0 && c.mdc_status == 1 &&
        c.vfs_status == 1) {
      EXPECT_GT(n->process.alarm_happen_time, 5) << "a repeated alarm carries the time of the repetition";
    }
  }
}

// Three refreshes follow one record: the first is refused and leaves ALARM_RAISE_FAILED, the
// second delivers and leaves ALARM_RAISE_SENT, and the third finds nothing to repeat.
TEST_F(AlarmRefreshTest, RefusedRaiseIsSentAgainByTheNextRefresh) {
  process_node_s *n = Record("MDC", "", 1, ALARM_SEND_NONE);
  // The 1 stands for a single refusal: the second refresh gets through although the test does not
  // touch the file again.
  oru_test::WriteFile(root_->Path(FML_ALARM_REFUSE), "1\n");
  refresh_alarm_status_to_oma(0);
  EXPECT_EQ(n->process.send_alarm_status, ALARM_RAISE_FAILED);
  EXPECT_TRUE(Alarms().empty());
  refresh_alarm_status_to_oma(0);
  EXPECT_EQ(n->process.send_alarm_status, ALARM_RAISE_SENT);
  EXPECT_EQ(Alarms(), std::vector<std::string>{"raise 0xFEA63000A 127.0.0.2"});
  refresh_alarm_status_to_oma(0);
  EXPECT_EQ(Alarms().size(), 1u) << "a delivered raise is not repeated";
}

// The first refresh proves that zk_status 0 does send a clear on an ordinary node. Without that
// check, the empty journals below could pass for the wrong reason.
TEST_F(AlarmRefreshTest, ZooKeeperClearNeverOnAComputeNode) {
  norvane_cluster_status_info.zk_status = 0;
  refresh_alarm_status_to_oma(0);
  EXPECT_EQ(Alarms(), std::vector<std::string>{"clear 0xFEA63000B 127.0.0.2"});
  for (bool *role : {&g_node_role_is_compute, &g_node_role_is_dpc_compute_only}) {
    unlink(root_->Path(FML_ALARM_JOURNAL).c_str());
    // Both flags are cleared before one is set through the pointer, so each role has to suppress
    // the clear alone.
    g_node_role_is_compute = false;
    g_node_role_is_dpc_compute_only = false;
    *role = true;
    refresh_alarm_status_to_oma(0);
    EXPECT_TRUE(Alarms().empty());
  }
  // The last pass of the loop leaves this flag set, and TearDown resets only the other one.
  g_node_role_is_dpc_compute_only = false;
}

// The MDC clear in the journal shows the order inside the refresh: the process alarms have gone
// out by the time the missing pool list makes it return 1.
TEST_F(AlarmRefreshTest, UnreadablePoolListEndsTheRefreshAfterTheProcessAlarms) {
  unlink(ClusterFile().c_str());
  norvane_cluster_status_info.mdc_status = 0;
  EXPECT_EQ(refresh_alarm_status_to_oma(0), 1);
  EXPECT_EQ(Alarms(), std::vector<std::string>{"clear 0xFEA63000A 127.0.0.2"});
}

TEST_F(AlarmRefreshTest, OsdRecordsOfRunningPoolsAreSentAgainAndTheirSlotsMarked) {
  storage_param pool{};
  pool.pool_param.poolId = 3;
  pool.osd_status = 1;
  pool.osd_min_slot = 10;
  pool.osd_max_slot = 20;
  // The pool records are shared memory of the process, so they are emptied before pool 3 is saved
  // and again at the end of the test.
  clear_all_pool_storage_info();
  ASSERT_EQ(save_pool_storage_info_2_mem(&pool), 0);
  process_node_s *own = Record("OSD", "E1", 1, ALARM_RAISE_FAILED);
  own->poolId = 3;
  // Slot 12 lies inside the range 10 to 20 of pool 3. E2 has the same slot but belongs to pool 4,
  // and E3 is in pool 3 but at slot 200, above the range.
  own->process.slot = 12;
  process_node_s *other = Record("OSD", "E2", 1, ALARM_RAISE_FAILED);
  other->poolId = 4;
  other->process.slot = 12;
  process_node_s *outside = Record("OSD", "E3", 0, ALARM_RAISE_SENT);
  outside->poolId = 3;
  outside->process.slot = 200;
  EXPECT_EQ(refresh_alarm_status_to_oma(0), 0);
  EXPECT_EQ(own->process.send_alarm_status, ALARM_RAISE_SENT);
  EXPECT_EQ(other->process.send_alarm_status, ALARM_RAISE_FAILED) << "pool 4 is not in the node's pool list";

  struct Case {
    const char *what;
    int osd_status;
    nrv_u32 min, max;
    int count;
    std::vector<int> marked;
  };
  // A slot is marked at its distance from osd_min_slot: 12 - 10 = 2. With a minimum of 13, slot 12
  // falls below the range, and slot 200 is above the maximum in each case.
  const Case cases[] = {
      {"running pool", 1, 10, 20, 1, {2}},
      {"slot below the range", 1, 13, 20, 0, {}},
      {"stopped pool marks nothing", 0, 10, 20, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    pool.osd_status = c.osd_status;
    pool.osd_min_slot = c.min;
    pool.osd_max_slot = c.max;
    int slots[OSD_POOL_SLOT_MAP_LEN] = {0};
    EXPECT_EQ(get_osd_pool_valid_slot(&pool, slots), c.count);
    std::vector<int> marked;
    for (int i = 0; i < OSD_POOL_SLOT_MAP_LEN; ++i) {
      if (slots[i] != 0) marked.push_back(i);
    }
    EXPECT_EQ(marked, c.marked);
  }
  // A null map is accepted and counts as no slots.
  EXPECT_EQ(get_osd_pool_valid_slot(&pool, nullptr), 0);
  clear_all_pool_storage_info();
}

}  // namespace
}  // namespace supervision_test
