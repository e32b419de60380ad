#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <vector>

#include "component_monitor/component_hb.h"
#include "component_monitor/component_script.h"
#include "component_monitor/component_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using comp_test::Hb;
using comp_test::Logo;
using comp_test::WaitFor;

std::mutex g_seen_lock;
std::vector<core_agent_msg_t> g_seen;
void Capture(process_logo *, core_agent_msg_t *hb) {
  std::lock_guard<std::mutex> g(g_seen_lock);
  g_seen.push_back(*hb);
}
size_t Seen() {
  std::lock_guard<std::mutex> g(g_seen_lock);
  return g_seen.size();
}

class HbFifo : public comp_test::LoopFixture {
 protected:
  void SetUp() override {
    comp_test::LoopFixture::SetUp();
    component_hb_init();
    component_hb_set_default_handler(Capture);
    g_seen.clear();
  }
  std::string Fifo(const process_logo &l) const { return component_fifo_path(l); }
  static bool IsFifo(const std::string &p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  }
  bool Send(const process_logo &l, const core_agent_msg_t &hb) { return comp_test::WriteFifo(Fifo(l), &hb, sizeof(hb)); }
};

TEST_F(HbFifo, AddTwiceKeepsOneFifoAndRemovalLeavesNothing) {
  process_logo cm = Logo("cm", "1");
  int fds = comp_test::OpenFds();
  int key = -1;
  ASSERT_EQ(component_hb_add_mon(&cm, nullptr, &key), 0);
  EXPECT_TRUE(IsFifo(root_.Path("/opt/norvane/service/dr/fifo/cm_1_fifo")));
  int again = -1;
  EXPECT_EQ(component_hb_add_mon(&cm, Capture, &again), 2);
  EXPECT_EQ(again, key);
  EXPECT_EQ(TEST_component_hb_size(), 1);
  // The handler given the second time is set: records now reach it.
  ASSERT_TRUE(Send(cm, Hb(1, 0, 3)));
  EXPECT_TRUE(WaitFor([] { return Seen() == 1; }));
  EXPECT_EQ(component_hb_del_mon(&cm), 0);
  EXPECT_EQ(TEST_component_hb_size(), 0);
  EXPECT_FALSE(IsFifo(Fifo(cm)));
  EXPECT_EQ(comp_test::OpenFds(), fds) << "a descriptor leaked";
  EXPECT_EQ(component_hb_del_mon(&cm), 0) << "removing an unknown identity is fine";
}

TEST_F(HbFifo, StartRecordWithoutHandlerIsCached) {
  process_logo cm = Logo("cm", "1");
  int key = -1;
  ASSERT_EQ(component_hb_add_mon(&cm, nullptr, &key), 0);
  core_agent_msg_t got{};
  EXPECT_EQ(component_hb_get(key, &got), 1);
  ASSERT_TRUE(Send(cm, Hb(1, 0, 5)));  // running record: dropped
  ASSERT_TRUE(Send(cm, Hb(0, 0, 0, 11)));
  ASSERT_TRUE(Send(cm, Hb(0, 3, 0, 12)));  // replaces the first start record
  ASSERT_TRUE(WaitFor([&] {
    core_agent_msg_t hb{};
    if (component_hb_get(key, &hb) != 0) return false;
    got = hb;
    return hb.pid == 12;
  }));
  EXPECT_EQ(got.retcode, 3);
  EXPECT_EQ(component_hb_get(key, &got), 1) << "the cache is emptied once taken";
  EXPECT_EQ(Seen(), 0u);
  component_hb_del_mon(&cm);
}

TEST_F(HbFifo, ShortRecordRebuildsDescriptors) {
  process_logo cm = Logo("cm", "1");
  int key = -1;
  ASSERT_EQ(component_hb_add_mon(&cm, nullptr, &key), 0);
  int fds = comp_test::OpenFds();
  char part[100] = {0};
  ASSERT_TRUE(comp_test::WriteFifo(Fifo(cm), part, sizeof(part)));
  ASSERT_TRUE(WaitFor([&] { return TEST_component_hb_key(cm) != key; }));
  EXPECT_EQ(TEST_component_hb_size(), 1);
  EXPECT_EQ(comp_test::OpenFds(), fds) << "old descriptors closed";
  // The new entry carries the monitor's handler.
  ASSERT_TRUE(Send(cm, Hb(1, 0, 2)));
  EXPECT_TRUE(WaitFor([] { return Seen() == 1; }));
  component_hb_del_mon(&cm);
}

TEST_F(HbFifo, DeletedFifoIsMadeAgain) {
  process_logo cm = Logo("cm", "1");
  int key = -1;
  ASSERT_EQ(component_hb_add_mon(&cm, Capture, &key), 0);
  ASSERT_EQ(unlink(Fifo(cm).c_str()), 0);
  EXPECT_EQ(component_create_fifo(&cm), 0);
  EXPECT_TRUE(IsFifo(Fifo(cm)));
  EXPECT_NE(TEST_component_hb_key(cm), key);
  ASSERT_TRUE(Send(cm, Hb(1, 0, 2)));
  EXPECT_TRUE(WaitFor([] { return Seen() == 1; }));
  process_logo other = Logo("cm", "2");
  EXPECT_EQ(component_create_fifo(&other), 1) << "no entry to rebuild";
  component_hb_del_mon(&cm);
  component_hb_del_mon(&other);
}

TEST_F(HbFifo, FifoThatCannotBeMade) {
  process_logo cm = Logo("cm", "1");
  root_.AddReply("agent_operate_sys.sh create_fifo* result=1;value=no;");
  int fds = comp_test::OpenFds();
  EXPECT_EQ(component_hb_add_mon(&cm, Capture, nullptr), DA_ERR_CREATE_FIFO_FAIL);
  EXPECT_EQ(TEST_component_hb_size(), 0);
  EXPECT_EQ(comp_test::OpenFds(), fds);
}

// Some seconds: the never-started case waits 90 checks of the status stand-in.
TEST_F(HbFifo, SyncStartWaitsForTheStartRecord) {
  g_component_start_check_interval_ms = 1;
  process_logo cm = Logo("cm", "1");
  struct Case {
    const char *name;
    int retcode;  // -1: no start record
    int ret;
  } cases[] = {{"started", 0, 0}, {"refused", 1, 1}, {"never", -1, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::thread writer;
    if (c.retcode >= 0) {
      root_.AddReply("dr_cm.sh start* result=0;value=ok;");
      writer = std::thread([&] {
        // The FIFO exists once the start action ran.
        WaitFor([&] { return root_.Calls().find("dr_cm.sh [start]") != std::string::npos; });
        Send(cm, Hb(0, c.retcode));
      });
    }
    int code = -1;
    EXPECT_EQ(component_sync_start_process(&cm, &code), c.ret);
    if (writer.joinable()) writer.join();
    component_hb_del_mon(&cm);
    ClearCalls();
  }
}

}  // namespace
