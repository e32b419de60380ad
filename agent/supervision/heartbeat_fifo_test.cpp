// Heartbeat FIFOs made through the stand-in root file script in a sandbox root.
#include <chrono>

#include "heartbeat_test_support.h"
#include "utility/norvane_agent_err.h"

namespace supervision_test {
namespace {

class HeartbeatFifoTest : public HeartbeatTest {};

struct FifoCase {
  const char *name;
  const char *para;
  const char *file;  // the FIFO made, or null for a type without one
};

TEST_F(HeartbeatFifoTest, MadeOpenedAndRegisteredPerName) {
  const FifoCase cases[] = {
      {"MDC", "", "_MDC"},    {"VFS", "2", "2_VFS"}, {"KVS", "7", "7_KVS"}, {"VBS", "3", "3_VBS"},
      {"OSD", "SER1", "_OSD"}, {"ZK", "SER9", nullptr}, {"OPENSM", "1", nullptr}, {"JBODMNG", "", nullptr},
  };
  for (const FifoCase &c : cases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    int fd = create_fifo_for_process(c.name, c.para);
    if (c.file == nullptr) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(Calls(), "");
      continue;
    }
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(IsFifo(c.file));
    std::string path = FifoPath(c.file);
    EXPECT_EQ(Calls(), "agent_operate_sys.sh [rm_file] [" + path + "]\nagent_operate_sys.sh [create_fifo] [" + path +
                           "]\nagent_operate_sys.sh [chown_file] [" + path + "]\nagent_operate_sys.sh [chmod_file] [" +
                           path + "]\n");
    // Registered in the monitor's epoll set: a second registration is refused as a duplicate.
    struct epoll_event ev {};
    ev.events = EPOLLIN;
    EXPECT_EQ(epoll_ctl(g_monitor_epoll_fd, EPOLL_CTL_ADD, fd, &ev), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "the monitor never waits on a FIFO";
    EXPECT_EQ(delete_fifo_for_only(c.name, c.para, fd), 0);
    EXPECT_FALSE(IsFifo(c.file));
    EXPECT_FALSE(IsOpen(fd));
  }
}

TEST_F(HeartbeatFifoTest, FifoTheScriptDidNotMakeGivesMinusFour) {
  // The root file runner reports only whether the script ran; a FIFO it did not make fails the open.
  AddReply("agent_operate_sys.sh create_fifo* result=1;value=no;");
  EXPECT_EQ(create_fifo_for_process("VFS", "4"), -4);
  EXPECT_FALSE(IsFifo("4_VFS"));
  EXPECT_EQ(create_fifo_for_process("OSD", "SERA"), -4);
  EXPECT_EQ(joined_osd_instance_count(), 0) << "a failed OSD leaves the shared set";
}

TEST_F(HeartbeatFifoTest, OsdsShareOneFifoUntilTheLastLeaves) {
  TEST_set_joined_osd_pause_ms(200);
  process_node_s *a = Watch("OSD", "SERA");
  ASSERT_GE(a->process.fifo_fd, 0);
  ClearCalls();
  auto t0 = std::chrono::steady_clock::now();
  process_node_s *b = Watch("OSD", "SERB");
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(b->process.fifo_fd, a->process.fifo_fd);
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_EQ(Calls(), "") << "a further OSD runs no script";
  int shared = a->process.fifo_fd;
  // The shared descriptor is never closed while an OSD is joined.
  EXPECT_EQ(close_monitor_fifo_fd(shared), 0);
  EXPECT_TRUE(IsOpen(shared));
  {
    PthreadLock hold(&g_monitor_epoll_fd_mutex);
    std::lock_guard<std::mutex> g(g_process_monitor_lists.osd_process_monitor.process_monitor_lock);
    EXPECT_EQ(delete_fifo_for_process_no_safe("OSD", "SERA"), 0);
  }
  EXPECT_TRUE(IsFifo("_OSD"));
  EXPECT_TRUE(IsOpen(shared));
  {
    PthreadLock hold(&g_monitor_epoll_fd_mutex);
    std::lock_guard<std::mutex> g(g_process_monitor_lists.osd_process_monitor.process_monitor_lock);
    EXPECT_EQ(delete_fifo_for_process_no_safe("OSD", "SERB"), 0);
  }
  EXPECT_FALSE(IsFifo("_OSD"));
  EXPECT_FALSE(IsOpen(shared));
  EXPECT_EQ(b->process.fifo_fd, -1);
}

TEST_F(HeartbeatFifoTest, DeletionResults) {
  EXPECT_EQ(delete_fifo_for_only("ZK", "S", 5), 1);
  EXPECT_EQ(delete_fifo_for_only("VFS", "2", -1), 1);
  EXPECT_EQ(delete_fifo_for_process_no_safe("ZK", "S"), 0);
  EXPECT_EQ(delete_fifo_for_process_no_safe(nullptr, "S"), 1);
  EXPECT_EQ(delete_fifo_for_process_no_safe("VFS", "9"), DA_ERR_PROCESS_MONITOR) << "no such record";
  // A VBS record's FIFO is not dropped with the record; the deploy path drops it by descriptor.
  int vbs = create_fifo_for_process("VBS", "3");
  ASSERT_GE(vbs, 0);
  EXPECT_EQ(delete_fifo_for_process_no_safe("VBS", "3"), 0);
  EXPECT_TRUE(IsFifo("3_VBS"));
  EXPECT_EQ(delete_fifo_for_only("VBS", "3", vbs), 0);
  EXPECT_FALSE(IsFifo("3_VBS"));
  // A record without descriptor is not dropped again.
  process_node_s *v = Link("VFS", "5");
  v->process.fifo_fd = -4;
  EXPECT_EQ(delete_fifo_for_process_no_safe("VFS", "5"), DA_ERR_PROCESS_MONITOR);
}

TEST_F(HeartbeatFifoTest, ReopenKeepsTheFileAndRegistersANewEnd) {
  process_node_s *v = Watch("VFS", "2");
  ASSERT_GE(v->process.fifo_fd, 0);
  ClearCalls();
  int again = open_fifo("VFS", "2");
  EXPECT_GE(again, 0);
  EXPECT_NE(again, v->process.fifo_fd);
  EXPECT_EQ(Calls(), "");
  EXPECT_EQ(open_fifo("ZK", "S"), -1);
  EXPECT_EQ(open_fifo("KVS", "none"), -1) << "no FIFO file";
  EXPECT_EQ(close_monitor_fifo_fd(again), 1);
  EXPECT_EQ(close_monitor_fifo_fd(again), 0) << "closed once";
}

}  // namespace
}  // namespace supervision_test
