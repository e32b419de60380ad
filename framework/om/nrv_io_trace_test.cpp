// IO trace on a fake wall clock: pools per node type, the ring and its wrap, registration, printing once
// per change, the statistics window, the 60 s withdrawal in allocation order, print requests through the
// OM queue, the IO-trace debug commands, and IO threads recording while the time-out runs.
#include "om/nrv_io_trace.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "attrib/nrv_attrib_tables.h"
#include "core/nrv_node.h"
#include "core/nrv_timer.h"
#include "om/nrv_frm_test_log.h"
#include "om/nrv_om_debug.h"
#include "om/nrv_om_debug_test_support.h"
#include "om/nrv_om_loop.h"
#include "utility/oru_list.h"

namespace io_trace_test {

using namespace nrv_frm;

// Microseconds since the epoch. Atomic because the stress case moves it on one thread while others
// read it. It is not reset between cases, so they rely on differences, not on absolute times.
std::atomic<nrv_s64> g_wall_us{1700000000000000};
// Splits the count as gettimeofday does: 120 us after the start value gives tv_sec 1700000000 and
// tv_usec 120.
int fake_wall(struct timeval *tv) {
  const nrv_s64 us = g_wall_us.load();
  tv->tv_sec = us / 1000000;
  tv->tv_usec = us % 1000000;
  return 0;
}

// What the decoders saw: (handle id, first content byte, elapsed time).
struct seen {
  nrv_u16 handle;
  nrv_u8 first;
  nrv_u32 diff;
};
std::mutex g_seen_mu;
std::vector<seen> g_seen;
// Keeps the first content byte alone, which is enough to tell records apart because rec() fills
// the whole content with one tag.
int record_decoder(nrv_u16 handle_id, void *content, nrv_u8, nrv_u32 diff_time) {
  std::lock_guard<std::mutex> g(g_seen_mu);
  g_seen.push_back({handle_id, *static_cast<nrv_u8 *>(content), diff_time});
  return 0;
}
// Hands over what was decoded so far and leaves the list empty; cases also call it just to drop
// earlier output.
std::vector<seen> take_seen() {
  std::lock_guard<std::mutex> g(g_seen_mu);
  std::vector<seen> out;
  out.swap(g_seen);
  return out;
}

constexpr nrv_u8 kType20 = 7;   // 20 content bytes: 25-byte records
constexpr nrv_u8 kType3 = 8;    // 3 content bytes
constexpr nrv_u8 kType255 = 9;  // the largest record, 260 bytes

// Starts each case on the fake clock with an OSD node's single pool, the three record types
// registered and the trace on. Cases that need other pools call build() again.
class IoTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.fresh();
    nrv_timer_set_wall_clock(fake_wall);
    take_seen();
    // Has to run before a case opens its own window, since a new count is refused while an old
    // countdown is running.
    close_window();
    build(1, 0);
  }
  // A window a case left open runs down here (the countdown is process-wide).
  static void close_window() {
    // Stops at 0, when the last step closed the window, or at -1, when none was open. Stepping the
    // counter directly prints no statistics.
    while (nrv_io_trace_static_count_decrease() > 0) {
    }
  }
  void TearDown() override {
    close_window();
    // Switching off releases the handles in use, so it comes before the pools go away.
    nrv_io_trace_set_switch_off();
    nrv_io_trace_release_bufs();
    // Node type and thread count are process-wide and would otherwise carry over into later tests.
    nrv_node_set_node_type(NRV_NODE_TYPE_NOT_SET);
    g_global_attrib_config_items_single.vbs_multi_thread_num = 0;
    nrv_timer_set_wall_clock(nullptr);
  }
  // May be called repeatedly in a case: nrv_io_trace_init_buf resets the type table, without which
  // the registrations below would be refused as repeats. A failed ASSERT leaves this helper only,
  // and the calling case goes on.
  void build(nrv_u8 node_type, nrv_s32 threads) {
    nrv_node_set_node_type(node_type);
    g_global_attrib_config_items_single.vbs_multi_thread_num = threads;
    ASSERT_EQ(0, nrv_io_trace_init_buf());
    ASSERT_EQ(0, nrv_io_trace_register_parse_func(kType20, 20, record_decoder, "twenty"));
    ASSERT_EQ(0, nrv_io_trace_register_parse_func(kType3, 3, record_decoder, "three"));
    ASSERT_EQ(0, nrv_io_trace_register_parse_func(kType255, 255, record_decoder, "largest"));
    nrv_io_trace_set_switch_on();
  }
  // The id starts as the invalid handle, so a refused allocation can't pass for a real one.
  nrv_u16 take(int thread = 0, nrv_u16 assoc = 0xFFFF) {
    nrv_u16 id = 0xFFFF;
    EXPECT_EQ(0, __nrv_io_trace_root_handle_alloc(assoc, &id, __FILE__, __LINE__, thread));
    return id;
  }
  int rec(nrv_u16 id, nrv_u8 type, nrv_u8 tag, int thread = 0) {
    // Sized for the largest type, so one buffer serves the three. It is gone when rec returns; a
    // later print reads what was stored in the ring.
    nrv_u8 content[255];
    memset(content, tag, sizeof(content));
    nrv_io_trace_record_t r{type, content};
    return __nrv_io_trace_record(id, &r, __FILE__, __LINE__, thread);
  }
  int print(nrv_u16 id, int thread = 0) { return nrv_io_trace_print_cmd_process(id, __FILE__, __LINE__, thread); }
  // Returns the tags in decoding order, oldest record first. The handle must have changed since
  // its last print, or the expectation inside fails.
  std::vector<nrv_u8> printed_tags(nrv_u16 id, int thread = 0) {
    take_seen();
    EXPECT_EQ(0, print(id, thread));
    std::vector<nrv_u8> tags;
    for (const seen &s : take_seen()) tags.push_back(s.first);
    return tags;
  }
  nrv_u32 status(nrv_u16 id, int thread = 0) {
    // Starts at 9, which is neither idle (0) nor in use (1), so a status that was not written
    // shows up.
    nrv_u32 s = 9;
    EXPECT_EQ(0, __nrv_io_trace_check_handle_status(id, &s, thread));
    return s;
  }
  nrv_mem_test::MemLog log_;
};

TEST_F(IoTrace, PoolsPerNodeType) {
  // On a VBS node the pool size is rounded up: 40,960 / 3 gives 13,654, while the total stays at
  // 40,960. Thread counts of 0 and 33 lie outside 1 to 32 and, like node type 4, build no pools,
  // yet initialisation still succeeds.
  struct {
    nrv_u8 node_type;
    nrv_s32 threads;
    nrv_u32 pools, per_pool;
    nrv_u16 total;
  } cases[] = {
      {1, 0, 1, 8192, 8192}, {2, 3, 3, 13654, 40960}, {2, 32, 32, 1280, 40960},
      {2, 0, 0, 0, 0},       {2, 33, 0, 0, 0},        {4, 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.node_type) << "/" << c.threads);
    build(c.node_type, c.threads);
    EXPECT_EQ(c.pools, nrv_io_trace_pool_num());
    EXPECT_EQ(c.per_pool, nrv_io_trace_handles_per_pool());
    EXPECT_EQ(c.total, g_nrv_io_trace_root_handle_nums_single);
    // The switch is on here, so the refusals come from the absence of pools. The counts start at 7
    // to prove that the query writes its zeros.
    if (c.pools == 0) {
      nrv_u16 id = 0;
      EXPECT_EQ(-1, __nrv_io_trace_root_handle_alloc(0, &id, __FILE__, __LINE__, 0));
      EXPECT_EQ(-1, rec(1, kType3, 1));
      nrv_u16 idle = 7, used = 7, ids[1];
      EXPECT_EQ(0, get_using_handle_id_by_difftime(&idle, &used, 0, ~0u, ids));
      EXPECT_EQ(0, idle);
      EXPECT_EQ(0, used);
    } else {
      EXPECT_EQ(-1, check_root_handle_id(static_cast<nrv_u16>(c.per_pool)));
      EXPECT_EQ(0, check_root_handle_id(static_cast<nrv_u16>(c.per_pool - 1)));
      // Handle 0 is not a valid id, so a pool's ids run from 1 to its size less 1.
      EXPECT_EQ(-1, check_root_handle_id(0));
      nrv_u16 id = 0;
      EXPECT_EQ(-1, __nrv_io_trace_root_handle_alloc(0, &id, __FILE__, __LINE__, static_cast<int>(c.pools)));
    }
  }
}

TEST_F(IoTrace, AnOsdPoolHands8191HandlesThenRefusesAndReusesInReleaseOrder) {
  std::vector<nrv_u16> ids;
  // 8,192 handles less the unused handle 0 leave 8,191 to take.
  for (int i = 0; i < 8191; ++i) ids.push_back(take());
  EXPECT_EQ(1, ids.front());
  EXPECT_EQ(8191, ids.back());
  nrv_u16 id = 0;
  EXPECT_EQ(-1, __nrv_io_trace_root_handle_alloc(0, &id, __FILE__, __LINE__, 0));
  // A refused allocation also overwrites the caller's id with the invalid handle.
  EXPECT_EQ(0xFFFF, id);
  EXPECT_EQ(0, __nrv_io_trace_handle_free(40, __FILE__, __LINE__, 0));
  EXPECT_EQ(0, __nrv_io_trace_handle_free(12, __FILE__, __LINE__, 0));
  EXPECT_EQ(-1, __nrv_io_trace_handle_free(12, __FILE__, __LINE__, 0)) << "a second release";
  // Released handles join the end of the idle list, so 40, given back first, comes out before 12.
  EXPECT_EQ(40, take());
  EXPECT_EQ(12, take());
}

TEST_F(IoTrace, SwitchOffHandsNoHandleAndReleasesEveryHandleInUse) {
  const nrv_u16 a = take(), b = take();
  nrv_io_trace_set_switch_off();
  EXPECT_EQ(0u, status(a));
  EXPECT_EQ(0u, status(b));
  nrv_u16 id = 0;
  // With the trace off, allocating, recording and releasing report success without doing anything,
  // so IO paths need no branch of their own.
  EXPECT_EQ(0, __nrv_io_trace_root_handle_alloc(0, &id, __FILE__, __LINE__, 0));
  EXPECT_EQ(0xFFFF, id);
  EXPECT_EQ(0, rec(a, kType3, 1));
  EXPECT_EQ(0, __nrv_io_trace_handle_free(a, __FILE__, __LINE__, 0));
  nrv_io_trace_set_switch_on();
  EXPECT_EQ(-1, rec(a, kType3, 1)) << "an idle handle takes no record";
  nrv_u16 idle = 0, used = 9, ids[8192];
  ASSERT_EQ(0, get_using_handle_id_by_difftime(&idle, &used, 0, ~0u, ids));
  // The 8,191 idle handles show that both handles went back to the list, and that the release made
  // while off did not add one twice.
  EXPECT_EQ(8191, idle);
  EXPECT_EQ(0, used);
}

TEST_F(IoTrace, RegistrationRefusals) {
  EXPECT_EQ(-1, nrv_io_trace_register_parse_func(193, 4, record_decoder, "beyond the table"));
  EXPECT_EQ(-1, nrv_io_trace_register_parse_func(-1, 4, record_decoder, nullptr));
  EXPECT_EQ(-1, nrv_io_trace_register_parse_func(20, 0, record_decoder, nullptr));
  EXPECT_EQ(-1, nrv_io_trace_register_parse_func(20, 4, nullptr, nullptr));
  EXPECT_EQ(-1, nrv_io_trace_register_parse_func(kType3, 9, record_decoder, "again"));
  // The refused second registration must leave the first one's size and description in place.
  EXPECT_EQ(3, g_nrv_io_trace_type_arrays_single[kType3].size);
  EXPECT_STREQ("three", g_nrv_io_trace_type_arrays_single[kType3].desc);
  const nrv_u16 id = take();
  EXPECT_EQ(-1, rec(id, 20, 1)) << "unregistered";
}

TEST_F(IoTrace, AFullRingDropsItsOldestRecordsAndWrappedRecordsReadBack) {
  const nrv_u16 id = take();
  for (nrv_u8 i = 1; i <= 20; ++i) ASSERT_EQ(0, rec(id, kType20, i));
  // 20 records of 25 bytes take 500 of the 512 bytes. One more would make 525, so record 1 is
  // dropped and 2 to 21 stay.
  ASSERT_EQ(0, rec(id, kType20, 21));
  std::vector<nrv_u8> want;
  for (nrv_u8 i = 2; i <= 21; ++i) want.push_back(i);
  EXPECT_EQ(want, printed_tags(id));
  // A 260-byte record drops records until it fits, and its bytes wrap past offset 511.
  ASSERT_EQ(0, rec(id, kType255, 0xEE));
  ASSERT_EQ(0, rec(id, kType3, 0x33));
  const std::vector<nrv_u8> tags = printed_tags(id);
  // How many older records survive is left open; the two newest must be there, in order.
  ASSERT_GE(tags.size(), 2u);
  EXPECT_EQ(0xEE, tags[tags.size() - 2]);
  EXPECT_EQ(0x33, tags.back());
  // Two largest records fill the ring to 520 bytes: only the newer one stays.
  ASSERT_EQ(0, rec(id, kType255, 0xAB));
  ASSERT_EQ(0, rec(id, kType255, 0xCD));
  EXPECT_EQ((std::vector<nrv_u8>{0xCD}), printed_tags(id));
}

TEST_F(IoTrace, AHandleIsPrintedOncePerChange) {
  const nrv_u16 id = take();
  ASSERT_EQ(0, rec(id, kType3, 5));
  EXPECT_EQ(0, print(id));
  EXPECT_EQ(-1, print(id));
  ASSERT_EQ(0, rec(id, kType3, 6));
  // Printing does not consume records: the second print shows 5 again, along with 6.
  EXPECT_EQ((std::vector<nrv_u8>{5, 6}), printed_tags(id));
  EXPECT_EQ(-1, print(0xFFFF));
}

TEST_F(IoTrace, ElapsedTimesAndTheStatisticsWindow) {
  const nrv_u16 id = take();
  nrv_u64 used = 9;
  ASSERT_EQ(0, __nrv_io_trace_get_used_time(id, &used, __FILE__, __LINE__, 0));
  EXPECT_EQ(0u, used);
  // A window of 3 sums the two records below; the third step closes it.
  nrv_io_trace_set_staic_count(3);
  g_wall_us += 120;
  ASSERT_EQ(0, rec(id, kType3, 1));
  g_wall_us += 350;
  ASSERT_EQ(0, rec(id, kType3, 2));
  ASSERT_EQ(0, __nrv_io_trace_get_used_time(id, &used, __FILE__, __LINE__, 0));
  EXPECT_EQ(470u, used);
  // A reference to the live table entry, so the later checks see it change without being read
  // again.
  const nrv_io_trace_static_t &s = g_nrv_io_trace_type_arrays_single[kType3].io_static;
  EXPECT_EQ(2u, s.count);
  // Totals are measured from the allocation: 120 + 470 = 590. Parts are measured from the previous
  // record: 120 + 350 = 470, the same as the last total.
  EXPECT_EQ(590u, s.total_time_sum);
  EXPECT_EQ(470, s.part_time_sum);
  EXPECT_EQ(350, s.max_part_time);
  EXPECT_EQ(120, s.min_part_time);
  nrv_io_trace_set_staic_count(50);  // a window is open: the countdown runs on
  EXPECT_EQ(1, nrv_io_trace_get_static_count());
  ASSERT_EQ(0, rec(id, kType3, 3));  // closes the window, not counted
  EXPECT_EQ(0, nrv_io_trace_get_static_count());
  // The countdown is at 0, so this record reaches the ring but not the statistics.
  ASSERT_EQ(0, rec(id, kType3, 4));
  EXPECT_EQ(2u, s.count);
  nrv_io_trace_set_staic_count(-5);
  EXPECT_EQ(1000000, nrv_io_trace_get_static_count());
  EXPECT_EQ(0u, s.count) << "opening clears";
  EXPECT_EQ(60000000, s.min_part_time);
}

TEST_F(IoTrace, TheTimeoutWithdrawsHandlesOf60SecondsInAllocationOrder) {
  const nrv_u16 a = take();
  g_wall_us += 1000000;
  const nrv_u16 b = take();
  g_wall_us += 1000000;
  const nrv_u16 c = take();
  // One record per handle gives the time-out's print something to decode, which is how the case
  // learns the order of withdrawal.
  for (nrv_u16 id : {a, b, c}) ASSERT_EQ(0, rec(id, kType3, static_cast<nrv_u8>(id)));
  g_wall_us += 57999999;  // a is 60 s old less 1 us
  take_seen();
  nrv_io_trace_timeout_proc(nullptr);
  EXPECT_EQ(1u, status(a));
  // The walk withdraws a and b and stops at c. b, at exactly 60,000,000 us, shows that the limit
  // itself counts as old.
  g_wall_us += 1000001;  // a is 61 s old, b 60 s, c 59 s
  nrv_io_trace_timeout_proc(nullptr);
  const std::vector<seen> s = take_seen();
  ASSERT_EQ(2u, s.size());
  EXPECT_EQ(a, s[0].handle);
  EXPECT_EQ(b, s[1].handle);
  EXPECT_EQ(0u, status(a));
  EXPECT_EQ(0u, status(b));
  EXPECT_EQ(1u, status(c));
  EXPECT_EQ(-1, rec(a, kType3, 1)) << "a withdrawn handle takes no record";
  // The owner's late release is refused, so the handle can't enter the idle list a second time.
  EXPECT_EQ(-1, __nrv_io_trace_handle_free(a, __FILE__, __LINE__, 0));
  EXPECT_EQ(-1, print(a)) << "already printed by the time-out";
}

TEST_F(IoTrace, AClockSetBackWithdrawsTheHandle) {
  const nrv_u16 a = take();
  // Now the handle's begin time lies 10 us ahead of the clock. No elapsed time can be worked out,
  // and the time-out treats that as old.
  g_wall_us -= 10;
  nrv_io_trace_timeout_proc(nullptr);
  EXPECT_EQ(0u, status(a));
  // Puts the shared clock back to where the case found it.
  g_wall_us += 10;
}

TEST_F(IoTrace, QueryByElapsedTime) {
  const nrv_u16 a = take();
  g_wall_us += 100;
  const nrv_u16 b = take();
  g_wall_us += 100;
  nrv_u16 idle = 0, used = 0, ids[8192] = {};
  // a is 200 us old and b 100 us, so 150 to 200 finds a alone and shows that the upper bound is
  // included. The idle count ignores the range: 8,191 - 2 = 8,189.
  ASSERT_EQ(0, get_using_handle_id_by_difftime(&idle, &used, 150, 200, ids));
  EXPECT_EQ(8189, idle);
  ASSERT_EQ(1, used);
  EXPECT_EQ(a, ids[0]);
  ASSERT_EQ(0, get_using_handle_id_by_difftime(&idle, &used, 0, 1000, ids));
  ASSERT_EQ(2, used);
  EXPECT_EQ(b, ids[1]);
  // A low bound above the high one matches nothing but is not an error.
  ASSERT_EQ(0, get_using_handle_id_by_difftime(&idle, &used, 1000, 0, ids));
  EXPECT_EQ(0, used);
  EXPECT_EQ(8189, idle);
}

TEST_F(IoTrace, DeletingARecordRemovesTheOldestOfItsTypeAndClosesUpWrappedStretches) {
  const nrv_u16 id = take();
  // 20 records of 25 bytes, then three more: head at 75, the newest records wrap over offset 511.
  for (nrv_u8 i = 1; i <= 23; ++i) ASSERT_EQ(0, rec(id, kType20, i));
  ASSERT_EQ(0, rec(id, kType3, 0x31));
  // 508 bytes are in use by now, so this record and the next each push out one more old record.
  // That leaves 18 of the first 23, and 491 bytes in use.
  ASSERT_EQ(0, rec(id, kType20, 0x40));
  ASSERT_EQ(0, rec(id, kType3, 0x32));
  std::vector<nrv_u8> before = printed_tags(id);
  EXPECT_EQ(0, __nrv_io_trace_delete_user_record_in_handle(id, kType3, 0));
  ASSERT_EQ(0, rec(id, kType20, 0x41));  // a change, so the handle prints again
  std::vector<nrv_u8> after = printed_tags(id);
  std::vector<nrv_u8> want;
  // Builds the expected order from the earlier print: the first type-8 record gone, its neighbours
  // closed up, the new record last.
  for (nrv_u8 t : before)
    if (t != 0x31) want.push_back(t);
  want.push_back(0x41);
  while (want.size() > after.size()) want.erase(want.begin());
  EXPECT_EQ(want, after);
  take_seen();
  // Decodes one record of the type and works on a handle that was already printed. With 0x31
  // deleted, the oldest one left is 0x32.
  EXPECT_EQ(0, __nrv_io_trace_get_user_record_in_handle(id, kType3, 0));
  const std::vector<seen> s = take_seen();
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ(0x32, s[0].first);
  EXPECT_EQ(0, __nrv_io_trace_delete_user_record_in_handle(id, kType3, 0));
  EXPECT_EQ(-1, __nrv_io_trace_delete_user_record_in_handle(id, kType3, 0));
  EXPECT_EQ(-1, __nrv_io_trace_get_user_record_in_handle(id, kType3, 0));
}

// ---- The debug commands ----

class IoTraceCmd : public IoTrace {
 protected:
  // Sends one request straight to a handler and returns its single answer. The request is released
  // here, so a handler must not free it. Without an answer an empty message comes back and the
  // case can go on.
  template <typename R>
  nrv_debug_test::sent_msg run(void (*handler)(nrv_message_block_t *, nrv_u8, nrv_u8), const R &r) {
    wire_.clear();
    nrv_message_block_t *req = nrv_debug_test::make_request(19, &r, sizeof(r));
    handler(req, 200, 7);
    __nrv_message_free_func(req, __func__, __LINE__);
    const auto sent = wire_.sent();
    EXPECT_EQ(1u, sent.size());
    return sent.empty() ? nrv_debug_test::sent_msg{} : sent[0];
  }
  template <typename R>
  static R record_of(const nrv_debug_test::sent_msg &m) {
    R r{};
    EXPECT_EQ(sizeof(R), m.body.size());
    // Copies the smaller of the two sizes, so a short answer fails the expectation above without
    // being read past its end.
    memcpy(&r, m.body.data(), std::min(sizeof(R), m.body.size()));
    return r;
  }
  nrv_debug_test::Wire wire_;
};

TEST_F(IoTraceCmd, APrintRequestIsQueuedAsType14AndPrintsTheHandleInEveryPool) {
  build(2, 4);
  ASSERT_EQ(0, nrv_om_msg_queue_init());
  for (int p = 0; p < 4; ++p) {
    const nrv_u16 id = take(p);
    // Each pool numbers its own handles, so the first one taken is 1 in all four.
    ASSERT_EQ(1, id);
    ASSERT_EQ(0, rec(id, kType3, static_cast<nrv_u8>(0x50 + p), p));
  }
  EXPECT_EQ(-1, __nrv_io_trace_print(0xFFFF, __FILE__, __LINE__));
  // Ids run below the total of 40,960 over the pools, so the total itself is the first one
  // refused.
  EXPECT_EQ(-1, __nrv_io_trace_print(40960, __FILE__, __LINE__));
  ASSERT_EQ(0, __nrv_io_trace_print(1, __FILE__, __LINE__));
  list_head_t q;
  list_init_head(&q);
  // Moves the queued messages to the local list, standing in for the OM task. From here the test
  // has to unlink and release the message itself.
  nrv_om_msg_queue_take(&q);
  ASSERT_FALSE(list_is_empty(&q));
  nrv_message_block_t *m = list_entry(q.next, nrv_message_block_t, msg_node);
  const nrv_message_head_t head = m->head;  // packed: read by copy
  EXPECT_EQ(NRV_CMD_IO_TRACE_PRINT, static_cast<nrv_u32>(head.cmd_type));
  EXPECT_EQ(1, static_cast<int>(head.handle_id));
  EXPECT_EQ(16u, static_cast<nrv_u32>(head.seg_desc[0].length));
  take_seen();
  nrv_io_trace_print_msg_proc(m);
  const std::vector<seen> s = take_seen();
  ASSERT_EQ(4u, s.size());
  // Pools are tried in order, so the tags 0x50 to 0x53 also tell which pool each line came from.
  for (int p = 0; p < 4; ++p) EXPECT_EQ(0x50 + p, s[p].first);
  list_del_node(&m->msg_node);
  __nrv_message_free_func(m, __func__, __LINE__);
}

TEST_F(IoTraceCmd, SwitchSetAndGet) {
  struct {
    nrv_u32 sub;
    nrv_s32 swit;
    int switch_after;
    nrv_s32 answered;
  } cases[] = {{6, 0, 0, 0}, {7, 55, 0, 0}, {6, 1, 1, 1}, {7, 0, 1, 1}, {6, 2, 1, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sub << "/" << c.swit);
    const auto m = run(om_io_trace_switch, nrv_om_io_trace_switch_t{c.sub, c.swit});
    EXPECT_EQ(c.switch_after, nrv_io_trace_get_switch());
    EXPECT_EQ(16u, m.head.cmd_type);
    EXPECT_EQ(c.answered, (record_of<nrv_om_io_trace_switch_t>(m).swit));
  }
}

TEST_F(IoTraceCmd, PrintAnswersTheIdOrMinusOne) {
  const nrv_u16 id = take();
  ASSERT_EQ(0, rec(id, kType3, 1));
  EXPECT_EQ(id, (record_of<nrv_om_io_trace_print_t>(run(om_io_trace_handle_print, nrv_om_io_trace_print_t{8, id})).handle_id));
  EXPECT_EQ(-1, (record_of<nrv_om_io_trace_print_t>(run(om_io_trace_handle_print, nrv_om_io_trace_print_t{8, id})).handle_id))
      << "unchanged since its print";
  // 9000 lies beyond the 8,192 handles of the OSD pool.
  EXPECT_EQ(-1, (record_of<nrv_om_io_trace_print_t>(run(om_io_trace_handle_print, nrv_om_io_trace_print_t{8, 9000})).handle_id));
}

TEST_F(IoTraceCmd, QueryIdsAnswersCountsAndAnIdSegment) {
  const nrv_u16 a = take();
  g_wall_us += 500;
  (void)take();
  // The first handle is 500 us old and the second 0, so the range 400 to 600 matches one.
  const auto m = run(om_io_trace_handle_query_id, nrv_om_io_trace_get_ids_t{9, 0, 0, 400, 600});
  const auto r = record_of<nrv_om_io_trace_get_ids_t>(m);
  EXPECT_EQ(8189, r.idle_handle_num);
  ASSERT_EQ(1, r.using_handle_num);
  // The id segment has room for the whole pool, 8,192 ids of 2 bytes, however few were found; the
  // count tells how many are valid.
  ASSERT_EQ(2u * 8192u, m.body1.size());
  nrv_u16 first = 0;
  memcpy(&first, m.body1.data(), 2);
  EXPECT_EQ(a, first);
}

TEST_F(IoTraceCmd, StaticStartsAWindowAndAnswersTheRunningCount) {
  EXPECT_EQ(1000000, (record_of<nrv_om_io_static_req_t>(run(om_io_trace_static, nrv_om_io_static_req_t{10, -1})).static_count));
  EXPECT_EQ(1000000, (record_of<nrv_om_io_static_req_t>(run(om_io_trace_static, nrv_om_io_static_req_t{10, 5})).static_count))
      << "a running window is kept";
}

TEST_F(IoTraceCmd, ShortOrSegmentlessRequestsAreNotAnswered) {
  using H = void (*)(nrv_message_block_t *, nrv_u8, nrv_u8);
  for (H h : {H(om_io_trace_switch), H(om_io_trace_handle_print), H(om_io_trace_handle_query_id), H(om_io_trace_static)}) {
    wire_.clear();
    // Four bytes hold the sub-command alone, less than the handlers' request records need.
    const nrv_u32 sub = 6;
    nrv_message_block_t *req = nrv_debug_test::make_request(19, &sub, sizeof(sub));
    h(req, 200, 7);
    __nrv_message_free_func(req, __func__, __LINE__);
    req = nrv_debug_test::make_request(19, nullptr, 0);
    h(req, 200, 7);
    __nrv_message_free_func(req, __func__, __LINE__);
    // The wire is cleared once per handler, so this covers both the short request and the one
    // without a segment.
    EXPECT_TRUE(wire_.sent().empty());
  }
}

// IO threads take, record and release while the OM task's time-out withdraws what has aged: nothing is
// lost from the lists and no handle is in both.
TEST_F(IoTrace, StressRecordingAndReleasingWhileTheTimeoutRuns) {
  // Four pools of 10,240 handles, one per thread. A thread takes 3,000 in total, so its pool can't
  // run out.
  build(2, 4);
  std::atomic<bool> stop{false};
  std::vector<std::thread> io;
  for (int t = 0; t < 4; ++t) {
    io.emplace_back([&, t] {
      for (int i = 0; i < 3000; ++i) {
        nrv_u16 id = 0xFFFF;
        if (__nrv_io_trace_root_handle_alloc(0, &id, __FILE__, __LINE__, t) != 0) continue;
        (void)rec(id, kType20, static_cast<nrv_u8>(i), t);
        (void)rec(id, kType3, static_cast<nrv_u8>(i), t);
        // Every third handle is left for the time-out, 1,000 per thread. Results are ignored
        // because the time-out may have withdrawn the handle already.
        if (i % 3 != 0) (void)__nrv_io_trace_handle_free(id, __FILE__, __LINE__, t);
      }
    });
  }
  std::thread om([&] {
    while (!stop.load()) {
      // 20 s per pass make a handle old after three passes, so withdrawals overlap with recording.
      g_wall_us += 20000000;
      nrv_io_trace_timeout_proc(nullptr);
    }
  });
  for (auto &t : io) t.join();
  stop = true;
  om.join();
  // Past 60 s for the handles still in use, so one last pass must empty the in-use lists.
  g_wall_us += 61000000;
  nrv_io_trace_timeout_proc(nullptr);
  nrv_u16 idle = 0, used = 0;
  std::vector<nrv_u16> ids(40960);
  ASSERT_EQ(0, get_using_handle_id_by_difftime(&idle, &used, 0, ~0u, ids.data()));
  EXPECT_EQ(0, used);
  // Handle 0 of each pool is not handed out, which leaves 4 x 10,239 = 40,956. A lost handle would
  // lower the count and one listed twice would raise it.
  EXPECT_EQ(4u * (10240u - 1u), idle);
}

}  // namespace io_trace_test
