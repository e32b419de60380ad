// The timer module: tick counting on a settable wall clock, the wheel and its delta lists, the create
// and delete codes, permanent timers, expiries run on the owner's thread, no expiry after a deletion
// returns, phase 0 and the node-type override, and the tick thread on the fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/nrv_frm_hooks.h"
#include "core/nrv_node.h"
#include "core/nrv_task.h"
#include "core/nrv_timer.h"
#include "nrv_message_local.h"
#include "om/nrv_frm_test_log.h"
#include "om/nrv_om_timeout.h"
#include "tvax_time.h"
#include "tvax_await.h"

using namespace nrv_frm;

namespace timer_test {

using tvax_test::await;

// Module memory from the C heap; heap blocks are kept to be freed when the case ends.
std::mutex g_heap_mu;
std::set<void *> g_heap_blocks;
void *mem_alloc(nrv_u8, nrv_u32 size) { return calloc(1, size); }
void *mem_heap(nrv_u8, nrv_u32 size) {
  void *p = calloc(1, size);
  std::lock_guard<std::mutex> g(g_heap_mu);
  g_heap_blocks.insert(p);
  return p;
}
void mem_free(void *p) { free(p); }
const nrv_module_mem_hook_t kMem = {mem_alloc, mem_heap, mem_free};

// The wall clock the tick source reads.
std::mutex g_wall_mu;
struct timeval g_wall = {1000, 0};
int wall_clock(struct timeval *tv) {
  std::lock_guard<std::mutex> g(g_wall_mu);
  *tv = g_wall;
  return 0;
}
void set_wall_us(nrv_s64 us) {
  std::lock_guard<std::mutex> g(g_wall_mu);
  g_wall.tv_sec = us / 1000000;
  g_wall.tv_usec = us % 1000000;
}

// The owner: its entry queues each expiry; its own thread runs them (as the OM loop does).
constexpr nrv_u8 kOwner = 19;
struct Owner {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<nrv_message_block_t *> queue;
  bool stop = false;
  int handling = 0;  // popped and not yet done
  std::thread thread;
  std::atomic<std::thread::id> ran_on{};
  std::map<nrv_u32, int> fired;  // by timer id, in the owner's thread
  std::atomic<int> total{0};

  void start() {
    thread = std::thread([this] {
      for (;;) {
        std::unique_lock<std::mutex> g(mu);
        cv.wait(g, [this] { return stop || !queue.empty(); });
        if (queue.empty()) return;
        nrv_message_block_t *m = queue.front();
        queue.pop_front();
        ++handling;
        g.unlock();
        if (m->head.cmd_type == NRV_CMD_TIMEOUT) {
          const auto *p = reinterpret_cast<const nrv_timeout_msg_t *>(m->seg_buf[0]);
          {
            std::lock_guard<std::mutex> f(mu);
            ++fired[p->timer_id];
          }
          om_timeout_msg_proc(m);
          ++total;
        }
        nrv_message_free(m);
        std::lock_guard<std::mutex> done(mu);
        --handling;
      }
    });
  }
  void halt() {
    {
      std::lock_guard<std::mutex> g(mu);
      stop = true;
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
  }
  int fired_of(nrv_u32 id) {
    std::lock_guard<std::mutex> g(mu);
    return fired.count(id) ? fired[id] : 0;
  }
};
Owner *g_owner = nullptr;

int owner_entry(nrv_message_block_t *m) {
  {
    std::lock_guard<std::mutex> g(g_owner->mu);
    g_owner->queue.push_back(m);
  }
  g_owner->cv.notify_one();
  return 0;
}

void record_thread(void *data) { static_cast<Owner *>(data)->ran_on = std::this_thread::get_id(); }

class Timer : public ::testing::Test {
 protected:
  void SetUp() override {
    nrv_frm_set_module_mem_hook(&kMem);
    nrv_timer_set_wall_clock(wall_clock);
    set_wall_us(1000000000);
    g_total_tickss_single = 0;
    g_tick_numbers_single = 0;
    g_last_timer_ids_single = 0;
    owner_.start();
    g_owner = &owner_;
    nrv_message_set_module_entry(kOwner, owner_entry);
    log_.fresh();
  }
  void TearDown() override {
    await([] { return nrv_message_local_in_flight() == 0; });
    owner_.halt();
    nrv_message_set_module_entry(kOwner, nullptr);
    g_owner = nullptr;
    release_store();
    nrv_timer_set_wall_clock(nullptr);
    nrv_frm_set_module_mem_hook(nullptr);
  }
  // A store of max records at precision ms per tick, ticks driven from outside.
  void store(nrv_u32 max, nrv_u32 precision = 100) {
    release_store();
    g_timer_m_confs_single = {0, max, precision};
    ASSERT_EQ(nrv_timer_initialize(), 0);
  }
  void release_store() {
    if (g_timer_maps_single != nullptr) {
      for (int b = 0; b < g_timer_maps_single->capacity; ++b) {
        for (nrv_map_timer_entry_t *e = g_timer_maps_single->table[b]; e != nullptr;) {
          nrv_map_timer_entry_t *n = e->next;
          free(e);
          e = n;
        }
      }
    }
    std::lock_guard<std::mutex> g(g_heap_mu);
    for (void *p : g_heap_blocks) free(p);
    g_heap_blocks.clear();
    g_timer_maps_single = nullptr;
  }
  nrv_u32 create(nrv_u64 ms, nrv_u8 mode = 1) {
    nrv_u32 id = 0xDEAD;
    EXPECT_EQ(nrv_timer_create(kOwner, {nullptr, nullptr}, ms, mode, &id), 0);
    return id;
  }
  nrv_timer_drv_t &drv_of(nrv_u32 id) {
    nrv_u32 index = 0;
    EXPECT_EQ(nrv_timer_map_get(g_timer_maps_single, id, &index), 0);
    return g_timer_matrixs_single[index].tmdrv;
  }
  // Advances the wheel one tick at a time; the tick (1-based) at which id first fired, or 0.
  nrv_u64 ticks_until_fired(nrv_u32 id, nrv_u64 limit) {
    const int before = owner_.fired_of(id);
    for (nrv_u64 t = 1; t <= limit; ++t) {
      tick_trig(1);
      if (!quiet()) return 0;
      if (owner_.fired_of(id) > before) return t;
    }
    return 0;
  }
  bool quiet() {
    return await([&] {
      std::lock_guard<std::mutex> g(owner_.mu);
      return nrv_message_local_in_flight() == 0 && owner_.queue.empty() && owner_.handling == 0;
    });
  }

  nrv_frm_test::FrmLog log_;
  Owner owner_;
};

TEST_F(Timer, CountsTicksOnTheWallClockWithTheTenMillisecondWindow) {
  struct Case {
    nrv_u32 precision;
    nrv_s64 passed_us;
    nrv_u32 ticks;
  } cases[] = {
      {100, 95000, 1},   // due within 10 ms: counted now
      {100, 89000, 0},   // not yet
      {100, 195000, 2},  // one whole and one nearly due
      {100, 100000, 1},  // exactly one
      {100, 250000, 2},
      {10, 20000, 3},  // at 10 ms the window covers the whole tick: one more than elapsed
      {10, 5000, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.precision << " ms per tick, " << c.passed_us << " us");
    g_timer_m_confs_single.msec_per_tick = c.precision;
    g_tick_numbers_single = 0;
    g_last_trig_times_single = {2000, 0};
    set_wall_us(2000 * 1000000ll + c.passed_us);
    timer_isr();
    EXPECT_EQ(g_tick_numbers_single, c.ticks);
    const bool moved = g_last_trig_times_single.tv_sec != 2000 || g_last_trig_times_single.tv_usec != 0;
    EXPECT_EQ(moved, c.ticks != 0);
  }
}

TEST_F(Timer, AClockStepBackCountsNothingAndOnlyALargeStepMovesTheReference) {
  g_timer_m_confs_single.msec_per_tick = 100;
  struct Case {
    nrv_s64 back_us;
    const char *line;
    bool moves;
  } cases[] = {
      {50000, "System clock change tolerate scope[-50000].", false},
      {100000, "System clock change tolerate scope[-100000].", false},
      {5000000, "System clock is changed. passed_time[-5000000]", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    log_.clear();
    g_tick_numbers_single = 0;
    g_last_trig_times_single = {3000, 0};
    set_wall_us(3000 * 1000000ll - c.back_us);
    timer_isr();
    EXPECT_EQ(g_tick_numbers_single, 0u);
    EXPECT_EQ(log_.count(c.line), 1u);
    EXPECT_EQ(g_last_trig_times_single.tv_sec != 3000, c.moves);
  }
}

TEST_F(Timer, ABacklogOverTwoTicksIsDroppedToOne) {
  store(16);
  struct Case {
    nrv_u32 pending;
    nrv_u64 processed;
    size_t lost_lines;
  } cases[] = {{2, 2, 0}, {3, 1, 1}, {40, 1, 1}, {1, 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pending);
    log_.fresh();
    log_.clear();
    const nrv_u64 total = nrv_timer_get_ticks();
    const nrv_u64 wheel = g_last_trig_tickss_single;
    g_tick_numbers_single = c.pending;
    timer_event();
    EXPECT_EQ(nrv_timer_get_ticks() - total, c.processed);
    EXPECT_EQ(g_last_trig_tickss_single - wheel, c.processed);
    EXPECT_EQ(log_.count("Lost "), c.lost_lines);
    if (c.lost_lines != 0) {
      EXPECT_EQ(log_.count("Lost " + std::to_string(c.pending - 1) + " tick."), 1u);
    }
  }
}

TEST_F(Timer, ArmsIntoTheSlotAndListOfItsWholeTicks) {
  store(16);
  tick_trig(5);  // the wheel does not start at 0
  struct Case {
    nrv_u64 ms;
    nrv_u64 ticks;  // until expiry
    nrv_u8 link;
    nrv_u64 turns;
  } cases[] = {
      {0, 1, 0, 0}, {50, 1, 0, 0}, {250, 2, 0, 0}, {102400, 1024, 0, 0}, {102500, 1025, 1, 1024},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ms);
    const nrv_u64 pos = g_last_trig_tickss_single;
    const nrv_u32 id = create(c.ms);
    nrv_timer_drv_t &d = drv_of(id);
    EXPECT_EQ(d.link, c.link);
    EXPECT_EQ(d.ticks & 0x3FFu, (pos + c.ticks) & 0x3FFu);
    EXPECT_EQ(d.ticks & ~0x3FFull, c.turns);
    EXPECT_EQ(ticks_until_fired(id, c.ticks + 2), c.ticks);
    nrv_u32 index;
    EXPECT_NE(nrv_timer_map_get(g_timer_maps_single, id, &index), 0);  // one-shot: its id left the map
  }
}

TEST_F(Timer, TimersBeyondOneTurnShareASlotAsDeltasAndExpireInOrder) {
  store(16);
  const nrv_u32 a = create(3073 * 100);
  const nrv_u32 b = create(2049 * 100);
  const nrv_u32 c = create(3073 * 100);  // equal expiry: after a
  ASSERT_EQ(drv_of(b).ticks & ~0x3FFull, 2048u);
  ASSERT_EQ(drv_of(a).ticks & ~0x3FFull, 1024u);  // counted from b
  ASSERT_EQ(drv_of(c).ticks & ~0x3FFull, 0u);
  tick_trig(2048);
  ASSERT_TRUE(quiet());
  EXPECT_EQ(owner_.total.load(), 0);
  EXPECT_EQ(ticks_until_fired(b, 2), 1u);
  EXPECT_EQ(owner_.fired_of(a), 0);
  tick_trig(1023);
  ASSERT_TRUE(quiet());
  EXPECT_EQ(owner_.fired_of(a), 0);
  EXPECT_EQ(ticks_until_fired(a, 2), 1u);
  EXPECT_EQ(owner_.fired_of(c), 1);
}

TEST_F(Timer, DeletingFromADeltaListKeepsTheLaterExpiries) {
  store(16);
  const nrv_u32 a = create(2049 * 100);
  const nrv_u32 b = create(3073 * 100);
  ASSERT_EQ(nrv_timer_delete(a), 0);
  EXPECT_EQ(drv_of(b).ticks & ~0x3FFull, 3072u);
  tick_trig(3072);
  ASSERT_TRUE(quiet());
  EXPECT_EQ(owner_.total.load(), 0);
  EXPECT_EQ(ticks_until_fired(b, 2), 1u);
}

TEST_F(Timer, CreateAndDeleteCodes) {
  store(3);
  nrv_u32 id = 0;
  log_.clear();
  EXPECT_EQ(nrv_timer_create(kOwner, {nullptr, nullptr}, 100, 0, nullptr), -1);
  EXPECT_EQ(nrv_timer_create(kOwner, {nullptr, nullptr}, 100, 2, &id), -2);
  EXPECT_EQ(log_.count("Invalid timer mode [2]"), 1u);
  EXPECT_EQ(create(100, 0), 0u);  // the first id of a process is 0
  EXPECT_EQ(create(100, 0), 1u);
  EXPECT_EQ(create(100, 0), 2u);
  EXPECT_EQ(nrv_timer_create(kOwner, {nullptr, nullptr}, 100, 0, &id), -3);
  EXPECT_EQ(log_.count("No idle timer to use."), 1u);
  log_.clear();
  EXPECT_EQ(nrv_timer_delete(77), -1);
  EXPECT_EQ(log_.texts().size(), 1u);  // the info line alone
  EXPECT_EQ(log_.count("try to delete timer, timer_id:77"), 1u);
  EXPECT_EQ(nrv_timer_delete(1), 0);
  EXPECT_EQ(nrv_timer_delete(1), -1);
  EXPECT_EQ(create(100, 0), 3u);  // a freed record, a new id
}

TEST_F(Timer, IdsWrapPastTheLastAndSkipThoseInUse) {
  store(8);
  const nrv_u32 first = create(100);
  ASSERT_EQ(first, 0u);
  g_last_timer_ids_single = 0xFFFFFFFEu;
  EXPECT_EQ(create(100), 0xFFFFFFFEu);
  EXPECT_EQ(create(100), 1u);  // 0xFFFFFFFF is never used, 0 is in use
}

TEST_F(Timer, AOneShotTimerIsGoneAfterItsExpiry) {
  store(4);
  const nrv_u32 id = create(100);
  EXPECT_EQ(ticks_until_fired(id, 3), 1u);
  EXPECT_EQ(nrv_timer_delete(id), -1);
  tick_trig(5);
  ASSERT_TRUE(quiet());
  EXPECT_EQ(owner_.fired_of(id), 1);
}

TEST_F(Timer, APermanentTimerRefusesDeletionAndKeepsFiring) {
  store(4);
  nrv_u32 id = 0;
  ASSERT_EQ(nrv_permanent_timer_create(kOwner, {nullptr, nullptr}, 200, 0, &id), 0);
  log_.clear();
  EXPECT_EQ(nrv_timer_delete(id), -1);
  EXPECT_EQ(log_.count("delete permanent timer failed, timer_id:" + std::to_string(id)), 1u);
  for (int t = 0; t < 6; ++t) tick_trig(1);
  ASSERT_TRUE(quiet());
  EXPECT_EQ(owner_.fired_of(id), 3);
}

TEST_F(Timer, APeriodicTimerRearmsFromWhereItsExpiryIsHandled) {
  store(4);
  const nrv_u32 id = create(300, 0);
  tick_trig(3);
  ASSERT_TRUE(quiet());
  EXPECT_EQ(owner_.fired_of(id), 1);
  // A backlog dropped by the tick event delays every later period.
  g_tick_numbers_single = 10;
  timer_event();  // one tick processed
  EXPECT_EQ(ticks_until_fired(id, 4), 2u);
  EXPECT_EQ(ticks_until_fired(id, 4), 3u);
}

TEST_F(Timer, TheExpiryRunsTheCallbackOnTheOwnersThreadWithA24ByteSegment) {
  store(4);
  nrv_node_set_current_nid(0x20005);
  nrv_u32 id = 0;
  ASSERT_EQ(nrv_timer_create(kOwner, {record_thread, &owner_}, 100, 1, &id), 0);
  set_wall_us(1000000000ll + 100000);
  g_last_trig_times_single = {1000, 0};
  ASSERT_EQ(nrv_timer_tick_trig(), 0);
  ASSERT_TRUE(await([&] { return owner_.ran_on.load() != std::thread::id(); }));
  EXPECT_EQ(owner_.ran_on.load(), owner_.thread.get_id());
  EXPECT_EQ(nrv_timer_get_ticks(), 1u);
}

TEST_F(Timer, OwnerRefusesAShortExpirySegment) {
  nrv_message_block_t *m = nrv_message_alloc(NRV_MID_TIMER);
  char buf[24] = {};
  m->head.seg_desc[0].length = 23;
  m->seg_buf[0] = buf;
  log_.clear();
  om_timeout_msg_proc(m);
  EXPECT_EQ(log_.count("Input para msg->head.seg_desc[0].length, 23, 24."), 1u);
  m->seg_buf[0] = nullptr;
  nrv_message_free(m);
}

TEST_F(Timer, NoExpiryIsSentOnceDeleteHasReturned) {
  store(8, 10);
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    while (!stop) tick_trig(1);
  });
  // The wheel position, read in the critical section where the ticking thread moves it.
  auto wheel = [] {
    const nrv_int cs = enter_critical_section();
    const nrv_u64 at = g_last_trig_tickss_single;
    leave_critical_section(cs);
    return at;
  };
  for (int round = 0; round < 20; ++round) {
    const nrv_u32 id = create(10, 0);  // every tick
    ASSERT_TRUE(await([&] { return owner_.fired_of(id) >= 2; }));
    ASSERT_EQ(nrv_timer_delete(id), 0);
    ASSERT_TRUE(quiet());
    const int seen = owner_.fired_of(id);
    const nrv_u64 at = wheel();
    ASSERT_TRUE(await([&] { return wheel() > at + 20; }));
    ASSERT_TRUE(quiet());
    EXPECT_EQ(owner_.fired_of(id), seen) << "round " << round;
  }
  stop = true;
  ticker.join();
}

TEST_F(Timer, PhaseZeroNeedsTenMillisecondsPerTick) {
  struct Case {
    nrv_u32 precision;
    nrv_int result;
  } cases[] = {{9, -1}, {10, 0}, {100, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.precision);
    release_store();
    log_.fresh();
    log_.clear();
    g_timer_m_confs_single = {0, 4, c.precision};
    EXPECT_EQ(timer_m_init(0), c.result);
    EXPECT_EQ(log_.count("Timer precision [9] is too small."), c.result == 0 ? 0u : 1u);
  }
}

TEST_F(Timer, SetUpRefusesTablesBeyond32Bits) {
  release_store();
  g_timer_m_confs_single = {0, 0x40000000u, 100};
  EXPECT_EQ(nrv_timer_initialize(), -1);
  g_timer_m_confs_single = {0, 0, 100};
  log_.clear();
  EXPECT_EQ(nrv_timer_initialize(), -1);
  EXPECT_EQ(log_.count("Fail to alloc memory for timer matrix."), 1u);
}

TEST_F(Timer, TheNodeTypeOverridesTheTickSource) {
  struct Case {
    nrv_u8 node_type;
    nrv_u32 configured_self_gen;
    nrv_u32 self_gen;
    nrv_u32 max_timer;
    nrv_int tick_trig;
  } cases[] = {
      {1, 1, 0, 5000, 0}, {0, 1, 0, 5000, 0}, {12, 1, 0, 5000, 0}, {13, 0, 1, 50, -1}, {4, 1, 1, 77, -1},
      {4, 0, 0, 77, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.node_type));
    nrv_node_set_node_type(c.node_type);
    g_timer_m_confs_single = {c.configured_self_gen, 77, 20};
    EXPECT_EQ(timer_m_conf_post(), 0);
    EXPECT_EQ(g_timer_m_confs_single.self_gen_tick, c.self_gen);
    EXPECT_EQ(g_timer_m_confs_single.max_timer, c.max_timer);
    if (c.tick_trig == 0) {
      g_timer_m_confs_single.max_timer = 4;
      store(4, g_timer_m_confs_single.msec_per_tick);
      g_timer_m_confs_single.self_gen_tick = c.self_gen;
    }
    EXPECT_EQ(nrv_timer_tick_trig(), c.tick_trig);
  }
}

// A tick source outside the module may run before the module's set-up: until the wheel is laid its
// ticks are refused and move nothing.
TEST_F(Timer, AnOutsideTickBeforeTheTablesAreLaidIsRefused) {
  g_timer_m_confs_single.self_gen_tick = 0;
  nrv_g_timer_init();
  EXPECT_EQ(nrv_timer_tick_trig(), -1);
  EXPECT_EQ(g_last_trig_tickss_single, 0u);
  store(4, g_timer_m_confs_single.msec_per_tick);
  EXPECT_EQ(nrv_timer_tick_trig(), 0);
}

TEST_F(Timer, TheTickThreadTicksOncePerPeriodOfTheFakeClock) {
  tvax_test::FakeClock &clock = log_.clock();
  nrv_timer_set_wall_clock([](struct timeval *tv) {
    const uint64_t us = tvax_time_getnanosec() / 1000;
    tv->tv_sec = static_cast<time_t>(us / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(us % 1000000);
    return 0;
  });
  store(4);
  g_timer_m_confs_single.self_gen_tick = 1;
  is_runnings_single = 1;
  const size_t base = clock.sleepers();
  std::atomic<bool> ended{false};
  std::thread tick([&] {
    clock_task_entry(nullptr);
    ended = true;
  });
  for (nrv_u64 n = 1; n <= 5; ++n) {
    ASSERT_TRUE(clock.wait_sleepers(base + 1));
    clock.advance_ns(100 * 1000000ull);
    ASSERT_TRUE(await([&] { return nrv_timer_get_ticks() == n; }));
  }
  EXPECT_EQ(nrv_cancel_timer_thrd(), 1);
  // The count is raised before the tick's work ends: a thread that sees the cancel on its way back
  // ends without sleeping again; one that went to sleep first needs the clock moved to end.
  ASSERT_TRUE(await([&] { return ended.load() || clock.sleepers() >= base + 1; }));
  if (!ended.load()) clock.advance_ns(100 * 1000000ull);
  tick.join();
  is_runnings_single = 1;
}

TEST_F(Timer, TheModuleHandlerReleasesEveryMessage) {
  std::atomic<int> debug{0};
  static std::atomic<int> *seen = &debug;
  nrv_frm_set_om_debug_hook([](nrv_message_block_t *) { ++*seen; });
  for (nrv_u32 type : {NRV_CMD_CORE_DEBUG, 99u}) {
    nrv_message_block_t *m = nrv_message_alloc(kOwner);
    m->head.cmd_type = type;
    log_.clear();
    EXPECT_EQ(timer_m_msg_handler(m), 0);  // released: ASan would see a leak otherwise
    EXPECT_EQ(log_.count("Not support type of cmd[0X63]"), type == 99u ? 1u : 0u);
  }
  EXPECT_EQ(debug.load(), 1);
  EXPECT_EQ(timer_m_msg_handler(nullptr), -1);
  nrv_frm_set_om_debug_hook(nullptr);
}

}  // namespace timer_test
