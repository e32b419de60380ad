#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "config/oru_sys_val.h"
#include "monitor_file.h"
#include "monitor_ops.h"
#include "process_monitor.h"
#include "supervision_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using supervision_test::SupervisionTest;

class MonitorOps : public SupervisionTest {
 protected:
  void SetUp() override {
    SupervisionTest::SetUp();
    saved_threshold_ = g_agent_sys_val.alarm_shreshold;
    g_agent_sys_val.alarm_shreshold = 3;
  }
  void TearDown() override {
    g_agent_sys_val.alarm_shreshold = saved_threshold_;
    SupervisionTest::TearDown();
  }
  // The record of a process, copied under its list mutex; false when there is not exactly one.
  static bool Record(const char *name, const char *para, process_node_s *copy) {
    process_monitor_t *m = nullptr;
    if (get_process_monitor(name, &m) != 0) return false;
    std::lock_guard<std::mutex> lock(m->process_monitor_lock);
    process_node_s *node = nullptr;
    if (check_process_in_memory_no_safe(name, para, &node) != 0) return false;
    *copy = *node;
    return true;
  }
  int saved_threshold_ = 0;
};

TEST_F(MonitorOps, AddBuildsTheRecord) {
  const struct {
    const char *name;
    const char *para;
    int process_flag;
    int need_start;
    int status;
    int monitor_status;
    int fifo_fd;  // VFS and KVS need a heartbeat FIFO, which this build cannot make
    const char *file_key;
  } cases[] = {
      {"VFS", "2", 0, 1, 1, -1, -4, "vfs_1_para=2"},
      {"KVS", "5", 0, 1, 1, -1, -4, "kvs_1_para=5"},
      {"ZK", "ZKSN01", 1, 0, 0, 0, -1, "zk_para=ZKSN01"},
      {"OPENSM", "ib0", 1, 0, 0, 0, -1, "opensm_1_para=ib0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(add_monitor_process(c.name, c.para, NO_POOL_ID, c.process_flag, c.need_start), 0);
    EXPECT_NE(File().find(c.file_key), std::string::npos);
    process_node_s n{};
    ASSERT_TRUE(Record(c.name, c.para, &n));
    EXPECT_STREQ(n.process.para, c.para);
    EXPECT_EQ(n.poolId, NO_POOL_ID);
    EXPECT_EQ(n.process.status, c.status);
    EXPECT_EQ(n.process.monitor_status, c.monitor_status);
    EXPECT_EQ(n.process.need_start_flag, c.need_start);
    EXPECT_EQ(n.process.start_flag, 0);
    EXPECT_EQ(n.process.timeouts, 1);
    EXPECT_EQ(n.process.alarm_threshold, 3);
    EXPECT_EQ(n.process.alarm_flag, ALARM_FLAGE_TRUE);
    EXPECT_EQ(n.process.fifo_fd, c.fifo_fd);
  }
}

TEST_F(MonitorOps, RecordsNeedingAFifoOrPoolAreNotLinked) {
  // MDC: the file entry stays for the next load; the record without its FIFO is not linked.
  EXPECT_EQ(add_monitor_process("MDC", "", NO_POOL_ID, 1, 0), DA_ERR_PROCESS_MONITOR);
  EXPECT_NE(File().find("mdc_is_monitor=True"), std::string::npos);
  // OSD of a pool this build does not know: the batch add marks its file entry removed again.
  EXPECT_EQ(add_monitor_process_for_osd_batch("OSD", "A1", 3, 0, 1, nullptr, "", 7, 0), DA_ERR_PROCESS_MONITOR);
  EXPECT_NE(File().find("osd_3_1_is_monitor=False"), std::string::npos);
  EXPECT_EQ(process_monitor_lists_is_empty(), 1);
}

TEST_F(MonitorOps, RefusedBeforeTheFile) {
  const std::string para64(64, 'p');
  EXPECT_EQ(add_monitor_process("VFS", para64.c_str(), NO_POOL_ID, 0, 1), DA_ERR_PROCESS_MONITOR);
  EXPECT_EQ(add_monitor_process("VBS", "1", NO_POOL_ID, 0, 1), DA_ERR_PROCESS_MONITOR);
  EXPECT_EQ(add_monitor_process("VFS", "1|x", NO_POOL_ID, 0, 1), DA_ERR_PROCESS_MONITOR);
  EXPECT_EQ(File(), "");
  EXPECT_EQ(process_monitor_lists_is_empty(), 1);
}

TEST_F(MonitorOps, RepeatedAddRefreshesTheOneRecord) {
  ASSERT_EQ(add_monitor_process("VFS", "2", NO_POOL_ID, 0, 0), 0);
  {
    process_monitor_t *m = &g_process_monitor_lists.vfs_process_monitor;
    std::lock_guard<std::mutex> lock(m->process_monitor_lock);
    process_node_s *node = nullptr;
    ASSERT_EQ(check_process_in_memory_no_safe("VFS", "2", &node), 0);
    node->process.fault_times = 5;
    node->process.is_monitor = 1;
    node->process.update_flag = 1;
  }
  g_agent_sys_val.alarm_shreshold = 7;
  ASSERT_EQ(add_monitor_process("VFS", "2", NO_POOL_ID, 0, 1), 0);
  process_node_s n{};
  ASSERT_TRUE(Record("VFS", "2", &n));
  EXPECT_EQ(n.process.fault_times, 0);
  EXPECT_EQ(n.process.is_monitor, 0);
  EXPECT_EQ(n.process.update_flag, 0);
  EXPECT_EQ(n.process.need_start_flag, 1);
  EXPECT_EQ(n.process.alarm_threshold, 7);
}

TEST_F(MonitorOps, AlarmFlagFromTheFile) {
  const struct {
    const char *file;
    e_process_alarm flag;
  } cases[] = {
      {"", ALARM_FLAGE_TRUE},
      {"[ZK_PROCESS]\nzk_alarm_status=False\n", ALARM_FLAGE_FALSE},
      {"[ZK_PROCESS]\nzk_alarm_status=True\n", ALARM_FLAGE_TRUE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    process_monitor_lists_reset();
    SetFile(c.file);
    monitor_flag_t flag{1, 0, 0};
    ASSERT_EQ(add_monitor_process_to_memory("ZK", "ZKSN01", NO_POOL_ID, &flag, 0, 0), 0);
    process_node_s n{};
    ASSERT_TRUE(Record("ZK", "ZKSN01", &n));
    EXPECT_EQ(n.process.alarm_flag, c.flag);
  }
}

TEST_F(MonitorOps, RemovalPairsFileAndMemory) {
  ASSERT_EQ(add_monitor_process("VFS", "2", NO_POOL_ID, 0, 1), 0);
  EXPECT_EQ(del_monitor_process("VFS", "2", NO_POOL_ID, ""), 0);
  EXPECT_NE(File().find("vfs_1_is_monitor=False"), std::string::npos);
  process_node_s n{};
  EXPECT_FALSE(Record("VFS", "2", &n));
  // Not in memory: the file is marked and the removal succeeds.
  EXPECT_EQ(add_monitor_process_to_file("KVS", "4", NO_POOL_ID, "", 0, 1), 0);
  EXPECT_EQ(del_monitor_process("KVS", "4", NO_POOL_ID, ""), 0);
  EXPECT_NE(File().find("kvs_1_is_monitor=False"), std::string::npos);
  // In memory without a file entry: the file step fails and the record stays.
  Link("VFS", "8");
  EXPECT_EQ(del_monitor_process("VFS", "8", NO_POOL_ID, ""), DA_ERR_PROCESS_MONITOR);
  EXPECT_TRUE(Record("VFS", "8", &n));
  // ZK and MDC keys are written either way, so their records go.
  Link("MDC", "");
  EXPECT_EQ(del_monitor_process("MDC", "", NO_POOL_ID, ""), 0);
  EXPECT_EQ(File().find("mdc_is_monitor=False") != std::string::npos, true);
  EXPECT_FALSE(Record("MDC", "", &n));
}

TEST_F(MonitorOps, ChangeOfAnOsd) {
  ASSERT_EQ(add_monitor_process_to_file("OSD", "A1", 3, "", 7, 1), 0);
  const std::string before = File();
  // Not in memory: no pool to write with, nothing changes.
  EXPECT_EQ(modify_monitor_process("OSD", "A1", "out_reason", -160024), 1);
  EXPECT_EQ(File(), before);
  EXPECT_EQ(modify_monitor_process("OSD", nullptr, "out_reason", 1), 1);

  Link("OSD", "A1", 3);
  EXPECT_EQ(modify_monitor_process("OSD", "A1", "out_reason", -160024), 0);
  EXPECT_NE(File().find("osd_3_1_out_reason=-160024"), std::string::npos);
  process_node_s n{};
  ASSERT_TRUE(Record("OSD", "A1", &n));
  EXPECT_EQ(n.process.out_reason, -160024);

  const osd_process_healthy healthy{1, -100001, 1, 0, 0};
  EXPECT_EQ(modify_monitor_process_from_memory_all_type("OSD", "A1", &healthy), 0);
  ASSERT_TRUE(Record("OSD", "A1", &n));
  EXPECT_EQ(n.process.is_monitor, 1);
  EXPECT_EQ(n.process.out_reason, -100001);
  EXPECT_EQ(n.process.out_sys_resource, 1);
}

TEST_F(MonitorOps, UpdateByNodeWritesOutFieldsToTheFile) {
  ASSERT_EQ(add_monitor_process_to_file("OSD", "A1", 3, "", 7, 1), 0);
  process_node_s *node = Link("OSD", "A1", 3);
  process_monitor_t *m = &g_process_monitor_lists.osd_process_monitor;
  {
    std::lock_guard<std::mutex> lock(m->process_monitor_lock);
    EXPECT_EQ(update_monitor_process(node, "out_sys_resource", 1), 0);
    EXPECT_EQ(update_monitor_process(node, "auto_in_times", 2), 0);
    EXPECT_EQ(update_monitor_process(node, "slot", 2), 1);
  }
  EXPECT_EQ(node->process.out_sys_resource, 1);
  EXPECT_EQ(node->process.auto_in_times, 2);
  EXPECT_NE(File().find("osd_3_1_out_sys_resource=1"), std::string::npos);
  EXPECT_EQ(File().find("auto_in_times"), std::string::npos);
}

TEST_F(MonitorOps, SameSerialInTwoPools) {
  const struct {
    const char *what;
    nrv_u16 record_pool;
    nrv_u16 pool;
    int del_flag;
    bool record_stays;
    const char *out_reason;  // in the file afterwards
  } cases[] = {
      {"other pool", 4, 3, 0, false, "osd_3_1_out_reason=-160024"},
      {"same pool, kept", 3, 3, 0, true, "osd_3_1_out_reason=-160024"},
      {"same pool, removed", 3, 3, 1, false, "osd_3_1_out_reason=0"},
  };
  ASSERT_EQ(add_monitor_process_to_file("OSD", "A1", 3, "", 7, 1), 0);
  ASSERT_EQ(modify_monitor_process_from_file("OSD", "A1", "out_reason", -160024, 3), 0);
  const std::string base = File();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    process_monitor_lists_reset();
    SetFile(base);
    ClearCalls();
    Link("OSD", "A1", c.record_pool);
    EXPECT_EQ(del_same_esn_monitor_process("OSD", "A1", c.pool, c.del_flag), 0);
    process_node_s n{};
    EXPECT_EQ(Record("OSD", "A1", &n), c.record_stays);
    EXPECT_NE(File().find(c.out_reason), std::string::npos);
    EXPECT_NE(Calls().find("norvane_agent_handle.sh [del_redundancy_monitor_info] [3] [A1]\n"), std::string::npos);
  }
  AddReply("norvane_agent_handle.sh del_redundancy_monitor_info* result=1;value=failed;");
  EXPECT_EQ(del_same_esn_monitor_process("OSD", "A1", 3, 1), DA_ERR_PROCESS_MONITOR);
}

// Several request threads add, change and remove while the monitor side walks the lists under their
// mutexes; one para is added by every thread at once and must end up as one record. Each operation
// runs the stand-in scripts and syncs the file, so the case takes several seconds on a busy machine.
TEST_F(MonitorOps, ConcurrentChangesWhileTheListsAreWalked) {
  constexpr int kWriters = 3;
  std::atomic<bool> done{false};
  std::atomic<int> walks{0};
  std::thread walker([&] {
    process_monitor_t *lists[] = {&g_process_monitor_lists.vfs_process_monitor,
                                  &g_process_monitor_lists.zk_process_monitor};
    while (!done.load()) {
      for (process_monitor_t *m : lists) {
        std::lock_guard<std::mutex> lock(m->process_monitor_lock);
        list_head_t *pos = nullptr;
        list_for_each(pos, &m->process_monitor_list) {
          const process_s &p = list_entry(pos, process_node_s, head)->process;
          EXPECT_EQ(p.timeouts, 1);
          EXPECT_NE(p.name[0], '\0');
        }
      }
      walks.fetch_add(1);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kWriters; ++t) {
    writers.emplace_back([t] {
      std::string own = std::to_string(10 + t);
      EXPECT_EQ(add_monitor_process("VFS", "9", NO_POOL_ID, 0, 1), 0);
      for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(add_monitor_process("VFS", own.c_str(), NO_POOL_ID, 0, 1), 0);
        EXPECT_EQ(modify_monitor_process_from_memory("VFS", own.c_str(), "auto_in_times", round), 0);
        EXPECT_EQ(del_monitor_process("VFS", own.c_str(), NO_POOL_ID, ""), 0);
      }
    });
  }
  for (std::thread &w : writers) w.join();
  done.store(true);
  walker.join();
  EXPECT_GT(walks.load(), 0);
  process_node_s *node = nullptr;
  EXPECT_EQ(check_process_in_memory("VFS", "9", &node), 0);
  for (int t = 0; t < kWriters; ++t) {
    EXPECT_EQ(check_process_in_memory("VFS", std::to_string(10 + t).c_str(), &node), -2);
  }
}

}  // namespace
