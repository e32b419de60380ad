// Memory units: headers and alignment of each kind, references and release, the failure handling on the
// fake clock (report throttle, slow-failure abort, IO leak check) and the exhaustion watch.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "mem/nrv_mem_adapter.h"
#include "mem/nrv_mem_test_pools.h"
#include "mem/nrv_mem_traverse.h"
#include "tvumm.h"
#include "om/nrv_frm_test_log.h"
#include "tvax_await.h"
#include "tvax_timer.h"

using namespace nrv_frm;

namespace {

constexpr uint64_t kUnitMiB = 1ull << 20;
constexpr uint64_t kMinuteNs = 60ull * 1000000000ull;

// In a death test's child: the lines go to standard error, where the death test looks for them.
void echo_log() {
  tvlog_set_capture([](void *, uint32_t, int, const char *, int, const char *, const char *text) {
    fprintf(stderr, "%s\n", text);
  }, nullptr);
}

nrv_mem_unit_header_t *hdr(void *unit) { return static_cast<nrv_mem_unit_header_t *>(unit) - 1; }

struct Units : ::testing::Test {
  void SetUp() override { nrv_mem_test::lay_pools(64 * kUnitMiB, 64 * kUnitMiB); }
  nrv_mem_test::MemLog log;
};

TEST_F(Units, HeadersAndAlignmentOfEachKind) {
  struct Case {
    nrv_u8 pool;
    nrv_u32 size;
    nrv_u64 slab_id_kind;  // 0: a slab of the pool's allocator; else this id
    nrv_u16 pad_len;
    nrv_u64 align;     // of the unit address
    nrv_u64 obj_size;  // of the slab object, 0 for anonymous units
  };
  const Case cases[] = {
      {1, 1, 0, 16, 8, 17},
      {1, 4096, 0, 16, 8, 4112},
      {1, 8388608, 0, 16, 8, 8388608 + 16},
      {1, 8388609, NRV_MEM_ANON_SLAB_ID, 16, 16, 0},
      {2, 1, 0, 4096, 4096, 8192},
      {2, 8388608, 0, 4096, 4096, 8388608 + 4096},
      {2, 8388609, NRV_MEM_ANON_SLAB_ID, 16, 16, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "pool " << int(c.pool) << " size " << c.size);
    void *u = nrv_apt_pool_alloc_by_userId(7, 45, c.pool, c.size, "test", 1);
    ASSERT_NE(nullptr, u);
    nrv_mem_unit_header_t *h = hdr(u);
    EXPECT_EQ(1, h->ref);
    EXPECT_EQ(7, h->mid);
    EXPECT_EQ(0, h->osd_idx);
    EXPECT_EQ(0, h->flag);
    EXPECT_EQ(c.pad_len, h->pad_len);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(u) % c.align);
    memset(u, 0xA5, c.size);  // the whole data area is the caller's
    if (c.slab_id_kind != 0) {
      EXPECT_EQ(c.slab_id_kind, h->slab_id);
    } else {
      nrv_pool_allocator_t &a = c.pool == 1 ? g_nor_allocator : g_io_allocator;
      tvmm_slab_info_t info;
      ASSERT_EQ(0, tvmm_slab_get_info(h->slab_id, &info));
      EXPECT_GE(info.object_size, c.obj_size);
      bool in_table = false;
      for (const nrv_slab_entry_t &row : a.slab_table) in_table |= row.slab_id == h->slab_id;
      EXPECT_TRUE(in_table);
      // Accounted to userMid, owned (header) by mid.
      EXPECT_EQ(45, tvmm_object_get_owner(h->slab_id, static_cast<char *>(u) - h->pad_len));
    }
    nrv_u64 slab = h->slab_id;
    EXPECT_EQ(0, nrv_apt_free(u, "test", 1));
    if (c.slab_id_kind == 0) {
      EXPECT_EQ(-1, tvmm_object_get_owner(slab, static_cast<char *>(u) - c.pad_len));
    }
  }
}

TEST_F(Units, AnonymousUnitAsksSizePlusThirtyTwo) {
  uint64_t before = tvmm_module_dynamic_used(9);
  void *u = nrv_apt_pool_alloc(9, 1, 8388609, "test", 1);
  ASSERT_NE(nullptr, u);
  EXPECT_EQ(before + 8388609 + 32, tvmm_module_dynamic_used(9));
  nrv_apt_free(u, "test", 1);
  void *io = nrv_apt_pool_alloc(9, 2, 8388609, "test", 1);
  EXPECT_EQ(before + 8392704 + 4096 + 16, tvmm_module_dynamic_used(9));
  nrv_apt_free(io, "test", 1);
  EXPECT_EQ(before, tvmm_module_dynamic_used(9));
}

TEST_F(Units, RefusedRequests) {
  struct Case {
    nrv_u8 pool;
    nrv_u32 size;
    const char *func;
    const char *line;
  };
  const Case cases[] = {
      {0, 8, "test", "Invalid pool type"},  {3, 8, "test", "Invalid pool type"},
      {1, 0, "test", "Nrv param is invalid"}, {1, 8, nullptr, "Nrv param is invalid"},
      {2, 0xFFFFF001u, "test", "Nrv param is invalid"},  // rounds to 0
      {1, 0xFFFFFFF0u, "test", "Nrv alloc from anonymous failed"},  // would wrap past 4 GiB
  };
  for (const Case &c : cases) {
    log.fresh();
    log.clear();
    EXPECT_EQ(nullptr, nrv_apt_pool_alloc(3, c.pool, c.size, c.func, 1)) << c.size;
    EXPECT_EQ(1u, log.count(c.line)) << c.line;
  }
}

TEST_F(Units, LastHolderReleases) {
  void *u = nrv_apt_malloc(4, 100, "test");
  ASSERT_NE(nullptr, u);
  nrv_u64 slab = hdr(u)->slab_id;
  EXPECT_EQ(2, nrv_apt_inc_ref(u, "test"));
  EXPECT_EQ(3, nrv_apt_simple_inc_ref(u, "test"));
  EXPECT_EQ(3, __nrv_mem_get_ref(u));
  EXPECT_EQ(0, nrv_apt_free(u, "test", 1));
  EXPECT_EQ(0, nrv_apt_free(u, "test", 1));
  EXPECT_EQ(1, __nrv_mem_get_ref(u));
  EXPECT_EQ(slab, hdr(u)->slab_id);  // still held
  EXPECT_EQ(0, nrv_apt_free(u, "test", 1));
  EXPECT_EQ(-1, tvmm_object_get_owner(slab, hdr(u)));  // back in its slab
}

TEST_F(Units, IdleAndDoubleReleaseAreLoggedWithTheHeader) {
  void *u = nrv_apt_malloc(4, 100, "test");
  void *keep = nrv_apt_malloc(4, 100, "test");  // the slab keeps a live neighbour
  nrv_u64 slab = hdr(u)->slab_id;
  hdr(u)->ref = 0;
  log.clear();
  EXPECT_EQ(1, nrv_apt_inc_ref(u, "test"));
  EXPECT_EQ(1u, log.count("The memory is idle, ref_cnt(1) is error."));
  EXPECT_EQ(1u, log.count("slab_id(0x"));
  hdr(u)->ref = 0;
  log.fresh();
  log.clear();
  EXPECT_EQ(0, nrv_apt_free(u, "test", 1));  // still carried out
  EXPECT_EQ(1u, log.count("double release the memroy"));
  EXPECT_EQ(-1, tvmm_object_get_owner(slab, hdr(u)));
  log.fresh();
  log.clear();
  EXPECT_EQ(-1, nrv_apt_free(nullptr, "test", 1));
  EXPECT_EQ(1u, log.count("Nrv free address is NULL"));
  log.clear();
  EXPECT_EQ(0, __nrv_mem_safe_free(nullptr, "test", 1));
  EXPECT_EQ(0u, log.texts().size());
  EXPECT_EQ(NRV_MEM_MID_INVALID, nrv_apt_mem_get_mid(nullptr));
  EXPECT_EQ(-1, nrv_apt_inc_ref(nullptr, "test"));
  EXPECT_EQ(-1, __nrv_mem_get_ref(nullptr));
  nrv_apt_free(keep, "test", 1);
}

TEST_F(Units, OwnerFlagAndMid) {
  void *u = nrv_apt_malloc(4, 100, "test");
  EXPECT_EQ(4, nrv_apt_mem_get_mid(u));
  EXPECT_EQ(0, nrv_mem_update_owner(u, 91, "test"));
  EXPECT_EQ(91, tvmm_object_get_owner(hdr(u)->slab_id, hdr(u)));
  EXPECT_EQ(4, nrv_apt_mem_get_mid(u));  // the header keeps its owner
  EXPECT_EQ(0x5a, nrv_mem_flag_set(u, 0x5a));
  EXPECT_EQ(0x5a, nrv_mem_flag_get(u));
  void *anon = nrv_alloc_from_anonymous(4, 10, "test");
  EXPECT_EQ(0, nrv_mem_update_owner(anon, 91, "test"));
  EXPECT_EQ(-1, nrv_mem_update_owner(nullptr, 91, "test"));
  nrv_apt_free(u, "test", 1);
  nrv_apt_free(anon, "test", 1);
}

TEST_F(Units, ZeroedAllocationAndSmallUnits) {
  void *u = nrv_apt_malloc(4, 64, "test");
  memset(u, 0xFF, 64);
  nrv_apt_free(u, "test", 1);
  void *z = __nrv_mem_alloc(4, 64, 0, "test", 1);  // likely the same block
  for (int i = 0; i < 64; ++i) ASSERT_EQ(0, static_cast<char *>(z)[i]);
  nrv_apt_free(z, "test", 1);
  nrv_int h = 0;
  EXPECT_EQ(0, nrv_apt_mem_register_bs_list_info(10, 256, &h));
  EXPECT_EQ(256, h);
}

// ---- failure handling on the fake clock ----

struct Exhausted : Units {
  // A normal pool of one 1 MiB range: a second 600 KiB unit finds none.
  void SetUp() override {
    nrv_mem_test::lay_pools(1 * kUnitMiB, 1 * kUnitMiB);
    first = nrv_apt_malloc(4, 600 * 1024, "test");
    ASSERT_NE(nullptr, first);
  }
  void TearDown() override { nrv_apt_free(first, "test", 1); }
  size_t reports() { return log.count("NRV show exhaust allocator(type:1"); }
  void *first = nullptr;
};

TEST_F(Exhausted, ReportedOncePerThirtyMinutes) {
  struct Step {
    uint64_t advance_min;
    size_t reports_after;
  };
  const Step steps[] = {{0, 1}, {10, 1}, {19, 1}, {2, 2}, {29, 2}, {1, 3}};  // reports at 0, 31 and 61
  for (const Step &s : steps) {
    log.clock().advance_ns(s.advance_min * kMinuteNs);
    log.fresh();
    EXPECT_EQ(nullptr, nrv_apt_malloc(4, 600 * 1024, "test"));
    // A success of the class in between keeps the slow-failure check from its five minutes.
    nrv_apt_free(first, "test", 1);
    first = nrv_apt_malloc(4, 600 * 1024, "test");
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(s.reports_after, reports()) << "after " << s.advance_min << " more minutes";
  }
  EXPECT_GE(log.count("Nrv normal pool not enough mem"), 1u);
}

TEST_F(Exhausted, ClassFailingFiveMinutesWithoutSuccessAborts) {
  EXPECT_DEATH(
      {
        echo_log();
        for (int i = 0; i < 3; ++i) {
          nrv_apt_malloc(4, 600 * 1024, "test");
          log.clock().advance_ns(150001ull * 1000000ull);
        }
      },
      "malloc failed in \\(300000\\)ms");
}

TEST_F(Exhausted, SuccessInBetweenRestartsTheFiveMinutes) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(nullptr, nrv_apt_malloc(4, 600 * 1024, "test"));
    log.clock().advance_ns(200000ull * 1000000ull);
    if (i == 1) {
      nrv_apt_free(first, "test", 1);
      first = nrv_apt_malloc(4, 600 * 1024, "test");  // the class succeeds once
      ASSERT_NE(nullptr, first);
    }
  }
  nrv_u64 idx = 0, size = 0;
  nrv_get_slab_idx_and_size(600 * 1024, &size, &idx);
  EXPECT_NE(0u, g_nor_allocator.slab_table[idx].last_fail_time);
}

TEST_F(Units, IoLeakPastTheThresholdAborts) {
  nrv_mem_test::lay_pools(64 * kUnitMiB, 1 * kUnitMiB);
  tvmm_set_leak_age_ms(1000);
  void *held = nrv_apt_pool_alloc(4, 2, 600 * 1024, "test", 1);
  ASSERT_NE(nullptr, held);
  log.clock().advance_ns(2000ull * 1000000ull);
  g_config_info.io_pool.max_limit = 1;
  g_config_info.io_pool.leak_mem_threshold = 512 * 1024;
  EXPECT_DEATH((echo_log(), nrv_apt_pool_alloc(4, 2, 600 * 1024, "test", 1)), "Nrv pool memory leaked, leak_size\\(659456\\)");
  // Below the threshold, or without max_limit, the check passes; it runs at most once per 5 minutes.
  g_config_info.io_pool.leak_mem_threshold = 4 * kUnitMiB;
  log.clear();
  EXPECT_EQ(nullptr, nrv_apt_pool_alloc(4, 2, 600 * 1024, "test", 1));
  EXPECT_EQ(1u, log.count("leak check start"));
  g_config_info.io_pool.leak_mem_threshold = 1;
  log.fresh();
  EXPECT_EQ(nullptr, nrv_apt_pool_alloc(4, 2, 600 * 1024, "test", 1));
  EXPECT_EQ(1u, log.count("leak check start"));
  g_config_info.io_pool.max_limit = 0;
  log.clock().advance_ns(5 * kMinuteNs);
  nrv_apt_free(held, "test", 1);
  held = nrv_apt_pool_alloc(4, 2, 600 * 1024, "test", 1);  // a success: the class's five minutes restart
  ASSERT_NE(nullptr, held);
  EXPECT_EQ(nullptr, nrv_apt_pool_alloc(4, 2, 600 * 1024, "test", 1));
  EXPECT_EQ(1u, log.count("leak check start"));
  nrv_apt_free(held, "test", 1);
  tvmm_set_leak_age_ms(600000);
}

// ---- exhaustion watch ----

TEST_F(Units, WatchReportsAPoolAboveSevenEighths) {
  // 8 MiB maximum: the line is 7 MiB. The slab takes 1 and then 2 blocks of 1 MiB + 16 bytes.
  nrv_mem_test::lay_pools(8 * kUnitMiB, 8 * kUnitMiB);
  std::vector<void *> units;
  for (int i = 0; i < 3; ++i) units.push_back(nrv_apt_malloc(4, 1 * kUnitMiB, "test"));
  log.clear();
  nrv_mem_exhaust_check(0);
  EXPECT_EQ(0u, log.count("NRV show exhaust allocator(type:1"));
  uint64_t used = tvmm_pool_get_used_size(g_config_info.normal_pool.id);
  uint64_t &max = g_config_info.normal_pool.max_size;
  for (max = used; max - max / 8 < used; ++max) {
  }
  ASSERT_EQ(used, max - max / 8);  // exactly on the line: not over it
  nrv_mem_exhaust_check(0);
  EXPECT_EQ(0u, log.count("NRV show exhaust allocator(type:1"));
  ++max;
  while (max - max / 8 >= used) --max;  // one byte over the line
  nrv_mem_exhaust_check(0);
  EXPECT_EQ(1u, log.count("NRV show exhaust allocator(type:1"));
  log.fresh();
  nrv_mem_exhaust_check(0);  // one second later: throttled
  EXPECT_EQ(1u, log.count("NRV show exhaust allocator(type:1"));
  max = 0;  // any use is over a maximum of 0
  g_config_info.io_pool.max_size = 0;
  units.push_back(nrv_apt_pool_alloc(4, 2, 4096, "test", 1));
  log.fresh();
  nrv_mem_exhaust_check(0);
  EXPECT_EQ(1u, log.count("NRV show exhaust allocator(type:2"));
  for (void *u : units) nrv_apt_free(u, "test", 1);
}

TEST_F(Units, WatchRunsEachSecondOnThePlatformTimer) {
  // The timer thread sleeps on the fake clock: it goes before the clock does.
  struct StopTimer {
    nrv_mem_test::MemLog &log;
    ~StopTimer() {
      tvax_timer_del(&g_nrv_mem_checker);
      log.clock().run_free();  // wakes the thread from its sleep on the clock
      tvax_timer_thread_stop();
      g_nrv_mem_checker = {};  // later direct checks re-arm nothing
    }
  } stop{log};
  g_config_info.normal_pool.max_size = 0;  // any use is over the line
  void *unit = nrv_apt_malloc(4, 4096, "test");
  ASSERT_NE(nullptr, unit);
  g_np_exhaust_flag = 0;
  g_np_exhaust_show_time = 0;
  log.clear();
  ASSERT_EQ(0, nrv_pool_exhaust_check_timer_create());
  ASSERT_EQ(0, nrv_pool_exhaust_check_timer_create());  // once per process
  EXPECT_EQ(1u, log.count("Nrv pool exhaust check timer create success, interval(1000)."));
  const char *report = "NRV show exhaust allocator(type:1";
  auto armed = [] { return __atomic_load_n(&g_nrv_mem_checker.armed, __ATOMIC_ACQUIRE) == 1; };
  EXPECT_EQ(0u, log.count(report));
  log.clock().advance_ns(1000ull * 1000000ull);
  EXPECT_TRUE(tvax_test::await([&] { return log.count(report) == 1; }));
  // Armed again by its own run; 30 minutes on, the throttle lets the next report through.
  ASSERT_TRUE(tvax_test::await(armed));
  log.clock().advance_ns(1801ull * 1000000000ull);
  EXPECT_TRUE(tvax_test::await([&] { return log.count(report) == 2; }));
  nrv_apt_free(unit, "test", 1);
}

TEST_F(Units, PageReportsFromFivePointsAboveThePeak) {
  ASSERT_EQ(0, tvumm_cmm_page_create());
  uint64_t total = 0, used = 0, free_pages = 0;
  tvumm_page_useinfo_get(&total, &used, &free_pages);
  ASSERT_GT(total, 0u);
  ASSERT_EQ(0u, used);
  std::vector<void *> pages;
  auto hold = [&](uint64_t percent) {  // pages in use: the least count that reaches percent
    uint64_t want = (percent * total + 99) / 100;
    while (pages.size() < want) pages.push_back(tvumm_page_alloc());
    while (pages.size() > want) {
      tvumm_page_free(pages.back());
      pages.pop_back();
    }
  };
  struct Step {
    uint64_t percent;
    const char *line;  // null: nothing logged
  };
  const Step steps[] = {{99, nullptr},  {100, nullptr}, {104, nullptr}, {105, "percent(100-->105)"},
                        {109, nullptr}, {110, "percent(105-->110)"}, {50, nullptr}, {114, nullptr},
                        {115, "percent(110-->115)"}};
  for (const Step &st : steps) {
    hold(st.percent);
    log.fresh();
    log.clear();
    nrv_mem_exhaust_check(0);  // the pools are far from their lines: the page check runs
    EXPECT_EQ(st.line == nullptr ? 0u : 1u, log.count("Nrv page exhaust check")) << st.percent;
    if (st.line != nullptr) {
      EXPECT_EQ(1u, log.count(st.line)) << st.percent;
    }
  }
  hold(0);
}

// Walks for the network library hand out the live units of its modules at their data addresses.
std::vector<void *> g_seen;
void seen(void *, void *unit) { g_seen.push_back(unit); }

TEST_F(Units, NetworkWalksGiveLiveUnitsAtTheirDataAddress) {
  struct Case {
    nrv_u8 pool;
    nrv_pool_allocator_t *allocator;
    nrv_int (*walker)(void *, void *);
  };
  const Case cases[] = {{1, &g_nor_allocator, nrv_normal_allocator_object_traverse},
                        {2, &g_io_allocator, nrv_io_allocator_object_traverse}};
  for (const Case &c : cases) {
    void *a = nrv_apt_pool_alloc(91, c.pool, 100, "test", 1);
    void *b = nrv_apt_pool_alloc(105, c.pool, 100, "test", 1);
    void *gone = nrv_apt_pool_alloc(102, c.pool, 100, "test", 1);
    nrv_apt_free(gone, "test", 1);
    g_seen.clear();
    nrv_obj_handler_t walk{};
    walk.object_handler = seen;
    ASSERT_EQ(0, nrv_pool_allocator_object_traverse(c.allocator, c.walker, &walk));
    EXPECT_EQ((std::vector<void *>{a, b}), g_seen) << int(c.pool);
    void *other = nrv_apt_pool_alloc(7, c.pool, 100, "test", 1);
    log.fresh();
    log.clear();
    EXPECT_EQ(-1, nrv_pool_allocator_object_traverse(c.allocator, c.walker, &walk));
    EXPECT_EQ(1u, log.count("allocator object traverse failed, mid[7]"));
    for (void *u : {a, b, other}) nrv_apt_free(u, "test", 1);
  }
}

}  // namespace
