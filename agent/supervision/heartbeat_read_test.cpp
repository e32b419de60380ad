// Draining heartbeat FIFOs written by a separate writer process, one step of the cycle at a time, and
// the records of the framework's own writers (boot state, sealed heartbeat, OSD batch).
#include <atomic>
#include <thread>
#include <vector>

#include "core/nrv_agent_channel.h"
#include "core/nrv_node.h"
#include "heartbeat_test_support.h"
#include "om/nrv_om_log_ids.h"
#include "monitor_file.h"
#include "osd_health.h"
#include "utility/norvane_agent_err.h"

namespace supervision_test {
namespace {

class HeartbeatReadTest : public HeartbeatTest {
 protected:
  HbWriter writer_;
};

// What one drain leaves in a record after the writer's records.
struct DrainCase {
  const char *what;
  const char *name;
  const char *para;
  std::vector<std::string> records;  // writer options, one record each
  int monitor_status;
  int pid;
  int timeouts;
  int start_flag;
};

TEST_F(HeartbeatReadTest, DrainCases) {
  const DrainCase cases[] = {
      {"three queued heartbeats count once, the last wins", "MDC", "",
       {"pid=11 timeouts=4", "pid=12 timeouts=5", "pid=13 timeouts=6"}, 0, 13, 6, 0},
      {"wrong CRC is dropped", "VFS", "2", {"pid=21 timeouts=4 crc=bad"}, -1, 0, 0, 0},
      {"wrong CRC among good ones is dropped alone", "VFS", "2",
       {"pid=21 timeouts=4", "pid=22 timeouts=9 crc=bad"}, 0, 21, 4, 0},
      {"no CRC to check without vision", "KVS", "7", {"pid=31 timeouts=8 vision=0 crc=bad"}, 0, 31, 8, 0},
      {"start record is no heartbeat", "MDC", "", {"flag=0 pid=41 retcode=2 detail=5"}, -1, 0, 0, 1},
      {"flag other than 0 and 2 is a heartbeat", "MDC", "", {"flag=7 pid=51 timeouts=2"}, 0, 51, 2, 0},
  };
  for (const DrainCase &c : cases) {
    SCOPED_TRACE(c.what);
    process_monitor_lists_reset();
    process_node_s *node = Watch(c.name, c.para);
    ASSERT_GE(node->process.fifo_fd, 0);
    int fd = node->process.fifo_fd;
    std::string file = std::string(c.para) + "_" + c.name;
    for (const std::string &r : c.records) ASSERT_EQ(writer_.Write(FifoPath(file), c.name, c.para, r), "ok");
    EXPECT_EQ(monitor_wait_and_drain(), 1);
    EXPECT_EQ(node->process.monitor_status, c.monitor_status);
    EXPECT_EQ(node->process.pid, c.pid);
    EXPECT_EQ(node->process.timeouts, c.timeouts);
    EXPECT_EQ(node->process.start_flag, c.start_flag);
    EXPECT_EQ(node->process.update_flag, c.start_flag);
    EXPECT_EQ(node->process.fifo_fd, fd);
    EXPECT_EQ(delete_fifo_for_only(c.name, c.para, fd), 0);
  }
}

TEST_F(HeartbeatReadTest, EveryOsdRecordInTheSharedFifoCounts) {
  const char *paras[] = {"SERA", "SERB", "SERC"};
  process_node_s *nodes[3];
  for (int i = 0; i < 3; ++i) nodes[i] = Watch("OSD", paras[i]);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(writer_.Write(FifoPath("_OSD"), "OSD", paras[i], "pid=" + std::to_string(100 + i) + " timeouts=5"), "ok");
  }
  EXPECT_EQ(monitor_wait_and_drain(), 1);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(paras[i]);
    EXPECT_EQ(nodes[i]->process.monitor_status, 0);
    EXPECT_EQ(nodes[i]->process.pid, 100 + i);
  }
  EXPECT_EQ(da_prepare_for_sleep(), 0);
  for (process_node_s *n : nodes) EXPECT_EQ(n->process.monitor_status, -1);
}

TEST_F(HeartbeatReadTest, StartRecordIsStoredForTheStartJudgement) {
  Watch("VFS", "2");
  ASSERT_EQ(writer_.Write(FifoPath("2_VFS"), "VFS", "2", "flag=0 retcode=3 detail=-17"), "ok");
  // A start record of a process not supervised is stored as well.
  ASSERT_EQ(writer_.Write(FifoPath("2_VFS"), "VFS", "8", "flag=0 retcode=1 detail=0"), "ok");
  monitor_wait_and_drain();
  int ret = 0, detail = 0;
  EXPECT_EQ(da_get_process_start_heartbeat("VFS", "2", &ret, &detail), 0);
  EXPECT_EQ(ret, 3);
  EXPECT_EQ(detail, -17);
  EXPECT_EQ(da_get_process_start_heartbeat("VFS", "2", &ret, &detail), 0);
  EXPECT_EQ(ret, -1) << "taken out once";
  EXPECT_EQ(da_get_process_start_heartbeat("VFS", "8", &ret, &detail), 0);
  EXPECT_EQ(ret, 1);
}

// Whether the FIFO registrations' lock was free when a record was applied: 1, 0, or -1 (not applied).
int g_fifo_lock_free = -1;
int ProbeFifoLock() {
  int rc = pthread_mutex_trylock(&g_monitor_epoll_fd_mutex);
  if (rc == 0) pthread_mutex_unlock(&g_monitor_epoll_fd_mutex);
  g_fifo_lock_free = rc == 0 ? 1 : 0;
  return 0;
}

// Applying an out-reason record runs scripts and hooks; it happens with the FIFO registrations' lock
// released, so that a process writing such records fast keeps no request from removing its FIFO.
TEST_F(HeartbeatReadTest, OutReasonRecordIsAppliedWithTheFifoLockReleased) {
  ASSERT_EQ(add_monitor_process_to_file("OSD", "SERA", 3, OSD_PROCESS_SECTION, 0, 1), 0);
  process_node_s *node = Watch("OSD", "SERA");
  node->poolId = 3;
  const osd_health_hooks saved = g_osd_health_hooks;
  g_osd_health_hooks.query_sys_resource_stat = ProbeFifoLock;
  g_fifo_lock_free = -1;
  ASSERT_EQ(writer_.Write(FifoPath("_OSD"), "OSD", "SERA", "flag=2 detail=-160021"), "ok");
  EXPECT_EQ(monitor_wait_and_drain(), 1);
  g_osd_health_hooks = saved;
  EXPECT_EQ(node->process.out_reason, -160021);
  EXPECT_EQ(g_fifo_lock_free, 1);
}

TEST_F(HeartbeatReadTest, StartTableHoldsOneHundredTwentyEightRows) {
  core_agent_msg_t r{};
  snprintf(r.name, sizeof(r.name), "VFS");
  for (int i = 0; i < START_PROCESS_STATUS_NUM; ++i) {
    snprintf(r.para, sizeof(r.para), "%d", i);
    ASSERT_EQ(da_set_process_start_heartbeat(&r), 0);
  }
  snprintf(r.para, sizeof(r.para), "extra");
  EXPECT_EQ(da_set_process_start_heartbeat(&r), 1);
  snprintf(r.para, sizeof(r.para), "5");
  r.retcode = 9;
  EXPECT_EQ(da_set_process_start_heartbeat(&r), 0) << "a known row is overwritten";
  int ret = 0, detail = 0;
  EXPECT_EQ(da_get_process_start_heartbeat("VFS", "5", &ret, &detail), 0);
  EXPECT_EQ(ret, 9);
  EXPECT_EQ(da_get_process_start_heartbeat("VFS", "extra", &ret, &detail), 0);
  EXPECT_EQ(ret, -1);
  EXPECT_EQ(da_get_process_start_heartbeat("", "5", &ret, &detail), 1);
  EXPECT_EQ(da_get_process_start_heartbeat(nullptr, "5", &ret, &detail), DA_ERR_PARA);
  // The rows after the one taken out move up, and a free row takes a new record.
  EXPECT_EQ(da_get_process_start_heartbeat("VFS", "127", &ret, &detail), 0);
  EXPECT_EQ(ret, 0);
  snprintf(r.para, sizeof(r.para), "extra");
  EXPECT_EQ(da_set_process_start_heartbeat(&r), 0);
}

TEST_F(HeartbeatReadTest, StartRecordsStoredWhileTakingOutAreNotLost) {
  // One thread stores start records of four processes while this one takes results out. A record
  // may overwrite an unread one of its process, but the last of each must still be there to take.
  constexpr int kRecords = 4000;
  std::atomic<bool> done{false};
  std::thread storer([&done] {
    core_agent_msg_t r{};
    snprintf(r.name, sizeof(r.name), "KVS");
    for (int i = 0; i < kRecords; ++i) {
      snprintf(r.para, sizeof(r.para), "%d", i % 4);
      r.retcode = i;
      EXPECT_EQ(da_set_process_start_heartbeat(&r), 0);
    }
    done = true;
  });
  int last_seen[4] = {-1, -1, -1, -1};
  auto take_all = [&last_seen] {
    for (int p = 0; p < 4; ++p) {
      int ret = -1, detail = 0;
      ASSERT_EQ(da_get_process_start_heartbeat("KVS", std::to_string(p).c_str(), &ret, &detail), 0);
      if (ret >= 0) {
        EXPECT_GT(ret, last_seen[p]);
        last_seen[p] = ret;
      }
    }
  };
  while (!done) take_all();
  storer.join();
  take_all();
  for (int p = 0; p < 4; ++p) EXPECT_EQ(last_seen[p], kRecords - 4 + p);
}

TEST_F(HeartbeatReadTest, ShortRecordRebuildsTheFifo) {
  process_node_s *v = Watch("VFS", "2");
  int old = v->process.fifo_fd;
  ASSERT_EQ(writer_.Write(FifoPath("2_VFS"), "VFS", "2", "len=100"), "ok");
  monitor_wait_and_drain();
  EXPECT_GE(v->process.fifo_fd, 0);
  EXPECT_NE(v->process.fifo_fd, old);
  EXPECT_FALSE(IsOpen(old));
  EXPECT_EQ(v->process.monitor_status, -1);
  // The new end reads the next heartbeat.
  ASSERT_EQ(writer_.Write(FifoPath("2_VFS"), "VFS", "2", "pid=77"), "ok");
  monitor_wait_and_drain();
  EXPECT_EQ(v->process.pid, 77);
  EXPECT_EQ(v->process.monitor_status, 0);
}

TEST_F(HeartbeatReadTest, HeartbeatOnAnotherDescriptorMovesTheRecord) {
  process_node_s *a = Watch("VFS", "2");
  process_node_s *b = Watch("VFS", "3");
  int fd_a = a->process.fifo_fd;
  int fd_b = b->process.fifo_fd;
  // Record 3 writes into 2's FIFO: the record takes 2's descriptor and its own is closed, once.
  ASSERT_EQ(writer_.Write(FifoPath("2_VFS"), "VFS", "3", "pid=5"), "ok");
  monitor_wait_and_drain();
  EXPECT_EQ(b->process.fifo_fd, fd_a);
  EXPECT_EQ(b->process.pid, 5);
  EXPECT_FALSE(IsOpen(fd_b));
  // The number may now be taken by something else, which a second close must not hit.
  int other = open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(close_monitor_fifo_fd(fd_b), 0);
  EXPECT_TRUE(IsOpen(other));
  close(other);
}

TEST_F(HeartbeatReadTest, BrokenSharedOsdFifoIsReopenedWithoutClosingTwice) {
  process_node_s *a = Watch("OSD", "SERA");
  process_node_s *b = Watch("OSD", "SERB");
  int shared = a->process.fifo_fd;
  ASSERT_EQ(writer_.Write(FifoPath("_OSD"), "OSD", "SERA", "len=100"), "ok");
  monitor_wait_and_drain();
  int fresh = a->process.fifo_fd;
  EXPECT_GE(fresh, 0);
  EXPECT_NE(fresh, shared);
  EXPECT_EQ(get_joined_osd_fifo_fd(), fresh);
  EXPECT_FALSE(IsOpen(shared));
  int other = open("/dev/null", O_RDONLY | O_CLOEXEC);  // likely reuses the old number
  // B still holds the old descriptor; its next heartbeat arrives on the new one and moves it there.
  ASSERT_EQ(writer_.Write(FifoPath("_OSD"), "OSD", "SERB", "pid=8"), "ok");
  monitor_wait_and_drain();
  EXPECT_EQ(b->process.fifo_fd, fresh);
  EXPECT_EQ(b->process.pid, 8);
  EXPECT_TRUE(IsOpen(other));
  EXPECT_TRUE(IsOpen(fresh)) << "the shared descriptor stays open while OSDs are joined";
  close(other);
}

TEST_F(HeartbeatReadTest, UnknownProcessIsIgnored) {
  process_node_s *v = Watch("VFS", "2");
  ASSERT_EQ(writer_.Write(FifoPath("2_VFS"), "VFS", "99", "pid=3"), "ok");
  monitor_wait_and_drain();
  EXPECT_EQ(v->process.monitor_status, -1);
  EXPECT_EQ(v->process.pid, 0);
}

TEST_F(HeartbeatReadTest, NoReaderNoRecord) {
  process_node_s *v = Watch("VFS", "2");
  ASSERT_EQ(delete_fifo_for_only("VFS", "2", v->process.fifo_fd), 0);
  v->process.fifo_fd = -1;
  EXPECT_NE(writer_.Write(FifoPath("2_VFS"), "VFS", "2"), "ok");
}

TEST_F(HeartbeatReadTest, WriterPidReachesTheRecord) {
  process_node_s *m = Watch("MDC", "");
  int pid = writer_.Pid();
  ASSERT_EQ(writer_.Write(FifoPath("_MDC"), "MDC", ""), "ok");
  monitor_wait_and_drain();
  EXPECT_EQ(m->process.pid, pid);
}

// The framework's writers feed the reader through real FIFOs.
class HeartbeatFromFrameworkTest : public HeartbeatTest {
 protected:
  void SetUp() override {
    HeartbeatTest::SetUp();
    nrv_frm::set_skip_hb_to_agent(0);
    ASSERT_EQ(nrv_frm::nrv_set_fifo_dir(NRV_FIFO_DIR_DEFAULT), 0);
    nrv_frm::nrv_osd_hb_batch_reset();
  }
};

TEST_F(HeartbeatFromFrameworkTest, BootStateAndSealedHeartbeatOfAVbs) {
  process_monitor_lists_reset();
  process_node_s *node = Watch("VBS", "12");
  ASSERT_GE(node->process.fifo_fd, 0);
  nrv_frm::nrv_boot_param_t param = {};
  param.node_type = 2;
  param.vbs_id = 12;
  nrv_frm::nrv_boot_snd_state_to_agent(&param, 2, static_cast<nrv_u32>(-1));
  monitor_wait_and_drain();
  int ret = 0, detail = 0;
  EXPECT_EQ(da_get_process_start_heartbeat("VBS", "12", &ret, &detail), 0);
  EXPECT_EQ(ret, 2);
  EXPECT_EQ(detail, -1);

  nrv_frm::nrv_node_set_node_type(2);
  nrv_frm::nrv_om_set_log_vbs_id(12);
  ASSERT_EQ(nrv_frm::nrv_om_init_da_hb(), 0);
  nrv_frm::nrv_om_snd_hb_to_agent(0);
  EXPECT_EQ(monitor_wait_and_drain(), 1);
  EXPECT_EQ(node->process.monitor_status, 0);
  EXPECT_EQ(node->process.pid, getpid());
  EXPECT_EQ(node->process.timeouts, 1);
}

TEST_F(HeartbeatFromFrameworkTest, OsdBatchInTheSharedFifo) {
  process_monitor_lists_reset();
  process_node_s *node = Watch("OSD", "ESN-7");
  ASSERT_GE(node->process.fifo_fd, 0);
  nrv_frm::nrv_node_set_node_type(1);
  nrv_frm::nrv_node_set_esn("ESN-7");
  ASSERT_EQ(nrv_frm::nrv_om_init_da_hb(), 0);
  nrv_frm::nrv_om_snd_hb_to_agent(0);
  EXPECT_EQ(monitor_wait_and_drain(), 1);
  EXPECT_EQ(node->process.monitor_status, 0);
  EXPECT_EQ(node->process.pid, getpid());
  nrv_frm::nrv_node_set_node_type(0);
}

}  // namespace
}  // namespace supervision_test
