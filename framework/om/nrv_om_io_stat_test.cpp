// IO delay statistics on a fake wall clock and tick count: latency classes, outcomes, the window and
// its time-out, the pool's limit, the 929-byte debug record, and the managers per node type.
#include "om/nrv_om_io_stat.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <thread>

#include "attrib/nrv_attrib_tables.h"
#include "core/nrv_node.h"
#include "core/nrv_timer.h"
#include "om/nrv_frm_test_log.h"

namespace {

using namespace nrv_frm;

// Wall time in microseconds, moved by hand. SetUp leaves it alone, so it runs on from test to
// test; only the difference between a receive and its send matters.
nrv_s64 g_wall_us = 1700000000000000;
int fake_wall(struct timeval *tv) {
  tv->tv_sec = g_wall_us / 1000000;
  tv->tv_usec = g_wall_us % 1000000;
  return 0;
}

constexpr nrv_u8 kMid = 12;

// Each test starts with one manager, for module 12 and thread 0, holding four entries, so a fifth
// request in flight has nowhere to go.
class IoStat : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.fresh();
    nrv_timer_set_wall_clock(fake_wall);
    // The window is measured in ticks and the latency in wall time, so both clocks are under the
    // test's control. At 10 ms per tick, one second of window is 100 ticks.
    g_total_tickss_single = 0;
    g_timer_m_confs_single.msec_per_tick = 10;
    // The managers are global, so one left by an earlier test would otherwise be found here with
    // its counts and entries.
    nrv_stat_reset_all();
    ASSERT_EQ(0, __stat_init(kMid, 4, 0));
  }
  void TearDown() override {
    nrv_stat_reset_all();
    nrv_timer_set_wall_clock(nullptr);
  }
  // One request of kind type answered with ret after us microseconds.
  nrv_int request(void *p, nrv_u8 type, nrv_s64 us, int ret) {
    // A refused receive ends the request before the clock moves, so the caller sees -1 and no send
    // is tried.
    if (__nrv_stat_io_rcv(kMid, p, type, 0) != 0) return -1;
    g_wall_us += us;
    return __nrv_stat_io_snd(kMid, p, type, ret, 0);
  }
  nrv_stat_mgr_t &mgr() { return stat_mgr_single[kMid][0]; }

  nrv_frm_test::FrmLog log_;
};

// The upper bound of a class is exclusive: 999 us counts as under 1 ms, while 1000 us already
// falls under 2 ms. A wall clock that stepped back (-5 us) lands in the last, open class. The
// key-not-found result, -990, counts as ok and is classed by its latency like a 0.
TEST_F(IoStat, LatencyClassesAndOutcomes) {
  struct delay_case {
    nrv_s64 us;
    int ret;
    int column;
  } cases[] = {
      {999, 0, IO_LT_1_MS},          {1000, 0, IO_LT_2_MS},         {3999, 0, IO_LT_4_MS},
      {49999, 0, IO_LT_50_MS},       {50000, 0, IO_LT_100_MS},      {999999, -990, IO_LT_1000_MS},
      {9999999, 0, IO_LT_10000_MS},  {10000000, 0, IO_GE_10000_MS}, {-5, 0, IO_GE_10000_MS},
      {10, IO_ERR_QUE_BUSY, IO_BUSY}, {10, NRV_SCSI_IO_BUSY, IO_BUSY}, {10, -1, IO_FAIL},
  };
  char req;
  for (const delay_case &c : cases) {
    SCOPED_TRACE(c.us);
    // A begin clears the counts of the case before, which is why each case can expect exactly 1 in
    // its column and in the total.
    ASSERT_EQ(0, __nrv_stat_begin(kMid, 60, 0));
    ASSERT_EQ(0, request(&req, STAT_IO_PUT, c.us, c.ret));
    EXPECT_EQ(1, mgr().result[STAT_IO_PUT][c.column]);
    // Columns up to IO_GE_10000_MS (30) are latency classes, and a request in one of them also
    // adds to IO_OK. Busy (32) and failed (33) lie above and leave IO_OK at 0.
    EXPECT_EQ(c.column <= IO_GE_10000_MS ? 1 : 0, mgr().result[STAT_IO_PUT][IO_OK]);
    EXPECT_EQ(1, mgr().result[STAT_IO_PUT][IO_TOTAL]);
    EXPECT_EQ(0, mgr().result[STAT_IO_GET][IO_TOTAL]);
  }
}

TEST_F(IoStat, WindowsPeriodsAndTheirEnd) {
  EXPECT_EQ(-1, __nrv_stat_begin(kMid, 0, 0));
  log_.fresh();  // one line per site and second
  EXPECT_EQ(-1, __nrv_stat_begin(kMid, 86401, 0));
  EXPECT_EQ(1u, log_.count("invalid period 86401"));
  ASSERT_EQ(0, __nrv_stat_begin(kMid, 86400, 0));
  // The window opens at tick 0 and 86,400 s at 10 ms per tick make 8,640,000 ticks.
  EXPECT_EQ(8640000u, mgr().stop);
  // A begin while a window is open is accepted and replaces it: the stop moves from tick 8,640,000
  // to 200.
  ASSERT_EQ(0, __nrv_stat_begin(kMid, 2, 0));
  char a, b, c;
  ASSERT_EQ(0, __nrv_stat_io_rcv(kMid, &a, STAT_IO_GET, 0));
  EXPECT_EQ(-1, __nrv_stat_io_rcv(kMid, &a, STAT_IO_GET, 0));  // still in flight: counted once
  ASSERT_EQ(0, __nrv_stat_io_rcv(kMid, &b, STAT_IO_GET, 0));
  ASSERT_EQ(0, __nrv_stat_io_rcv(kMid, &c, STAT_IO_PUT, 0));
  // The mismatch leaves the entry of c in flight, so it shows up below as the one put without an
  // answer.
  EXPECT_EQ(-1, __nrv_stat_io_snd(kMid, &c, STAT_IO_GET, 0, 0));  // kind mismatch: not counted
  ASSERT_EQ(0, __nrv_stat_io_snd(kMid, &a, STAT_IO_GET, 0, 0));
  // The stop tick itself is already outside the window: at 199 the time-out check changes nothing,
  // at 200 it closes the window. It returns 0 either way.
  g_total_tickss_single = 199;
  EXPECT_EQ(0, __nrv_stat_timeout(kMid, 0));
  EXPECT_EQ(1u, mgr().is_stat);
  g_total_tickss_single = 200;
  EXPECT_EQ(0, __nrv_stat_timeout(kMid, 0));
  EXPECT_EQ(0u, mgr().is_stat);
  EXPECT_EQ(0, mgr().result[STAT_IO_GET][IO_NO_RET]);  // only an end derives it
  EXPECT_EQ(0, __nrv_stat_end(kMid, 0));
  // Two gets came in and one was answered, which leaves b; the one put, c, had only the mismatched
  // send.
  EXPECT_EQ(1, mgr().result[STAT_IO_GET][IO_NO_RET]);
  EXPECT_EQ(1, mgr().result[STAT_IO_PUT][IO_NO_RET]);
  // A new window forgets the requests still in flight.
  ASSERT_EQ(0, __nrv_stat_begin(kMid, 2, 0));
  // b was received in the old window, and the begin has emptied the map, so its late answer finds
  // no entry.
  EXPECT_EQ(-1, __nrv_stat_io_snd(kMid, &b, STAT_IO_GET, 0, 0));
}

TEST_F(IoStat, APoolOfFourTakesFourInFlight) {
  char r[6];
  ASSERT_EQ(0, __nrv_stat_begin(kMid, 60, 0));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(0, __nrv_stat_io_rcv(kMid, &r[i], STAT_IO_GET, 0));
  // The refused fifth request is left out of the total too, which stays at 4.
  EXPECT_EQ(-1, __nrv_stat_io_rcv(kMid, &r[4], STAT_IO_GET, 0));
  EXPECT_EQ(4, mgr().result[STAT_IO_GET][IO_TOTAL]);
  // An answer gives its entry back to the pool, so the next receive succeeds again.
  ASSERT_EQ(0, __nrv_stat_io_snd(kMid, &r[0], STAT_IO_GET, 0, 0));
  EXPECT_EQ(0, __nrv_stat_io_rcv(kMid, &r[5], STAT_IO_GET, 0));
}

TEST_F(IoStat, TheDebugRecordStartsStopsAndIsRefusedShort) {
  nrv_stat_record_t set{}, out{};
  set.is_stat = 1;
  set.period = 30;
  ASSERT_EQ(0, __nrv_stat_debug(&out, &set, sizeof(out), sizeof(set), kMid, 0));
  // The unary plus makes a copy of the value: the record is packed, and the macro's reference
  // parameters can't bind to a packed field.
  EXPECT_EQ(0, +out.ret);
  EXPECT_EQ(1u, +out.is_stat);
  EXPECT_EQ(kMid, +out.mid);
  char req;
  ASSERT_EQ(0, __nrv_stat_io_rcv(kMid, &req, STAT_IO_GET, 0));
  const nrv_u64 stop = mgr().stop;
  // A start through the debug record while a window is open answers ret 1 and keeps the stop tick
  // and the counts, unlike a direct __nrv_stat_begin, which opens a new window.
  g_total_tickss_single = 5;
  ASSERT_EQ(0, __nrv_stat_debug(&out, &set, sizeof(out), sizeof(set), kMid, 0));
  EXPECT_EQ(1, +out.ret);
  EXPECT_EQ(stop, +out.stop);
  EXPECT_EQ(1, +out.result[STAT_IO_GET][IO_TOTAL]);
  set.is_stat = 0;
  ASSERT_EQ(0, __nrv_stat_debug(&out, &set, sizeof(out), sizeof(set), kMid, 0));
  EXPECT_EQ(0, +out.ret);
  EXPECT_EQ(1, +out.result[STAT_IO_GET][IO_NO_RET]);
  // Both lengths must cover the 929 bytes, so 928 is refused for either one. Module 201 is the
  // first index past the table.
  EXPECT_EQ(-1, __nrv_stat_debug(&out, &set, 928, sizeof(set), kMid, 0));
  EXPECT_EQ(-1, __nrv_stat_debug(&out, &set, sizeof(out), 928, kMid, 0));
  EXPECT_EQ(-1, __nrv_stat_debug(&out, &set, sizeof(out), sizeof(set), 201, 0));
  // A thread index out of range or a manager never made: -1, the table untouched.
  EXPECT_EQ(-1, __nrv_stat_debug(&out, &set, sizeof(out), sizeof(set), kMid, 32));
  set.is_stat = 1;
  EXPECT_EQ(-1, __nrv_stat_begin(kMid, 30, -1));
  EXPECT_EQ(-1, __nrv_stat_io_rcv(3, &req, STAT_IO_GET, 0));
  EXPECT_EQ(0u, stat_mgr_single[3][0].is_stat);
}

// The IO thread pairs its events while the debug command, on another thread, starts and stops windows
// (a start empties the map into the free list): every entry ends in the free list once, none lost or
// listed twice.
TEST_F(IoStat, IoThreadAndDebugCommandKeepEveryEntry) {
  std::atomic<bool> done{false};
  std::thread io([&] {
    char reqs[4];
    for (int round = 0; round < 2000; ++round) {
      // The results are ignored because a start on the other thread may empty the map between a
      // receive and its send, which then finds nothing.
      for (char &r : reqs) (void)__nrv_stat_io_rcv(kMid, &r, STAT_IO_GET, 0);
      for (char &r : reqs) (void)__nrv_stat_io_snd(kMid, &r, STAT_IO_GET, 0, 0);
    }
    done = true;
  });
  nrv_stat_record_t set{};
  nrv_stat_record_t out{};
  set.period = 60;
  // The request flips between start and stop on each turn until the IO thread has finished its
  // 2000 rounds.
  for (nrv_u32 on = 1; !done.load(); on ^= 1u) {
    set.is_stat = on;
    (void)__nrv_stat_debug(&out, &set, sizeof(out), sizeof(set), kMid, 0);
  }
  // The list is walked without a lock, so the IO thread has to be gone first.
  io.join();
  int free_entries = 0;
  // The bound stops the walk at five, so a list that is damaged or loops past its head fails the
  // test instead of hanging it.
  for (list_head_t *n = mgr().free_q.next; n != &mgr().free_q && free_entries <= 4; n = n->next) ++free_entries;
  EXPECT_EQ(4, free_entries);
  // And each is handed out once more: four new requests are taken, a fifth finds none.
  char more[5];
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0, __nrv_stat_io_rcv(kMid, &more[i], STAT_IO_GET, 0)) << i;
  EXPECT_EQ(-1, __nrv_stat_io_rcv(kMid, &more[4], STAT_IO_GET, 0));
}

// Which managers exist, and how large they are, depends on the node type and the configured
// depths, so these are set before nrv_stat_init runs. With four threads configured, type 2 has a
// manager for thread 3 but none for thread 4; type 1 has none for module 12 on thread 1, and type
// 0 none for module 10.
TEST_F(IoStat, ManagersPerNodeType) {
  nrv_stat_reset_all();
  g_global_pool_attrib_config_items_single.osd_io_depth = 16;
  g_global_attrib_config_items_single.vbs_io_depth = 32;
  g_global_attrib_config_items_single.vbs_multi_thread_num = 4;
  struct type_case {
    nrv_u8 node_type;
    nrv_u8 mid;
    int thread;
    int entries;  // 0: not created
  } cases[] = {
      {1, 10, 0, 128}, {1, 11, 0, 128}, {1, 12, 0, 1024}, {1, 16, 0, 1024}, {1, 12, 1, 0},
      {2, 15, 3, 96},  {2, 13, 0, 192}, {2, 13, 4, 0},    {0, 10, 0, 0},
  };
  for (const type_case &c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.node_type) << "/" << int(c.mid) << "/" << c.thread);
    // Without this, a manager made for the previous node type would still be there for a case that
    // expects none.
    nrv_stat_reset_all();
    nrv_node_set_node_type(c.node_type);
    ASSERT_EQ(0, nrv_stat_init());
    nrv_stat_mgr_t &m = stat_mgr_single[c.mid][c.thread];
    if (c.entries == 0) {
      EXPECT_EQ(nullptr, m.stat_map);
      continue;
    }
    ASSERT_NE(nullptr, m.stat_map);
    int free_entries = 0;
    for (list_head_t *n = m.free_q.next; n != &m.free_q; n = n->next) ++free_entries;
    EXPECT_EQ(c.entries, free_entries);
  }
}

TEST_F(IoStat, PerformanceItemsAndCounters) {
  // A non-zero cost is planted so that the 0 read back proves the reset cleared it.
  g_all_perf_stat_items_single[3].total_cost = 7;
  nrv_perf_stat_reset_all_items();
  nrv_counter_reset_all_items();
  EXPECT_EQ(0, nrv_perf_get_cost_time(3));
  // Items 21 and 8 are the last of their tables, so a reset that stopped short would show here. It
  // also enables them, not just clears them. The indexes 22 and 9 are one past the end and read as
  // -1.
  EXPECT_EQ(1u, g_all_perf_stat_items_single[21].enable);
  EXPECT_EQ(1u, g_all_counter_items_single[8].enable);
  EXPECT_EQ(-1, nrv_perf_get_cost_time(22));
  EXPECT_EQ(-1, nrv_counter_get_cnt(9));
}

}  // namespace
