// The OSD step of the monitor cycle, one cycle at a time in-process, over real lists, the stand-in
// scripts and the sandboxed DIDO media table; the gate clock is moved forward by the tests.
#include "osd_cycle.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "dido/media_table.h"
#include "disk/dido_usr.h"
#include "disk/disk_treat.h"
#include "disk/ssd_slots.h"
#include "fml/fml.h"
#include "utility/oru_dir.h"
#include "monitor_clear.h"
#include "monitor_file.h"
#include "monitor_thread.h"
#include "node_address.h"
#include "osd_answers.h"
#include "osd_instance_start.h"
#include "out_reason.h"
#include "process_alarm.h"
#include "process_check.h"
#include "storage_pool.h"
#include "heartbeat_test_support.h"
#include "utility/nrv_clock.h"
#include "utility/oru_list.h"
#include "supervision_test_support.h"

namespace {

using supervision_test::Count;
using supervision_test::HeartbeatTest;

storage_param Pool(nrv_u16 id, nrv_u8 type) {
  storage_param p{};
  p.pool_param.poolId = id;
  p.pool_param.stoarge_type = type;
  for (nrv_u16 &s : p.osd_slot_list) s = POOL_SLOT_END;
  p.osd_min_slot = 0;
  p.osd_max_slot = 63;
  p.osd_status = 1;
  return p;
}

class OsdCycleTest : public HeartbeatTest {
 protected:
  void SetUp() override {
    HeartbeatTest::SetUp();
    // The drivers of a started disk are replaced through the media service, which these cases do not
    // run: one quick try, no ready polls.
    saved_usr_ = dido_usr_limits();
    DidoUsrLimits usr;
    usr.connect_tries = 1;
    usr.retry_wait = [](int, unsigned) {};
    TEST_dido_usr_set_limits(usr);
    DiskTreatLimits quick;
    quick.ready_polls = 1;
    quick.sleep_ms = [](unsigned) {};
    TEST_disk_treat_set_limits(quick);
    clear_all_pool_storage_info();
    ASSERT_EQ(save_pool_storage_info_2_mem(&hdd_pool_), 0);
    ASSERT_EQ(save_pool_storage_info_2_mem(&hdd_pool4_), 0);
    g_osd_process_be_killed = false;
    g_delete_pool_flag = 0;
    nrv_gate_time_reset();
    g_check_add_osd_from_mdc_time_pre = nrv_gate_time_s();
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "127.0.0.2");
    g_agent_sys_val.cluster_ip_num = 1;
    g_agent_sys_val.storage_ip_num = 1;
    TEST_reset_osd_process_alarm();
    std::string conf = root_->Path("/opt/kelvane/agent/conf/");
    oru_test::WriteFile(conf + "node_cluster_ip", "node_cluster_ip=192.0.2.1\n");
    oru_test::WriteFile(conf + "node_storage_ip", "node_storage_ip=198.51.100.1\n");
    std::filesystem::create_directories(root_->Path("/opt/nubix/oam/public/conf"));
    oru_test::WriteFile(root_->Path("/opt/nubix/oam/public/conf/host_info.ini"), "[DEFAULT]\nhost_id=7\n", 0600);
    DefaultReplies();
    nrv_test::WriteMediaTable(root_->root(), {
                                                 {"sdb", "E1", DIDO_MEDIA_TYPE_SATA_HDD, 1},
                                                 {"sdc", "E2", DIDO_MEDIA_TYPE_SATA_HDD, 2},
                                                 {"sdd", "E3", DIDO_MEDIA_TYPE_SATA_HDD, 3},
                                                 {"sde", "E5", DIDO_MEDIA_TYPE_SATA_HDD, 5},
                                                 {"sdf", "E6", DIDO_MEDIA_TYPE_SATA_HDD, 6},
                                             });
  }
  // The suite's default answers and the disk queries: an HDD pool's disks come from the data-disk
  // list, which leaves the system disk out.
  static void DefaultReplies() {
    oru_test::WriteFile(root_->Path("/replies"), default_replies_);
    AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk result=0;value=sys_disk:sda;");
    AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_zk_partition_disk result=0;value=zk_partition_disk:sdz;");
  }
  void TearDown() override {
    WaitStartThreads();
    TEST_dido_usr_set_limits(saved_usr_);
    TEST_disk_treat_set_limits(DiskTreatLimits{});
    clear_all_pool_storage_info();
    g_osd_process_be_killed = false;
    g_delete_pool_flag = 0;
    g_agent_sys_val.node_manager_ip[0] = '\0';
    nrv_gate_time_reset();
    HeartbeatTest::TearDown();
  }

  // An OSD record: silent ones (no heartbeat this cycle, one cycle of credit) need a pull.
  static process_node_s *Osd(const char *para, nrv_u16 pool, nrv_u16 vnode, bool silent, int slot = 1) {
    process_node_s *n = Link("OSD", para, pool);
    n->process.vnode_id = vnode;
    n->process.slot = slot;
    n->process.timeouts = silent ? 1 : 3;
    n->process.monitor_status = silent ? -1 : 0;
    return n;
  }

  static void Cycle(deletion_list &del) {
    PthreadLock lock(&g_monitor_op_osd_mutex);
    nom_process_operation_osd(del);
  }

  // The start threads are detached: their end shows in the records (bounded wait).
  static void WaitStartThreads() {
    for (int i = 0; i < 2000; ++i) {
      bool busy = false;
      {
        process_monitor_t &m = g_process_monitor_lists.osd_process_monitor;
        std::lock_guard<std::mutex> lock(m.process_monitor_lock);
        list_head_t *pos = nullptr;
        list_for_each(pos, &m.process_monitor_list) {
          if (list_entry(pos, process_node_s, head)->process.osdStartStatus == STARTING) busy = true;
        }
      }
      if (!busy) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "start threads did not end";
  }

  static std::string OsdConf(nrv_u16 pool) {
    char conf[128] = {0};
    norvane_agent_get_osd_conf(pool, conf, sizeof(conf));
    return conf;
  }

  DidoUsrLimits saved_usr_;
  storage_param hdd_pool_ = Pool(3, DIDO_MEDIA_TYPE_SATA_HDD);
  storage_param hdd_pool4_ = Pool(4, DIDO_MEDIA_TYPE_SATA_HDD);
};

TEST_F(OsdCycleTest, PullsOneModulePerPoolOneProcessPerVnodeOneThreadPerInstance) {
  struct Rec {
    const char *para;
    nrv_u16 pool;
    nrv_u16 vnode;
    bool silent;
  };
  struct Case {
    const char *what;
    std::vector<Rec> recs;
    size_t loads, processes, instances;
  };
  const Case cases[] = {
      {"three OSDs on vnodes 0, 0, 1", {{"E1", 3, 0, true}, {"E2", 3, 0, true}, {"E3", 3, 1, true}}, 1, 2, 3},
      {"no OSD to pull runs no script", {{"E1", 3, 0, false}, {"E2", 3, 1, false}}, 0, 0, 0},
      {"only the silent one", {{"E1", 3, 0, false}, {"E2", 3, 5, true}}, 1, 1, 1},
      {"two pools, one vnode id: one process", {{"E1", 3, 0, true}, {"E2", 4, 0, true}}, 2, 1, 2},
      {"vnode ids past 255 are told apart", {{"E1", 3, 256, true}, {"E2", 3, 0, true}}, 1, 2, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    process_monitor_lists_reset();
    ClearCalls();
    for (const Rec &r : c.recs) Osd(r.para, r.pool, r.vnode, r.silent);
    deletion_list del;
    Cycle(del);
    WaitStartThreads();
    std::string calls = Calls();
    EXPECT_EQ(Count(calls, "[ko_operate] [osd_load_ko]"), c.loads) << calls;
    EXPECT_EQ(Count(calls, "[add_osd] [pull_osd_process]"), c.processes) << calls;
    EXPECT_EQ(Count(calls, "[add_osd] [add_hdd_instance]"), c.instances) << calls;
    EXPECT_EQ(Count(calls, "[check_pool_bbu_mem_size]"), c.instances == 0 ? 0u : 1u) << calls;
    EXPECT_TRUE(del.empty());
  }
}

TEST_F(OsdCycleTest, InstanceStartRunsTheExactScriptAndTheThreadUpdatesTheRecord) {
  process_node_s *n = Osd("E2", 3, 4, true, 9);
  n->process.add_flag = ASYNC_ADD_FLAG_TAKE_OVER;
  deletion_list del;
  Cycle(del);
  WaitStartThreads();
  std::string calls = Calls();
  EXPECT_NE(calls.find("norvane_agent_handle.sh [ko_operate] [osd_load_ko] [3]"), std::string::npos) << calls;
  EXPECT_NE(calls.find("norvane_agent_handle.sh [add_osd] [pull_osd_process] [4] [" + OsdConf(3) + "] [0]"),
            std::string::npos)
      << calls;
  // The disk is found by its serial: its own slot (2), not the record's (9).
  EXPECT_NE(calls.find("norvane_agent_handle.sh [add_osd] [add_hdd_instance] [E2] [/dev/sdc] [2] [" + OsdConf(3) +
                       "] [1] [5] [1] [4] [7] [192.0.2.1@192.0.2.1] [198.51.100.1@198.51.100.1]"),
            std::string::npos)
      << calls;
  std::lock_guard<std::mutex> lock(g_process_monitor_lists.osd_process_monitor.process_monitor_lock);
  EXPECT_EQ(n->process.start_flag, 1);
  EXPECT_EQ(n->process.update_flag, 1);
  EXPECT_EQ(n->process.need_start_flag, 0);
  EXPECT_EQ(n->process.osdStartStatus, NON_STARTING);
  EXPECT_EQ(n->process.slot, 2);
  EXPECT_STREQ(n->process.path, "/dev/sdc");
}

TEST_F(OsdCycleTest, AGoneDiskStartsAsNullOnlyWhenTheMdcKickedIt) {
  struct Case {
    const char *what;
    const char *para;
    std::vector<std::string> replies;
    bool started;
    const char *dev;
  };
  const Case cases[] = {
      {"gone disk kicked by the MDC", "E9", {"norvane_agent_handle.sh check_osd_from_mdc* result=2;value=x;"}, true,
       "/dev/null"},
      {"gone disk the MDC still has", "E9",
       {"norvane_agent_handle.sh check_osd_from_mdc* result=0;value=E9@1@1@1@8@192.0.2.5@192.0.2.6@10000@;"}, false,
       nullptr},
      {"gone disk, MDC unreachable", "E9", {"norvane_agent_handle.sh check_osd_from_mdc* exit=1 result=1;value=x;"}, false,
       nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    process_monitor_lists_reset();
    ClearCalls();
    DefaultReplies();
    for (const std::string &r : c.replies) AddReply(r);
    process_node_s *n = Osd(c.para, 3, 0, true, 8);
    deletion_list del;
    Cycle(del);
    WaitStartThreads();
    std::string calls = Calls();
    EXPECT_EQ(Count(calls, "[add_hdd_instance]"), c.started ? 1u : 0u) << calls;
    if (c.dev != nullptr) {
      EXPECT_NE(calls.find(std::string("[") + c.dev + "]"), std::string::npos) << calls;
    }
    std::lock_guard<std::mutex> lock(g_process_monitor_lists.osd_process_monitor.process_monitor_lock);
    EXPECT_EQ(n->process.osdStartStatus, NON_STARTING);
    EXPECT_EQ(n->process.start_flag, c.started ? 1 : 0);
  }
}

TEST_F(OsdCycleTest, PullStopsOnCacheCheckOrModuleLoadFailure) {
  struct Case {
    const char *what;
    const char *reply;
    size_t loads;
  };
  const Case cases[] = {
      {"cache memory does not fit", "norvane_agent_handle.sh check_pool_bbu_mem_size* exit=1 result=1;value=x;", 0},
      {"module load fails", "norvane_agent_handle.sh ko_operate* exit=1 result=1;value=x;", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    process_monitor_lists_reset();
    ClearCalls();
    DefaultReplies();
    AddReply(c.reply);
    Osd("E1", 3, 0, true);
    Osd("E2", 4, 1, true);
    deletion_list del;
    Cycle(del);
    WaitStartThreads();
    std::string calls = Calls();
    EXPECT_EQ(Count(calls, "[osd_load_ko]"), c.loads) << calls;
    EXPECT_EQ(Count(calls, "[pull_osd_process]"), 0u) << calls;
    EXPECT_EQ(Count(calls, "[add_hdd_instance]"), 0u) << calls;
  }
}

TEST_F(OsdCycleTest, AnInstanceStillStartingIsNotStartedAgain) {
  process_node_s *busy = Osd("E1", 3, 0, true);
  busy->process.osdStartStatus = STARTING;
  Osd("E2", 3, 0, true);
  deletion_list del;
  Cycle(del);
  // E2's thread ends; E1 stays STARTING (its earlier start is still running).
  for (int i = 0; i < 2000 && Count(Calls(), "[add_hdd_instance]") < 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string calls = Calls();
  EXPECT_EQ(Count(calls, "[add_hdd_instance] [E2]"), 1u) << calls;
  EXPECT_EQ(Count(calls, "[add_hdd_instance] [E1]"), 0u) << calls;
  std::lock_guard<std::mutex> lock(g_process_monitor_lists.osd_process_monitor.process_monitor_lock);
  busy->process.osdStartStatus = NON_STARTING;
}

// The argument block of a start thread for OSD sn of pool 3 (vnode 4, server 7), as the creator fills it.
fast_add_osd_service_params_t *StartBlock(const char *sn, int slot, std::vector<nrv_u16> slots, nrv_u32 min_slot,
                                          nrv_u32 max_slot, const char *disk_name = "") {
  auto *b = new fast_add_osd_service_params_t();
  (void)DumpOruScriptDirPath(b->path_name, sizeof(b->path_name));
  snprintf(b->osd_sn, sizeof(b->osd_sn), "%s", sn);
  snprintf(b->disk_name, sizeof(b->disk_name), "%s", disk_name);
  b->disk_slot_id = slot;
  b->pool_id = 3;
  norvane_agent_get_osd_conf(3, b->osd_conf, sizeof(b->osd_conf));
  b->stoarge_type = DIDO_MEDIA_TYPE_SATA_HDD;
  b->disk_vnode_id = 4;
  b->server_id = 7;
  snprintf(b->cluster_ip_list, sizeof(b->cluster_ip_list), "192.0.2.1");
  snprintf(b->storage_ip_list, sizeof(b->storage_ip_list), "198.51.100.1");
  for (nrv_u16 &v : b->osd_slot_list) v = POOL_SLOT_END;
  for (size_t i = 0; i < slots.size(); ++i) b->osd_slot_list[i] = slots[i];
  b->osd_min_slot = min_slot;
  b->osd_max_slot = max_slot;
  return b;
}

// The HDD start thread body, run on the test thread: disk checks, then the add command and the record.
TEST_F(OsdCycleTest, HddStartThreadBranches) {
  const std::string started = "norvane_agent_handle.sh [add_osd] [add_hdd_instance] [E2] ";
  const std::string tail = " [" + OsdConf(3) + "] [1] [5] [0] [4] [7] [192.0.2.1] [198.51.100.1]";
  struct Case {
    const char *what;
    std::vector<std::string> replies;
    std::vector<nrv_u16> slots;
    nrv_u32 max_slot;
    const char *dev_and_slot;  // null: not started
    bool fault_alarms;
  };
  const Case cases[] = {
      {"disk present", {}, {}, 63, "[/dev/sdc] [2]", false},
      {"power-on fails", {"norvane_agent_handle.sh power_on_and_turn_up* exit=1 result=1;value=off;"}, {}, 63, nullptr,
       false},
      {"write cache answers 500005", {"norvane_agent_handle.sh close_cache* result=500005;value=x;"}, {}, 63,
       "[/dev/sdc] [2]", false},
      {"write cache stays on, the MDC kicked the disk",
       {"norvane_agent_handle.sh close_cache* exit=1 result=1;value=x;",
        "norvane_agent_handle.sh check_osd_from_mdc* result=2;value=x;"},
       {}, 63, "[/dev/sdc] [2]", false},
      {"write cache stays on, the MDC still has the disk",
       {"norvane_agent_handle.sh close_cache* exit=1 result=1;value=x;",
        "norvane_agent_handle.sh check_osd_from_mdc* result=0;value=E2@3@1@1@8@192.0.2.5@192.0.2.6@10000@;"},
       {}, 63, nullptr, true},
      {"slot not in the pool's list, MDC unreachable", {}, {3, 4, 5}, 63, nullptr, false},
      {"slot not in the pool's list, the MDC kicked the disk",
       {"norvane_agent_handle.sh check_osd_from_mdc* result=2;value=x;"}, {3, 4, 5}, 63, "[/dev/null] [9]", false},
      {"slot in the pool's list", {}, {1, 2}, 63, "[/dev/sdc] [2]", false},
      {"empty list, slot beyond the range", {}, {}, 1, nullptr, false},
  };
  mkdir(root_->Path("/var").c_str(), 0755);
  mkdir(root_->Path("/var/log").c_str(), 0755);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    process_monitor_lists_reset();
    ClearCalls();
    DefaultReplies();
    unlink(root_->Path(FML_ALARM_JOURNAL).c_str());
    for (const std::string &r : c.replies) AddReply(r);
    process_node_s *n = Osd("E2", 3, 4, true, 9);
    n->process.osdStartStatus = STARTING;
    n->process.need_start_flag = 1;
    EXPECT_EQ(fast_add_osd_service_hdd(StartBlock("E2", 9, c.slots, 0, c.max_slot)), nullptr);
    std::string calls = Calls();
    EXPECT_EQ(Count(calls, "[add_hdd_instance]"), c.dev_and_slot != nullptr ? 1u : 0u) << calls;
    if (c.dev_and_slot != nullptr) {
      EXPECT_NE(calls.find(started + c.dev_and_slot + tail), std::string::npos) << calls;
      EXPECT_NE(calls.find("norvane_agent_handle.sh [power_on_and_turn_up] [sdc] [2]"), std::string::npos) << calls;
    }
    std::string journal = oru_test::ReadFile(root_->Path(FML_ALARM_JOURNAL));
    EXPECT_EQ(Count(journal, "id=0xF000A012D"), c.fault_alarms ? 1u : 0u) << journal;
    EXPECT_EQ(Count(journal, "id=0x1001EA630001"), c.fault_alarms ? 1u : 0u) << journal;
    std::lock_guard<std::mutex> lock(g_process_monitor_lists.osd_process_monitor.process_monitor_lock);
    EXPECT_EQ(n->process.osdStartStatus, NON_STARTING);
    EXPECT_EQ(n->process.start_flag, c.dev_and_slot != nullptr ? 1 : 0);
    EXPECT_EQ(n->process.need_start_flag, c.dev_and_slot != nullptr ? 0 : 1);
  }
}

// The SSD start thread body: the region from the script, the disk name looked up by serial or else the
// block's.
TEST_F(OsdCycleTest, SsdStartThreadBranches) {
  struct Case {
    const char *what;
    bool card_present;
    const char *region_reply;
    const char *dev;  // null: not started
  };
  const Case cases[] = {
      {"name looked up", true, "result=0;value=disk_sn=S1@phy_no=2@slot_no=7@start_location=4096@len=8192;",
       "/dev/hioa"},
      {"name of the block", false, "result=0;value=disk_sn=S1@phy_no=2@slot_no=7@start_location=4096@len=8192;",
       "/dev/hiob"},
      {"no region", true, "exit=1 result=1;value=x;", nullptr},
      {"region without its length", true, "result=0;value=disk_sn=S1@phy_no=2@slot_no=7@start_location=4096;",
       nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    process_monitor_lists_reset();
    ClearCalls();
    DefaultReplies();
    if (c.card_present) {
      nrv_test::WriteMediaTable(root_->root(), {{"hioa", "S1", DIDO_MEDIA_TYPE_PCIE_SSD, 12}});
    } else {
      nrv_test::WriteMediaTable(root_->root(), {{"sdb", "E1", DIDO_MEDIA_TYPE_SATA_HDD, 1}});
    }
    AddReply(std::string("norvane_agent_handle.sh get_ssd_disk_info* ") + c.region_reply);
    process_node_s *n = Osd("S1_64", 3, 4, true, 7);
    EXPECT_EQ(fast_add_osd_service_ssd(StartBlock("S1_64", 7, {}, 0, 63, "hiob")), nullptr);
    std::string calls = Calls();
    EXPECT_NE(calls.find("norvane_agent_handle.sh [get_ssd_disk_info] [S1_64]"), std::string::npos) << calls;
    EXPECT_EQ(Count(calls, "[add_ssd_instance]"), c.dev != nullptr ? 1u : 0u) << calls;
    if (c.dev != nullptr) {
      EXPECT_NE(calls.find("norvane_agent_handle.sh [add_osd] [add_ssd_instance] [S1_64] [" + std::string(c.dev) +
                           "] [7] [4096] [8192] [" + OsdConf(3) + "] [-1] [1] [0] [4] [7] [192.0.2.1] [198.51.100.1]"),
                std::string::npos)
          << calls;
    }
    std::lock_guard<std::mutex> lock(g_process_monitor_lists.osd_process_monitor.process_monitor_lock);
    EXPECT_EQ(n->process.start_flag, c.dev != nullptr ? 1 : 0);
  }
}

TEST_F(OsdCycleTest, AKillResetsEveryOsdRecordAndNothingIsPulled) {
  process_node_s *a = Osd("E1", 3, 0, true);
  process_node_s *b = Osd("E2", 3, 1, false);
  b->process.start_flag = 1;
  b->process.start_wait_times = 4;
  b->process.kill_times = 2;
  g_osd_process_be_killed = true;
  deletion_list del;
  Cycle(del);
  EXPECT_FALSE(g_osd_process_be_killed);
  for (process_node_s *n : {a, b}) {
    EXPECT_EQ(n->process.timeouts, 1);
    EXPECT_EQ(n->process.kill_times, 0);
    EXPECT_EQ(n->process.start_flag, 0);
    EXPECT_EQ(n->process.start_wait_times, 0);
    EXPECT_EQ(n->process.need_start_flag, 0);
  }
  EXPECT_EQ(Count(Calls(), "[add_osd]"), 0u) << Calls();
}

TEST_F(OsdCycleTest, AnUnwatchedOsdWhoseDiskIsGoneIsRetiredOnlyWhenTheMdcKickedIt) {
  struct Case {
    const char *what;
    const char *para;
    const char *mdc;
    bool retired;
  };
  const Case cases[] = {
      {"disk gone, kicked", "E9", "result=2;value=x;", true},
      {"disk gone, MDC still has it", "E9", "result=0;value=;", false},
      {"disk present", "E1", "result=2;value=x;", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    process_monitor_lists_reset();
    SetFile("");
    DefaultReplies();
    AddReply(std::string("norvane_agent_handle.sh check_osd_from_mdc* ") + c.mdc);
    ASSERT_EQ(add_monitor_process_to_file("OSD", c.para, 3, OSD_PROCESS_SECTION, 0, 1), 0);
    ASSERT_EQ(modify_monitor_process_from_file("OSD", c.para, "out_reason", -160013, 3), 0);
    process_node_s *n = Osd(c.para, 3, 0, false);
    n->process.is_monitor = 1;
    n->process.out_reason = -160013;
    deletion_list del;
    Cycle(del);
    if (c.retired) {
      ASSERT_EQ(del.size(), 1u);
      EXPECT_EQ(del[0].para, c.para);
      EXPECT_EQ(del[0].poolId, 3);
      EXPECT_EQ(n->process.send_alarm_status, ALARM_CLEAR_SENT);
      EXPECT_EQ(n->process.out_reason, 0);
      int v = -1;
      int idx = check_process_in_file(c.para, "osd", 3, 1);
      ASSERT_GT(idx, 0);
      ASSERT_EQ(get_osd_monitor_process_info_from_file(idx, "out_reason", 3, &v), 0);
      EXPECT_EQ(v, 0);
    } else {
      EXPECT_TRUE(del.empty());
      EXPECT_EQ(n->process.out_reason, -160013);
    }
  }
}

TEST_F(OsdCycleTest, RecordsNotToWatchLeaveTheFileOnceAndStayInMemory) {
  struct Case {
    const char *what;
    int is_monitor;
    int out_reason;
    int update_flag;
    int alarm_status;
    bool leaves_file;
    int is_monitor_after;
    bool deleted;
  };
  const Case cases[] = {
      {"3: told not to watch", 3, -160013, 0, ALARM_RAISE_SENT, true, 3, false},
      {"1 with out-reason, updated", 1, -160013, 1, ALARM_RAISE_SENT, true, 1, false},
      {"1 without out-reason, cleared", 1, 0, 1, ALARM_CLEAR_SENT, false, 1, true},
      {"1 without out-reason, not updated: watched again", 1, 0, 0, ALARM_RAISE_SENT, false, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    process_monitor_lists_reset();
    SetFile("");
    ASSERT_EQ(add_monitor_process_to_file("OSD", "E1", 3, OSD_PROCESS_SECTION, 0, 1), 0);
    process_node_s *n = Osd("E1", 3, 0, false);
    n->process.is_monitor = c.is_monitor;
    n->process.out_reason = c.out_reason;
    n->process.update_flag = c.update_flag;
    n->process.send_alarm_status = c.alarm_status;
    for (int cycle = 0; cycle < 2; ++cycle) {
      deletion_list del;
      Cycle(del);
      EXPECT_EQ(del.size(), c.deleted ? 1u : 0u);
      if (c.deleted) break;
    }
    bool in_file = File().find("osd_3_1_is_monitor=True") != std::string::npos;
    EXPECT_EQ(in_file, !c.leaves_file) << File();
    EXPECT_EQ(n->process.write_conf_flag, c.leaves_file ? 1 : 0);
    EXPECT_EQ(n->process.is_monitor, c.is_monitor_after);
  }
}

TEST_F(OsdCycleTest, ReAddRunsOnlyWhenItsGateOpens) {
  struct Case {
    const char *what;
    long advance;
    int stop_service;
    int delete_flag;
    bool runs;
    int flag_after;
  };
  const Case cases[] = {
      {"600 s passed", 600, 0, 0, true, 0},
      {"599 s passed", 599, 0, 0, false, 0},
      {"OSD service stopped", 600, 1, 0, false, 0},
      {"pool deletion running", 600, 0, 1, false, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ClearCalls();
    g_check_add_osd_from_mdc_time_pre = nrv_gate_time_s();
    nrv_gate_time_advance_s(c.advance);
    g_uvi_stop_osd_service = c.stop_service;
    g_delete_pool_flag = c.delete_flag;
    long before = g_check_add_osd_from_mdc_time_pre;
    check_add_monitor_from_mdc();
    EXPECT_EQ(Count(Calls(), "[get_need_start_osd]"), c.runs ? 1u : 0u) << Calls();
    EXPECT_EQ(g_delete_pool_flag, c.flag_after);
    EXPECT_EQ(g_check_add_osd_from_mdc_time_pre != before, c.runs);
    g_uvi_stop_osd_service = 0;
    g_delete_pool_flag = 0;
  }
}

TEST_F(OsdCycleTest, ReAddedItemsAreSupervisedAndPulledByTheNextStep) {
  AddReply("norvane_agent_handle.sh get_need_start_osd* result=0;value=E5,3,0,0@junk@E6,4,2,1@E7,3;");
  nrv_gate_time_advance_s(OSD_READD_INTERVAL_S);
  {
    PthreadLock lock(&g_monitor_op_osd_mutex);
    check_add_monitor_from_mdc();
  }
  EXPECT_EQ(g_delete_pool_flag, 0);
  process_node_s copy{};
  ASSERT_EQ(process_monitor_get_process("OSD", "E5", &copy), 0);
  EXPECT_EQ(copy.poolId, 3);
  EXPECT_EQ(copy.process.need_start_flag, 1);
  ASSERT_EQ(process_monitor_get_process("OSD", "E6", &copy), 0);
  EXPECT_EQ(copy.poolId, 4);
  EXPECT_EQ(copy.process.vnode_id, 2);
  EXPECT_EQ(copy.process.add_flag, ASYNC_ADD_FLAG_TAKE_OVER);
  EXPECT_NE(process_monitor_get_process("OSD", "E7", &copy), 0) << "an item without four fields is skipped";
  EXPECT_NE(File().find("E5"), std::string::npos) << File();
  // The gate is closed again for the next 600 s; the next OSD step pulls both.
  ClearCalls();
  deletion_list del;
  Cycle(del);
  {
    PthreadLock lock(&g_monitor_op_osd_mutex);
    check_add_monitor_from_mdc();
  }
  WaitStartThreads();
  std::string calls = Calls();
  EXPECT_EQ(Count(calls, "[get_need_start_osd]"), 0u);
  EXPECT_EQ(Count(calls, "[add_hdd_instance] [E5] [/dev/sde] [5]"), 1u) << calls;
  EXPECT_EQ(Count(calls, "[add_hdd_instance] [E6] [/dev/sdf] [6]"), 1u) << calls;
}

TEST_F(OsdCycleTest, ReAddLeavesAPoolDeletionsFlagAlone) {
  // The script answers nothing to add; a deletion that took the flag (1) before the end keeps it.
  nrv_gate_time_advance_s(OSD_READD_INTERVAL_S);
  ASSERT_EQ(pre_check_add_monitor_from_mdc(), 0);
  EXPECT_EQ(g_delete_pool_flag, 2);
  g_delete_pool_flag = 1;
  g_check_add_osd_from_mdc_time_pre -= OSD_READD_INTERVAL_S;
  // Closed while the deletion runs.
  EXPECT_EQ(pre_check_add_monitor_from_mdc(), 1);
  EXPECT_EQ(g_delete_pool_flag, 1);
}

TEST_F(OsdCycleTest, SsdReplyNeedsAllFiveFields) {
  struct Case {
    const char *what;
    const char *value;
    int ret;
  };
  const Case cases[] = {
      {"all five", "disk_sn=S1@phy_no=2@slot_no=7@start_location=4096@len=1073741824", 0},
      {"length missing", "disk_sn=S1@phy_no=2@slot_no=7@start_location=4096", 1},
      {"order changed", "disk_sn=S1@slot_no=7@phy_no=2@start_location=4096@len=1", 1},
      {"empty", "", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int phy = 0;
    unsigned long slot = 0;
    unsigned long long start = 0;
    unsigned long long len = 0;
    EXPECT_EQ(parse_ssd_disk_info(c.value, &phy, &slot, &start, &len), c.ret);
    if (c.ret == 0) {
      EXPECT_EQ(phy, 2);
      EXPECT_EQ(slot, 7ul);
      EXPECT_EQ(start, 4096ull);
      EXPECT_EQ(len, 1073741824ull);
    }
  }
}

TEST_F(OsdCycleTest, SsdStartWritesTheRegionThenStarts) {
  // Card S1 split into one OSD, whose piece takes the first logical slot: S1_64.
  storage_param ssd = Pool(5, DIDO_MEDIA_TYPE_PCIE_SSD);
  ssd.pool_param.storageMinSsdSize = 100;
  ssd.pool_param.storageMinOsdSize = 100;
  ssd.pool_param.ssd_media_num = 1;
  snprintf(ssd.pool_param.ssd_esns[0].card_sn, POOL_SSD_ESN_LEN, "S1");
  ASSERT_EQ(save_pool_storage_info_2_mem(&ssd), 0);
  ssd_osd_info_init();
  nrv_test::WriteMediaTable(root_->root(), {{"hioa", "S1", DIDO_MEDIA_TYPE_PCIE_SSD, 12}});
  struct Case {
    const char *what;
    const char *reply;
    bool written;
  };
  const Case cases[] = {
      {"full reply", "result=0;value=disk_sn=S1@phy_no=2@slot_no=7@start_location=4096@len=8192;", true},
      {"no length: nothing changed", "result=0;value=disk_sn=S1@phy_no=2@slot_no=7@start_location=4096;", false},
      {"script fails", "exit=1 result=1;value=x;", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    process_monitor_lists_reset();
    ClearCalls();
    DefaultReplies();
    AddReply(std::string("norvane_agent_handle.sh get_ssd_disk_info* ") + c.reply);
    process_node_s *n = Osd("S1_64", 5, 0, true);
    deletion_list del;
    Cycle(del);
    for (int i = 0; c.written && i < 2000 && Count(Calls(), "[add_ssd_instance]") < 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; c.written && i < 2000; ++i) {
      {
        std::lock_guard<std::mutex> lock(g_process_monitor_lists.osd_process_monitor.process_monitor_lock);
        if (n->process.start_flag == 1) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string calls = Calls();
    if (!c.written) {
      EXPECT_EQ(Count(calls, "[write_ssd_disk_info]"), 0u) << calls;
      EXPECT_EQ(Count(calls, "close_cache"), 0u) << calls;
      EXPECT_EQ(Count(calls, "[add_ssd_instance]"), 0u) << calls;
      continue;
    }
    EXPECT_NE(calls.find("norvane_agent_handle.sh [write_ssd_disk_info] [S1_64] [/dev/hioa] [7] [4096] [8192] [" +
                         OsdConf(5) + "] [-1]"),
              std::string::npos)
        << calls;
    EXPECT_NE(calls.find("norvane_agent_handle.sh [add_osd] [add_ssd_instance] [S1_64] [/dev/hioa] [7] [4096] [8192] [" +
                         OsdConf(5) + "] [-1] [1] [0] [0] [7] [192.0.2.1@192.0.2.1] [198.51.100.1@198.51.100.1]"),
              std::string::npos)
        << calls;
    std::lock_guard<std::mutex> lock(g_process_monitor_lists.osd_process_monitor.process_monitor_lock);
    EXPECT_EQ(n->process.slot, 7);
    EXPECT_STREQ(n->process.path, "/dev/hioa");
    EXPECT_EQ(n->process.start_flag, 1);
  }
}

TEST_F(OsdCycleTest, ABlockIoOutReasonTakesTheOsdOutAndTheStepPutsItBackAfterItsWait) {
  g_agent_sys_val.block_io_recover_time = 30;
  ASSERT_EQ(add_monitor_process_to_file("OSD", "E1", 3, OSD_PROCESS_SECTION, 0, 1), 0);
  process_node_s *n = Osd("E1", 3, 0, false);
  n->process.out_reason = OSD_BLOCK_IO_LEVEL1;
  modify_process_for_out_specail("OSD", "E1", "out_reason", OSD_BLOCK_IO_LEVEL1);
  ASSERT_EQ(n->process.is_monitor, 3);
  deletion_list del;
  Cycle(del);  // starts the wait
  nrv_gate_time_advance_s(29);
  Cycle(del);
  EXPECT_EQ(n->process.is_monitor, 3);
  nrv_gate_time_advance_s(1);
  Cycle(del);
  EXPECT_EQ(n->process.is_monitor, 0);
  EXPECT_EQ(n->process.out_reason, 0);
  EXPECT_NE(File().find("osd_3_1_is_monitor=True"), std::string::npos) << File();
  EXPECT_TRUE(del.empty());
}

TEST_F(OsdCycleTest, NodeAddressFiles) {
  struct Case {
    const char *what;
    const char *text;
    int num;
    int ret;
    const char *list;
  };
  const Case cases[] = {
      {"single address goes twice", "node_cluster_ip=192.0.2.1\n", 1, 0, "192.0.2.1@192.0.2.1"},
      {"several go as the file holds them", "node_cluster_ip=192.0.2.1@192.0.2.2\n", 2, 0, "192.0.2.1@192.0.2.2"},
      {"key missing", "other=1\n", 1, 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    oru_test::WriteFile(root_->Path("/opt/kelvane/agent/conf/node_cluster_ip"), c.text);
    g_agent_sys_val.cluster_ip_num = c.num;
    char list[NODE_IP_LIST_LEN] = {0};
    EXPECT_EQ(get_local_cluster_ip(list, sizeof(list)), c.ret);
    if (c.ret == 0) {
      EXPECT_STREQ(list, c.list);
    }
  }
  char list[NODE_IP_LIST_LEN] = {0};
  ASSERT_EQ(get_local_storage_ip(list, sizeof(list)), 0);
  EXPECT_STREQ(list, "198.51.100.1@198.51.100.1");
  unlink(root_->Path("/opt/kelvane/agent/conf/node_storage_ip").c_str());
  EXPECT_EQ(get_local_storage_ip(list, sizeof(list)), 1);
}

}  // namespace
