#include "shm_master.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <vector>

#include "shm_config.h"
#include "shm_data.h"
#include "shm_recovery.h"
#include "shm_test_segment.h"

namespace {

using shm_test::count_lines;
using shm_test::lists_whole;
using shm_test::ShmSegment;

TEST(ShmMaster, ClassTablePreparation) {
  struct Case {
    const char *name;
    std::vector<shm_mem_class_t> in, out;
  };
  const Case cases[] = {
      {"merged after rounding", {{36, 100}, {36, 50}, {192, 10}}, {{40, 150}, {192, 10}}},
      {"sorted", {{192, 1}, {8, 2}, {12, 3}}, {{8, 2}, {16, 3}, {192, 1}}},
      {"rounding meets a neighbour", {{40, 1}, {36, 2}, {33, 4}}, {{40, 7}}},
      {"a pool stays apart", {{1 << 20, -1}, {40, 1}}, {{40, 1}, {1 << 20, -1}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto t = c.in;
    int n = static_cast<int>(t.size());
    shm_master_prepare_classes(t.data(), &n);
    ASSERT_EQ(n, static_cast<int>(c.out.size()));
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(t[i].size, c.out[i].size) << i;
      EXPECT_EQ(t[i].num, c.out[i].num) << i;
    }
  }
}

TEST(ShmMaster, ExpiryArithmetic) {
  struct Case {
    timespec now;
    long usec;
    timespec want;
  };
  const Case cases[] = {
      {{5, 999999000}, 1, {6, 0}},              // exactly 10^9 carries
      {{5, 0}, 2500000, {7, 500000000}},        // whole seconds to the seconds
      {{5, 999999999}, 999999, {6, 999998999}},
      {{5, 10}, 0, {5, 10}},
  };
  for (const auto &c : cases) {
    timespec got = shm_expire_after(c.now, c.usec);
    EXPECT_EQ(got.tv_sec, c.want.tv_sec) << c.usec;
    EXPECT_EQ(got.tv_nsec, c.want.tv_nsec) << c.usec;
  }
}

std::mutex g_order_mutex;
std::vector<intptr_t> g_order;
void record_run(shm_timer_s *t) {
  std::lock_guard<std::mutex> lock(g_order_mutex);
  g_order.push_back(reinterpret_cast<intptr_t>(t->arg));
}

// Timers run by expiry, equal expiries in the order added.
TEST(ShmMaster, TimersRunInExpiryOrder) {
  ASSERT_EQ(shm_timer_thread_start(), 0);
  {
    std::lock_guard<std::mutex> lock(g_order_mutex);
    g_order.clear();
  }
  std::vector<std::unique_ptr<shm_timer_s>> timers;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long offsets[] = {30000, 10000, 20000, 10000};
  pthread_mutex_lock(&g_master_mutex);
  for (int i = 0; i < 4; ++i) {
    timers.emplace_back(shm_timer_alloc(reinterpret_cast<void *>(static_cast<intptr_t>(i)), record_run));
    timers.back()->expire = shm_expire_after(now, offsets[i]);
    shm_timer_add(timers.back().get());
  }
  pthread_mutex_unlock(&g_master_mutex);
  for (int i = 0; i < 30000; ++i) {
    {
      std::lock_guard<std::mutex> lock(g_order_mutex);
      if (g_order.size() == 4) break;
    }
    usleep(1000);
  }
  // A timer that has not run is still on the list: take it off before it is freed.
  pthread_mutex_lock(&g_master_mutex);
  for (auto &t : timers) shm_timer_del(t.get());
  pthread_mutex_unlock(&g_master_mutex);
  std::lock_guard<std::mutex> lock(g_order_mutex);
  EXPECT_EQ(g_order, (std::vector<intptr_t>{1, 3, 2, 0}));
}

std::atomic<int> g_beats{0};
void beat(void *arg) { g_beats.fetch_add(*static_cast<int *>(arg)); }

// The heartbeat beats every max_sec seconds; a second set-up changes nothing. About 2 s: two beats of
// the shortest period.
TEST(ShmMaster, HeartbeatBeatsAndIsSetOnce) {
  shm_test::capture_start();
  static int one = 1, ten = 10;
  g_beats = 0;
  g_shm_hb_info.shm_is_hb_init = 0;
  shm_sysv_master_set_hb(nullptr, 1, beat, &one);
  shm_master_set_hb(nullptr, 6, beat, &ten);
  EXPECT_EQ(count_lines("the shm_hb_set_fun have been called 1 times"), 1);
  for (int i = 0; i < 10000 && g_beats.load() < 2; ++i) usleep(1000);
  EXPECT_EQ(g_beats.load(), 2);
  EXPECT_EQ(g_shm_hb_info.shm_max_sec_of_hb, 1);
  pthread_mutex_lock(&g_master_mutex);
  shm_timer_del(g_shm_hb_info.shm_hb_timer);
  pthread_mutex_unlock(&g_master_mutex);
}

// A master whose control socket cannot be opened (its path is past a socket address's length) fails,
// taking back what it made.
TEST_F(ShmSegment, MasterInitCleansUpAFailedStart) {
  shm_mem_class_t classes[] = {{36, 100}, {36, 50}, {192, 10}};
  std::string dir = root_.path() + "/" + std::string(100, 'd');
  std::filesystem::create_directories(dir);
  file_ = dir + "/seg";
  shm_key_t key{};
  key.type = SHM_KEY_MMAP;
  snprintf(key.mmap_name, sizeof key.mmap_name, "%s", file_.c_str());
  EXPECT_EQ(shm_sysv_master_init(&key, classes, 3), nullptr);
  EXPECT_EQ(classes[0].size, 40);  // the caller's table was prepared in place
  EXPECT_EQ(classes[0].num, 150);
  EXPECT_FALSE(std::filesystem::exists(file_));
  shm_key_t keys[8];
  int pos = 0;
  EXPECT_EQ(shm_get_all_keys(&pos, keys, 8), 0);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(g_current_seg_num, 0);
  EXPECT_EQ(count_lines("shm_add_one_seg_listenner failed!"), 1);
  EXPECT_EQ(shm_sysv_master_init(&key, classes, 0), nullptr);
  EXPECT_EQ(count_lines("the Segment, the mem_class or the nr_mem_class must not be NULL"), 1);
}

TEST_F(ShmSegment, MasterExitWaitsForLiveProcesses) {
  shm_seg_sysv_s *seg = format({{40, 2}}, key_);
  ASSERT_NE(seg, nullptr);
  seg->all_seg_shm->procs[0].state = SHM_PROC_ALIVE;
  seg->all_seg_shm->procs[3].state = SHM_PROC_CHECKING;
  EXPECT_EQ(shm_sysv_master_exit(seg->_seg), -1);
  EXPECT_EQ(count_lines("so its master cannot exit. alive_bits = 9"), 1);
  seg->all_seg_shm->procs[0].state = SHM_PROC_NOT_RUNNING;
  seg->all_seg_shm->procs[3].state = SHM_PROC_UNKNOWN;
  EXPECT_EQ(shm_sysv_master_exit(seg->_seg), 0);
  master_ = nullptr;
  EXPECT_FALSE(std::filesystem::exists(file_));
}

// A timer-driven segment: a process that stops clearing its tick counter is dead after six runs; the
// next run, 100 ms later, repairs the segment and the status returns to 1. About 3.2 s: the timer runs
// every 500 ms, as the master's does.
TEST_F(ShmSegment, RecoveryTimerFindsADeadProcess) {
  shm_seg_sysv_s *seg = format({{40, 4}}, key_);
  ASSERT_NE(seg, nullptr);
  shm_area *a = seg->all_seg_shm;
  seg->seg_proc = 5;
  void *held[] = {shm_alloc(seg->_seg, 40), shm_alloc(seg->_seg, 40)};
  ASSERT_NE(held[1], nullptr);
  a->procs[5].state = SHM_PROC_ALIVE;
  a->procs[5].last_ticks = 0;
  seg->master_status = 1;
  ASSERT_EQ(shm_timer_thread_start(), 0);
  // The timer takes itself off the list in the run that ends the repair, so a test thread that is
  // slow to look (a busy machine) finds the counts of that run, not of a later one.
  static std::atomic<bool> repaired;
  repaired = false;
  shm_timer_s *t = shm_timer_alloc(seg, [](shm_timer_s *self) {
    auto *s = static_cast<shm_seg_sysv_s *>(self->arg);
    const int before = s->master_status;
    shm_recovery_timer(self);
    if (before == 2 && s->master_status == 1) {
      shm_timer_del(self);
      repaired = true;
    }
  });
  pthread_mutex_lock(&g_master_mutex);
  shm_timer_set_expire(t, 0);
  shm_timer_add(t);
  pthread_mutex_unlock(&g_master_mutex);
  for (int i = 0; i < 10000 && !repaired; ++i) usleep(1000);
  pthread_mutex_lock(&g_master_mutex);
  shm_timer_del(t);
  pthread_mutex_unlock(&g_master_mutex);
  delete t;
  ASSERT_TRUE(repaired);
  EXPECT_EQ(count_lines("the proc_id = 5 is dead!"), 1);
  EXPECT_EQ(count_lines("will start recovery proc."), 1);
  EXPECT_EQ(a->head.master_ticks, 7u);
  EXPECT_EQ(seg->master_status, 1);
  EXPECT_EQ(a->head.recovering, 0);
  EXPECT_TRUE(lists_whole(a));
}

TEST_F(ShmSegment, RecoveryThreadRepairsAndLeaves) {
  shm_seg_sysv_s *seg = format({{40, 4}}, key_);
  ASSERT_NE(seg, nullptr);
  seg->seg_proc = 6;
  shm_alloc(seg->_seg, 40);  // slot 6 is in state 0: nobody holds this block
  pthread_mutex_init(&seg->master_recovery_mutex, nullptr);
  __atomic_add_fetch(&seg->nr_proc, 1, __ATOMIC_ACQ_REL);
  pthread_t th;
  ASSERT_EQ(pthread_create(&th, nullptr, shm_recovery_thread, seg), 0);
  for (int i = 0; i < 10000 && __atomic_load_n(&seg->nr_proc, __ATOMIC_ACQUIRE) != 0; ++i) usleep(1000);
  EXPECT_EQ(count_lines("the recovery have been done."), 1);
  EXPECT_TRUE(lists_whole(seg->all_seg_shm));
}

}  // namespace
