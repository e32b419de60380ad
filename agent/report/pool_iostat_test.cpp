// The pool and node sums: matching of the volume statistics answer with the attach list, cutting after
// summing, waits kept as sums, the iSCSI pools, the hold-back of quiet cycles, and the whole step over
// the VBS table against a fake VBS.
#include "report/pool_iostat.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include <string>

#include "core/agent_node.h"
#include "report/iscsi_stat.h"
#include "report/stat_test_support.h"
#include "storage_fake/fake_storage.h"

namespace {

using stat_test::Volume;

// Searches by id because an index depends on the order in which the pools were entered; null when
// the pool wasn't entered.
const quato_info *WorkingPool(nrv_u16 id) {
  for (int i = 0; i < g_pool_stat_info.pool_num; ++i) {
    if (g_pool_stat_info.iostat_info[i].pool_id == id) return &g_pool_stat_info.iostat_info[i];
  }
  return nullptr;
}

class PoolIostat : public stat_test::StatFixture {
 protected:
  // Derives and publishes the working tables as the end of a cycle does.
  static void Publish() {
    // The node entry has to be derived before it is published, since stat_publish_cluster reads
    // its all_data. The tables aren't cleared here, so a second Publish works on the same figures.
    start_to_handle_pool_iostat();
    (void)start_to_handle_cluster_iostat();
    stat_publish_cluster();
  }
};

// Feeds answers straight into the working tables, without script or VBS. In the first case the
// waits 2 and 4 give await 6, the read waits 1 and 3 give 4, and the idle sdd adds nothing to the
// two volumes counted. In the two-part case the values behind the # take the place of await: 7 + 8
// = 15.
TEST_F(PoolIostat, VolumeSums) {
  struct Case {
    const char *name;
    std::vector<vbs_attach_info> volumes;
    std::string answer;
    nrv_u16 pool;
    nrv_u32 volume_num;
    double r_iops, await, r_await;
    size_t pools;
  } cases[] = {
      {"pool 3: two busy volumes and one idle", {Volume("/dev/sdb", 3), Volume("/dev/sdc", 3), Volume("/dev/sdd", 3)},
       "sdb,1,0,0,0,2,1,0|sdc,1,0,0,0,4,3,0|sdd,1,0,0,0,0,0,0", 3, 2, 2, 6, 4, 1},
      {"rates cut after summing", {Volume("/dev/sdb", 3), Volume("/dev/sdc", 3)},
       "sdb,10.7,0,0,0,1,0,0|sdc,20.6,0,0,0,1,0,0", 3, 2, 31, 2, 0, 1},
      {"two-part answer", {Volume("/dev/sdb", 5), Volume("/dev/sdc", 5)}, "sdb,1,1,1,1,1,1|sdc,1,1,1,1,1,1#sdb,7|sdc,8",
       5, 2, 2, 15, 2, 1},
      {"a device not attached through the VBS", {Volume("/dev/sdb", 5)}, "sdx,100,0,0,0,9,0,0|sdb,1,0,0,0,1,0,0", 5, 1,
       1, 1, 0, 1},
      {"invalid values are dropped before their pool is entered",
       {Volume("/dev/sdb", 6), Volume("/dev/sdc", 6)}, "sdb,5000000,0,0,0,1,0,0|sdc,1,0,0,0,1,0,0", 6, 1, 1, 1, 0, 1},
      {"the pool id cut to 16 bits", {Volume("/dev/sdb", 0x10009)}, "sdb,1,0,0,0,1,0,0", 9, 1, 1, 1, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    stat_clear_working_tables();
    stat_add_volume_answer(c.answer, c.volumes);
    // Each case ends with one pool, so index 0 below is valid. Deriving it is what cuts 31.3 to
    // the 31 compared further down.
    ASSERT_EQ(c.pools, g_pool_stat_info.pool_num);
    (void)get_pool_iostat(0);
    const quato_info *q = WorkingPool(c.pool);
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(c.volume_num, q->volume_num);
    EXPECT_EQ(c.r_iops, q->r_iops);
    EXPECT_EQ(c.await, q->await);
    EXPECT_EQ(c.r_await, q->r_await);
    // The node entry isn't derived here, but its volume count is already complete: it grows with
    // each volume added.
    EXPECT_EQ(c.volume_num, g_cluster_stat_info.iostat_info.volume_num);
  }
}

// The pools 100 to 227 fill the table. Pool 228 finds no room, and since the lookup comes before
// the adding, its volume is missing from the node sum too: 128, not 129.
TEST_F(PoolIostat, PoolTableHoldsAtMost128Pools) {
  std::vector<vbs_attach_info> volumes;
  std::string answer;
  for (int i = 0; i < 129; ++i) {
    std::string dev = "d" + std::to_string(i);
    volumes.push_back(Volume(("/dev/" + dev).c_str(), static_cast<uint32_t>(100 + i)));
    answer += dev + ",1,0,0,0,1,0,0|";
  }
  stat_add_volume_answer(answer, volumes);
  EXPECT_EQ(STAT_POOL_MAX, g_pool_stat_info.pool_num);
  EXPECT_EQ(128u, g_cluster_stat_info.iostat_info.volume_num);
  quato_info sums{};
  sums.volume_num = 1;
  // A new pool is refused by the full table, while pool 100, already entered, still takes iSCSI
  // sums.
  EXPECT_EQ(1, AttachIscsiIostatToResult(999, &sums));
  EXPECT_EQ(0, AttachIscsiIostatToResult(100, &sums));
}

// The first number behind the pool id is a count of volumes: one SCSI volume plus 2 gives 3 for
// pool 3. The short entry in the last case is dropped alone; pool 7 behind it is still read.
TEST_F(PoolIostat, IscsiPoolsJoinTheScsiSums) {
  struct Case {
    const char *name;
    const char *answer;
    nrv_u32 pool3, pool7;
  } cases[] = {
      {"null in capitals adds nothing", "NULL", 1, 0},
      {"two pools and an empty entry", "3:2,1,1,1,1,1,1,1@@7:1,1,1,1,1,1,1,1", 3, 1},
      {"an entry of eight fields is skipped", "3:2,1,1,1,1,1,1@7:1,1,1,1,1,1,1,1", 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    stat_clear_working_tables();
    // Enters pool 3 in each case, so p3 is found even when the iSCSI answer adds nothing.
    stat_add_volume_answer("sdb,1,0,0,0,1,0,0", {Volume("/dev/sdb", 3)});
    stat_add_iscsi_answer(c.answer);
    const quato_info *p3 = WorkingPool(3);
    const quato_info *p7 = WorkingPool(7);
    ASSERT_NE(nullptr, p3);
    EXPECT_EQ(c.pool3, p3->volume_num);
    // A pool that was never entered counts as 0 volumes.
    EXPECT_EQ(c.pool7, p7 == nullptr ? 0u : p7->volume_num);
  }
}

TEST_F(PoolIostat, QuietCyclesAreHeldBackThreeTimes) {
  // Without a host id the node entry would have an empty name and wouldn't be held back.
  stat_set_host_id("77");
  stat_add_volume_answer("sdb,4,0,0,0,1,0,0", {Volume("/dev/sdb", 3)});
  Publish();
  EXPECT_EQ(4, g_pool_result_info.iostat_info[0].r_iops);
  EXPECT_STREQ("3", g_pool_result_info.iostat_info[0].objchar);
  EXPECT_STREQ("77", g_cluster_result_info.iostat_info.objchar);
  for (int quiet = 1; quiet <= 4; ++quiet) {
    SCOPED_TRACE(quiet);
    stat_clear_working_tables();
    // An idle volume enters pool 3 with zero sums: the pool is present, but the cycle is quiet.
    stat_add_volume_answer("sdb,0,0,0,0,0,0,0", {Volume("/dev/sdb", 3)});
    Publish();
    double want = quiet <= 3 ? 4 : 0;  // the fourth quiet cycle publishes zeros
    EXPECT_EQ(want, g_pool_result_info.iostat_info[0].r_iops);
    EXPECT_EQ(want, g_cluster_result_info.iostat_info.r_iops);
    // The counter reads 1, 2, 3 and then 0, because the fourth cycle copies the working table over
    // it.
    EXPECT_EQ(quiet <= 3 ? quiet : 0, g_pool_result_info.sync_silence);
  }
  // The quiet cycles still had a pool, so the node entry keeps counting as present.
  EXPECT_EQ(1, g_agent_stat_info.cluster_stat_num);
}

// Until the node entry has been published under the host id, a quiet cycle publishes it.
TEST_F(PoolIostat, FirstCyclesPublishEvenWhenQuiet) {
  stat_add_volume_answer("sdb,0,0,0,0,0,0,0", {Volume("/dev/sdb", 3)});
  Publish();
  EXPECT_EQ(1, g_pool_result_info.pool_num);
  EXPECT_EQ(0, g_cluster_result_info.sync_silence);
  EXPECT_STREQ("", g_cluster_result_info.iostat_info.objchar);  // no host id yet
  // The pool copy now holds a pool and is held back, but the node entry still has no name, so its
  // counter stays 0.
  Publish();
  EXPECT_EQ(0, g_cluster_result_info.sync_silence);
  stat_set_host_id("77");
  Publish();
  EXPECT_STREQ("77", g_cluster_result_info.iostat_info.objchar);
  // The first quiet cycle after the entry got its name, and so the first one held back.
  Publish();
  EXPECT_EQ(1, g_cluster_result_info.sync_silence);
  stat_clear_working_tables();
  Publish();
  EXPECT_EQ(0, g_agent_stat_info.cluster_stat_num);  // no pool: the node entry answers nothing
}

TEST_F(PoolIostat, NoVbsRecordClearsThePublishedCopiesAfterThreeCycles) {
  stat_set_host_id("77");
  stat_add_volume_answer("sdb,4,0,0,0,1,0,0", {Volume("/dev/sdb", 3)});
  // A busy cycle leaves the counter at 0, so the full three cycles without a record follow before
  // the copies are zeroed.
  Publish();
  for (int cycle = 1; cycle <= 4; ++cycle) {
    SCOPED_TRACE(cycle);
    EXPECT_EQ(-1, get_pool_volume_iostat());
    EXPECT_EQ(cycle <= 3 ? 1 : 0, g_pool_result_info.pool_num);
  }
}

// The whole step over the VBS table: the first running VBS is asked, its volumes matched with the
// script's answer; a VBS without volumes gives its pool list.
TEST_F(PoolIostat, WholeStepAgainstAFakeVbs) {
  nrv_test::FakeStorage vbs;
  ASSERT_TRUE(vbs.ok());
  // Names two VBS instances: the first on port 1, the second on the fake's port.
  Write("/opt/norvane/vbs/conf/vbs_" + std::string(stat_test::kSerial) + "_config.cfg",
        "[NRV_GLOBAL]\ng_cluster_id=1\n[NRV_MID_VBS]\nvbs_url=1:1,2:" + std::to_string(vbs.port()) +
            "\n[NRV_MID_ISCSI]\niscsi_switch=open\niscsi_iostat_switch=Open\n");
  ASSERT_EQ(0, get_vbs_op_info());
  pthread_mutex_lock(&g_vbs_mutex);
  ASSERT_NE(nullptr, g_vbs_op_info.head);
  // Just the second instance is marked as running, so handle_volume_info has to pass over the
  // first to reach the fake. The table is shared, hence the mutex.
  g_vbs_op_info.head->vbs_sock_info[1].vbs_status = 0;  // VBS 1 stays down
  pthread_mutex_unlock(&g_vbs_mutex);

  vbs_query_all_attach_res head{};
  // Must agree with the number of records appended behind the head.
  head.attach_cnt = 1;
  vbs_attach_info vol = Volume("/dev/sdb", 3);
  nrv_test::StorageReply attach;
  attach.raw = true;
  attach.body = std::string(reinterpret_cast<const char *>(&head), sizeof head) +
                std::string(reinterpret_cast<const char *>(&vol), sizeof vol);
  vbs.SetReplyFor(NRV_CMD_VBS_QUERY_ALL_ATTACH_INFO, attach);
  AddReply("norvane_agent_handle.sh stat_operate?get_volume_iostat_all result=0;value=sdb,10,20,30,40,2,1,3;");
  // Adds one volume to pool 3 (5 read operations, wait 1) and two to the new pool 8.
  AddReply("norvane_stat_iscsi.sh get_iscsi_iostat result=0;value=3:1,5,0,0,0,1,1,1@8:2,1,1,1,1,1,1,1;");
  stat_set_host_id("77");
  ASSERT_EQ(0, get_pool_volume_iostat());
  EXPECT_EQ(2, g_stat_comm_list.pool_stat_num);
  EXPECT_EQ(2, g_pool_result_info.pool_num);
  // Pool 3 is at index 0 because the SCSI volumes are entered before the iSCSI pools.
  const quato_info &p3 = g_pool_result_info.iostat_info[0];
  EXPECT_EQ(3, p3.pool_id);
  EXPECT_EQ(2u, p3.volume_num);
  // 10 from the script and 5 from iSCSI; the wait below is 2 + 1.
  EXPECT_EQ(15, p3.r_iops);
  EXPECT_EQ(3, p3.await);
  // One SCSI volume and one iSCSI volume in pool 3, two in pool 8.
  EXPECT_EQ(4u, g_cluster_result_info.iostat_info.volume_num);
  EXPECT_NE(std::string::npos, Calls().find("norvane_stat_iscsi.sh [get_iscsi_iostat]")) << Calls();

  // The script failing with 3 asks for a collector restart; a VBS without volumes gives its pools.
  head.attach_cnt = 0;
  attach.body = std::string(reinterpret_cast<const char *>(&head), sizeof head);
  vbs.SetReplyFor(NRV_CMD_VBS_QUERY_ALL_ATTACH_INFO, attach);
  vbs_query_all_pool_capacity pool_head{};
  pool_head.pool_num = 1;
  vbs_pool_capacity_info pool{};
  pool.pool_id = 11;
  nrv_test::StorageReply pools;
  pools.raw = true;
  pools.body = std::string(reinterpret_cast<const char *>(&pool_head), sizeof pool_head) +
               std::string(reinterpret_cast<const char *>(&pool), sizeof pool);
  vbs.SetReplyFor(NRV_CMD_VBS_QUERY_CAPACITY, pools);
  // With no volumes and no iSCSI sums, no pool is entered, which is what makes the step ask for
  // the pool list.
  AddReply("norvane_stat_iscsi.sh get_iscsi_iostat result=2;value=none;");
  ASSERT_EQ(0, get_pool_volume_iostat());
  // Looks at the working table: this cycle is quiet, so the published copy still shows the busy
  // cycle before it.
  ASSERT_EQ(1, g_pool_stat_info.pool_num);
  EXPECT_EQ(11, g_pool_stat_info.iostat_info[0].pool_id);
  stat_clear_working_tables();
  AddReply("norvane_agent_handle.sh stat_operate?get_volume_iostat_all result=3;value=restart;");
  // Called directly, because the whole step doesn't run the script for a VBS without volumes.
  EXPECT_EQ(-1, start_to_handle_scsi_volume_info({vol}));
  EXPECT_EQ(1, new_sys_agent_interval_flag.load());
  // The VBS table is global and would otherwise outlast the test.
  free_vbs_op_info();
}

// Both switches must be open, in upper or lower case; a missing one counts as closed. While an
// upgrade is under way the script's answer decides instead: the file still has no iSCSI section
// then, yet the result is open.
TEST_F(PoolIostat, IscsiSwitchFromTheFileOrTheScriptWhileUpgrading) {
  const std::string conf = "/opt/norvane/vbs/conf/vbs_" + std::string(stat_test::kSerial) + "_config.cfg";
  struct Case {
    const char *section;
    bool open;
  } cases[] = {
      {"[NRV_MID_ISCSI]\niscsi_switch=open\niscsi_iostat_switch=Open\n", true},
      {"[NRV_MID_ISCSI]\niscsi_switch=open\n", false},
      {"[NRV_MID_ISCSI]\niscsi_switch=close\niscsi_iostat_switch=open\n", false},
      {"", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.section);
    Write(conf, std::string("[NRV_GLOBAL]\ng_cluster_id=1\n") + c.section);
    EXPECT_EQ(c.open, OruPerfStatIsVbsIscsiSwitchOpen());
  }
  // None of the cases above may have asked the script.
  EXPECT_EQ(std::string::npos, Calls().find("get_iscsi_switch"));
  Write("/opt/kelvane/upgrade_status", "in_upgrade_or_rollback=true\n");
  AddReply("norvane_stat_iscsi.sh get_iscsi_switch?* result=0;value=OPEN;");
  EXPECT_TRUE(OruPerfStatIsVbsIscsiSwitchOpen());
  EXPECT_NE(std::string::npos, Calls().find("norvane_stat_iscsi.sh [get_iscsi_switch] [" + Path(conf) + "]")) << Calls();
  Write("/opt/kelvane/upgrade_status", "in_upgrade_or_rollback=false\n");
}

}  // namespace
