// The inner heartbeat on the framework clock set by hand: agent heartbeats by count and spacing, the
// grace period, pings and lives, the end of a hung thread (SIGKILL replaced by a recorder), the attach
// mode's notice, late passes, refused requests, and the life bar.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/nrv_agent_channel.h"
#include "core/nrv_frm_hooks.h"
#include "core/nrv_inner_hb.h"
#include "core/nrv_node.h"
#include "core/nrv_task.h"
#include "core/nrv_timer.h"
#include "nrv_message_local.h"
#include "om/nrv_frm_test_log.h"
#include "om/nrv_om_log_ids.h"
#include "om/nrv_om_loop.h"
#include "tvax_await.h"
#include "utility/oru_test_sandbox.h"

using namespace nrv_frm;

namespace inner_hb_test {

constexpr nrv_u8 kWatched = 30;

std::mutex g_mu;
std::vector<nrv_message_block_t *> g_to_om;    // requests to module 19, handled on the test thread
std::vector<nrv_message_block_t *> g_pings;    // pings to the watched module
std::vector<nrv_u32> g_notices;                // types reaching module 20
std::vector<std::pair<int, int>> g_kills;

int to_om(nrv_message_block_t *m) {
  std::lock_guard<std::mutex> g(g_mu);
  g_to_om.push_back(m);
  return 0;
}
int to_watched(nrv_message_block_t *m) {
  std::lock_guard<std::mutex> g(g_mu);
  g_pings.push_back(m);
  return 0;
}
int to_vbshb(nrv_message_block_t *m) {
  {
    std::lock_guard<std::mutex> g(g_mu);
    g_notices.push_back(nrv_u32{m->head.cmd_type});
  }
  nrv_message_free(m);
  return 0;
}
int record_kill(int tid, int sig) {
  g_kills.emplace_back(tid, sig);
  return 0;
}
void *unit_alloc(nrv_u8, nrv_u32 size) { return calloc(1, size); }
std::vector<void *> g_heap_blocks;  // the timer store's, freed after each case
void *heap_alloc(nrv_u8, nrv_u32 size) {
  void *p = calloc(1, size);
  g_heap_blocks.push_back(p);
  return p;
}

class InnerHb : public ::testing::Test {
 protected:
  void SetUp() override {
    static uint64_t s_offset = 0;
    s_offset += 1000ull * 1000000000ull;
    log_.clock().advance_ns(s_offset);
    nrv_module_mem_hook_t mem = {unit_alloc, heap_alloc, free};
    nrv_frm_set_module_mem_hook(&mem);
    g_timer_m_confs_single = {0, 64, 100};
    ASSERT_EQ(nrv_timer_initialize(), 0);
    nrv_message_set_module_entry(19, to_om);
    nrv_message_set_module_entry(kWatched, to_watched);
    nrv_message_set_module_entry(NRV_MID_VBSHB, to_vbshb);
    nrv_inner_hb_set_kill_hook(record_kill);
    g_kills.clear();
    g_notices.clear();
    g_debug_inject_dead_mid_single = 0;
    set_skip_hb_to_agent(1);  // heartbeat records only where a case asks for them
    g_nrv_task_nums_single = 1;
    at(100);
    ASSERT_EQ(nrv_om_init_thread_inner_hb(), 0);
  }
  void TearDown() override {
    drain_pings(false);
    nrv_message_set_module_entry(19, nullptr);
    nrv_message_set_module_entry(kWatched, nullptr);
    nrv_message_set_module_entry(NRV_MID_VBSHB, nullptr);
    nrv_inner_hb_set_kill_hook(nullptr);
    set_skip_hb_to_agent(0);
    nrv_node_set_node_type(0);
    g_nrv_task_nums_single = 0;
    for (int b = 0; g_timer_maps_single != nullptr && b < g_timer_maps_single->capacity; ++b) {
      for (nrv_map_timer_entry_t *e = g_timer_maps_single->table[b]; e != nullptr;) {
        nrv_map_timer_entry_t *n = e->next;
        free(e);
        e = n;
      }
    }
    g_timer_maps_single = nullptr;
    for (void *p : g_heap_blocks) free(p);
    g_heap_blocks.clear();
    nrv_frm_set_module_mem_hook(nullptr);
  }
  static void at(nrv_u64 second) { g_total_tickss_single = second * 10; }
  static void quiet() { ASSERT_TRUE(tvax_test::await([] { return nrv_message_local_in_flight() == 0; })); }
  // Hands what reached module 19 to the OM side, as the OM loop does.
  static void serve_om() {
    quiet();
    std::vector<nrv_message_block_t *> batch;
    {
      std::lock_guard<std::mutex> g(g_mu);
      batch.swap(g_to_om);
    }
    for (nrv_message_block_t *m : batch) {
      nrv_om_inner_hb_proc_msg(m);
      nrv_message_free(m);
    }
  }
  // Answers (or drops) the pings that reached the watched module; the number of pings.
  static size_t drain_pings(bool answer) {
    quiet();
    std::vector<nrv_message_block_t *> batch;
    {
      std::lock_guard<std::mutex> g(g_mu);
      batch.swap(g_pings);
    }
    for (nrv_message_block_t *m : batch) {
      if (answer) nrv_om_inner_hb_ack(m, kWatched);
      nrv_message_free(m);
    }
    if (answer) serve_om();
    return batch.size();
  }
  static void pass(nrv_u64 second) {
    at(second);
    nrv_inner_hb_handle_timer(nullptr);
  }
  void watch(nrv_u32 timeout, nrv_u8 mid = kWatched) {
    nrv_om_regsiter_inner_hb_info(1, 1, timeout, mid);
    serve_om();
  }

  nrv_frm_test::FrmLog log_;
};

TEST_F(InnerHb, NoPingDuringTheGraceThenAHungThreadIsKilledWhenItsLifeRunsOut) {
  watch(180);
  for (nrv_u64 s = 101; s < 120; s++) pass(s);
  EXPECT_EQ(0u, drain_pings(false));
  const int tid = static_cast<int>(syscall(SYS_gettid));
  for (nrv_u64 s = 120; s < 300; s++) {
    pass(s);
    drain_pings(false);
  }
  EXPECT_TRUE(g_kills.empty());
  // Stacks with the bar at each tenth of the time-out, about ten before the end.
  EXPECT_EQ(9u, log_.count("kernel stack") + log_.count("stack failed"));
  pass(300);  // 180 s after the first ping
  ASSERT_EQ(1u, g_kills.size());
  EXPECT_EQ(tid, g_kills[0].first);
  EXPECT_EQ(SIGKILL, g_kills[0].second);
  EXPECT_EQ(1u, log_.count("LIFE: [          DEAD          ]"));
  // Detection is off after the end: later passes ping nobody and kill nothing more.
  drain_pings(false);
  pass(301);
  EXPECT_EQ(0u, drain_pings(false));
  EXPECT_EQ(1u, g_kills.size());
}

TEST_F(InnerHb, AnsweredPingsKeepTheLifeFullAndAnInjectedModuleIsIgnored) {
  watch(20);
  for (nrv_u64 s = 120; s < 200; s++) {
    pass(s);
    drain_pings(true);
  }
  EXPECT_TRUE(g_kills.empty());
  g_debug_inject_dead_mid_single = kWatched;
  for (nrv_u64 s = 200; s < 230 && g_kills.empty(); s++) {
    pass(s);
    drain_pings(true);
  }
  EXPECT_EQ(1u, g_kills.size());
  EXPECT_GE(log_.count("ignore inner hb ack for inject dead loop thread, mid[30]"), 1u);
}

TEST_F(InnerHb, InAttachModeTheVbsHeartbeatModuleIsToldAndTheLifeRestarts) {
  watch(10);
  nrv_om_set_inner_hb_op_mode_and_tmout(kWatched, 10, NRV_INNER_HB_ATTACH_VOL_MODE);
  serve_om();
  for (nrv_u64 s = 120; s <= 131; s++) {
    pass(s);
    drain_pings(false);
  }
  quiet();
  EXPECT_TRUE(g_kills.empty());
  ASSERT_EQ(1u, g_notices.size());
  EXPECT_EQ(NRV_CMD_INNER_HB_OP_MODE, g_notices[0]);
  for (nrv_u64 s = 132; s <= 142; s++) {
    pass(s);
    drain_pings(false);
  }
  quiet();
  EXPECT_EQ(2u, g_notices.size());
}

TEST_F(InnerHb, ALatePassShortensNoLife) {
  watch(60);
  pass(119);
  pass(120);
  pass(121);
  drain_pings(false);
  log_.fresh();
  log_.clear();
  pass(126);
  EXPECT_EQ(1u, log_.count("Dead loop delay(s):[4], now[126], last[121]."));
  // Life 58 after 121: the late pass leaves it, the next shows it again and takes one second.
  EXPECT_EQ(1u, log_.count("58/60"));
  pass(127);
  EXPECT_EQ(2u, log_.count("58/60"));
  pass(128);  // 57 now, a debug line
  EXPECT_EQ(2u, log_.count("58/60"));
}

TEST_F(InnerHb, MalformedDuplicateAndUnknownRequestsAreIgnored) {
  struct Case {
    nrv_u32 interval, timeout;
    nrv_int on;
  } bad[] = {{0, 60, 1}, {1, 0, 1}, {1, 60, 2}};
  for (const Case &c : bad) {
    log_.fresh();
    log_.clear();
    nrv_om_regsiter_inner_hb_info(c.on, c.interval, c.timeout, kWatched);
    serve_om();
    EXPECT_EQ(1u, log_.count("Check msg Failed! ignore msg!"));
  }
  log_.clear();
  nrv_om_set_inner_hb_time_out(30, kWatched);
  serve_om();
  EXPECT_EQ(1u, log_.count("receive from unknown Thread!"));
  EXPECT_EQ(~0ull, nrv_om_get_inner_time_out(kWatched));
  EXPECT_EQ(-1, nrv_om_get_inner_hb_status(kWatched));
  watch(60);
  EXPECT_EQ(60u, nrv_om_get_inner_time_out(kWatched));
  EXPECT_EQ(1, nrv_om_get_inner_hb_status(kWatched));
  watch(90);
  EXPECT_EQ(1u, log_.count("Duplicate register:[30]["));
  // The duplicate stays out of the detection queue: no ping reaches it.
  pass(120);
  EXPECT_EQ(0u, drain_pings(false));
  // Switching on a thread registered without detection fails.
  nrv_om_regsiter_inner_hb_info(0, 1, 60, kWatched + 1);
  serve_om();
  nrv_om_set_inner_hb_status(1, kWatched + 1);
  serve_om();
  EXPECT_EQ(1u, log_.count("hb turn ON error:try to turn on undetected thread"));
}

TEST_F(InnerHb, LifeBars) {
  struct Case {
    nrv_s32 life, dead_line;
    const char *bar;
  } cases[] = {
      {60, 60, "[=========60/60==========]"},
      {30, 60, "[=========30/60          ]"},
      {6, 60, "[==        6/60          ]"},
      {90, 180, "[========90/180          ]"},
      {180, 180, "[========180/180=========]"},
      {3, 5, "[========= 3/5 =         ]"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.bar, inner_hb_life_bar(c.life, c.dead_line)) << c.life << "/" << c.dead_line;
}

// A time-out below 10 s logs a stack at every second of its life rather than dividing by zero.
TEST_F(InnerHb, AShortTimeOutStepsByOneSecond) {
  watch(5);
  for (nrv_u64 s = 120; s <= 126; s++) {
    pass(s);
    drain_pings(false);
  }
  EXPECT_EQ(1u, g_kills.size());
  EXPECT_GE(log_.count("kernel stack") + log_.count("stack failed"), 4u);
}

// 60 framework seconds: a heartbeat record every fifth second, every third in a DGW, each sealed.
TEST_F(InnerHb, AgentHeartbeatsLeaveEveryFifthSecondAndEveryThirdInADgw) {
  oru_test::SandboxRoot root{std::initializer_list<const char *>{}};
  set_skip_hb_to_agent(0);
  ASSERT_EQ(nrv_set_fifo_dir(NRV_FIFO_DIR_DEFAULT), 0);
  nrv_om_set_log_vbs_id(3);
  struct Case {
    nrv_u8 node_type;
    const char *fifo;
    size_t records;
  } cases[] = {{2, "/opt/kelvane/agent/fifo/3_VBS", 12}, {13, NRV_DGW_FIFO_DIR "dgw_1_fifo", 20}};
  for (const Case &c : cases) {
    nrv_node_set_node_type(c.node_type);
    ASSERT_EQ(nrv_om_init_da_hb(), 0);
    const std::string p = root.Path(c.fifo);
    ASSERT_EQ(0, system(("mkdir -p '" + p.substr(0, p.rfind('/')) + "'").c_str()));
    ASSERT_EQ(0, mkfifo(p.c_str(), 0600));
    const int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::vector<nrv_u64> at_seconds;
    for (nrv_u64 s = 1000; s < 1060; s++) {
      pass(s);
      core_agent_msg_t r;
      while (read(fd, &r, sizeof r) == static_cast<ssize_t>(sizeof r)) {
        EXPECT_EQ(1u, r.msg_vision);
        EXPECT_EQ(0, da_process_heartbeat_crc_check(&r));
        at_seconds.push_back(s);
      }
    }
    close(fd);
    EXPECT_EQ(c.records, at_seconds.size()) << static_cast<int>(c.node_type);
    for (nrv_u64 s : at_seconds) EXPECT_EQ(0u, s % (c.node_type == 13 ? 3 : 5));
  }
}

}  // namespace inner_hb_test
