// The platform abstraction operations the CM and framework code stand on.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/prctl.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tvax.h"
#include "tvax_fake_clock.h"

namespace {

// Exercises the platform library through its public calls: clock and sleeps, locks, atomics,
// lists, the hash table, config files, number parsing, names, reboot and threads. Clock tests
// install a hook and drop it again, so that later readings come from the real clock. Tests with
// worker threads join them before checking what they wrote. Tests that need files use the
// TvaxTempDir fixture, which provides a fresh directory and removes it afterwards.
TEST(TvaxClock, HookOwnsEveryReadingAndSleep) {
  {
    tvax_test::FakeClock clock(5000000000ull);
    EXPECT_EQ(5000000000ull, tvax_time_getnanosec());
    EXPECT_EQ(5000ull, tvax_time_getmillisec());
    EXPECT_EQ(5000000000ull, tvax_time_getnanosec_coarse());
    // Queued readings are handed out one per call, and the last one then becomes the standing
    // time.
    clock.push_readings({5000000100ull, 5000000200ull});
    EXPECT_EQ(5000000100ull, tvax_time_getnanosec());
    EXPECT_EQ(5000000200ull, tvax_time_getnanosec());
    EXPECT_EQ(5000000200ull, tvax_time_getnanosec());  // stays at the last reading

    // A sleeper parks until the clock reaches its deadline, however long the real time.
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
      tvax_msleep(100);
      woke = true;
    });
    // The sleeper must be parked before the clock moves. If the advance came first, its deadline
    // would be counted from the later time and the two advances, 99,999 us and 1 us, would not
    // reach it.
    ASSERT_TRUE(clock.wait_sleepers(1));
    clock.advance_us(99999);
    EXPECT_EQ(1u, clock.sleepers());
    EXPECT_FALSE(woke);
    clock.advance_us(1);
    sleeper.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(0u, clock.sleepers());

    // Running free, a sleep returns at once and moves the clock.
    clock.run_free();
    uint64_t before = tvax_time_getnanosec();
    tvax_usleep(250);
    EXPECT_EQ(before + 250000, tvax_time_getnanosec());
  }
  // Without the hook the real monotonic clock runs.
  uint64_t a = tvax_time_getnanosec();
  tvax_usleep(1);
  EXPECT_GT(tvax_time_getnanosec(), a);
  // The coarse clock lags the precise one by at most a kernel tick (and a busy machine's delay).
  uint64_t coarse = tvax_time_getnanosec_coarse();
  // The coarse reading was taken earlier than this precise one, so it may not be larger.
  EXPECT_LE(coarse, tvax_time_getnanosec());
  // The second of slack is added on the left because subtracting it from an unsigned reading could
  // wrap just after boot.
  EXPECT_GT(coarse + 1000000000ull, a);
}

// A thread that outlives the hook's owner (a module's thread) may be inside the hook when the owner
// removes it: the removal returns only once that call has left, so the owner may go at once.
struct SlowHook {
  // The flags trace one call: entered says the reader is inside, release lets it go on, and left
  // is set as its last step before returning.
  std::atomic<bool> entered{false}, release{false}, left{false};
  static uint64_t Now(void *ctx) {
    auto *h = static_cast<SlowHook *>(ctx);
    h->entered = true;
    while (!h->release) sched_yield();
    for (int i = 0; i < 1000; ++i) sched_yield();  // still using its owner's state
    h->left = true;
    return 1;
  }
  static void Sleep(void *, uint64_t) {}
};

TEST(TvaxClock, RemovalWaitsForTheCallsInTheHook) {
  SlowHook slow;
  tvax_clock_hook_t hook = {SlowHook::Now, SlowHook::Sleep, &slow};
  tvax_clock_set_hook(&hook);
  std::thread reader([] { (void)tvax_time_getnanosec(); });
  while (!slow.entered) sched_yield();
  // Set before the removal, which blocks until the call has left; in the opposite order both
  // threads would wait for each other.
  slow.release = true;
  tvax_clock_set_hook(nullptr);
  EXPECT_TRUE(slow.left);
  reader.join();
  // The hook returns 1, so a larger reading cannot have come from it.
  EXPECT_GT(tvax_time_getnanosec(), 1u);  // the real clock again
}

TEST(TvaxSync, SpinlockFieldsAndExclusion) {
  tvax_spinlock_t lock;
  tvax_spinlock_init(&lock);
  EXPECT_EQ(0u, lock.locked);
  EXPECT_EQ(0xdead4eadu, lock.magic);
  EXPECT_EQ(0xFFFFFFFFu, lock.owner_cpu);
  EXPECT_EQ(~0ull, lock.owner);

  // A plain long on purpose: the total reaches 4 * 20000 = 80000 reliably only if the lock keeps
  // the increments apart.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        tvax_spinlock_lock(&lock);
        ++counter;
        tvax_spinlock_unlock(&lock);
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(80000, counter);
  EXPECT_EQ(0u, lock.locked);
  EXPECT_EQ(~0ull, lock.owner);
}

TEST(TvaxSyncDeathTest, SpinlockWithoutMagicEndsTheProcess) {
  // Zeroed and never passed to tvax_spinlock_init, so its magic is 0. EXPECT_DEATH runs the call
  // in a child process and looks for the text in its stderr.
  tvax_spinlock_t lock = {};
  EXPECT_DEATH(tvax_spinlock_lock(&lock), "bad magic");
}

TEST(TvaxAtomic, CountersAndBits) {
  tvax_atomic_t a = TVAX_ATOMIC_INIT(0);
  tvax_atomic64_t b = TVAX_ATOMIC_INIT(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        tvax_atomic_inc(&a);
        tvax_atomic64_inc(&b);
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(40000, tvax_atomic_read(&a));
  EXPECT_EQ(40000, tvax_atomic64_read(&b));
  // The _return forms give the value after the change: 40000 goes down to 39999, then back up to
  // 40000.
  EXPECT_EQ(39999, tvax_atomic_dec_return(&a));
  EXPECT_EQ(40000, tvax_atomic_inc_return(&a));

  // Bits are numbered across the 32-bit words: bit 33 is bit 1 of words[1], hence 0x2, while bits
  // 0 and 31 together make 0x80000001 in words[0].
  uint32_t words[2] = {0, 0};
  tvax_set_bit(0, words);
  tvax_set_bit(33, words);
  tvax_set_bit(31, words);
  EXPECT_EQ(0x80000001u, words[0]);
  EXPECT_EQ(0x2u, words[1]);
  tvax_clear_bit(31, words);
  EXPECT_EQ(1u, words[0]);
  EXPECT_EQ(1, tvax_test_bit(33, words));
  EXPECT_EQ(0, tvax_test_bit(32, words));
}

struct Item {
  tvax_list_head_t link;
  int value;
};

// Collects the values from front to back. The plain walk reads pos->next after the body, so the
// body must not unlink pos.
std::vector<int> values(tvax_list_head_t *head) {
  std::vector<int> out;
  tvax_list_head_t *pos;
  tvax_list_for_each(pos, head) out.push_back(tvax_list_entry(pos, Item, link)->value);
  return out;
}

TEST(TvaxList, OrderPoisonAndMoves) {
  tvax_list_head_t head, other;
  tvax_list_init(&head);
  tvax_list_init(&other);
  EXPECT_TRUE(tvax_list_empty(&head));
  EXPECT_EQ(nullptr, tvax_list_get_first(&head));
  EXPECT_EQ(nullptr, tvax_list_del_first(&head));
  Item a{{}, 1}, b{{}, 2}, c{{}, 3};
  tvax_list_add_tail(&a.link, &head);
  tvax_list_add_tail(&b.link, &head);
  // Goes in right after the head, in front of the two nodes added at the tail.
  tvax_list_add(&c.link, &head);
  EXPECT_EQ((std::vector<int>{3, 1, 2}), values(&head));

  tvax_list_del(&a.link);
  EXPECT_EQ(reinterpret_cast<tvax_list_head_t *>(0x100100), a.link.next);
  EXPECT_EQ(reinterpret_cast<tvax_list_head_t *>(0x200200), a.link.prev);
  EXPECT_EQ((std::vector<int>{3, 2}), values(&head));

  tvax_list_move_tail(&c.link, &other);
  EXPECT_EQ((std::vector<int>{2}), values(&head));
  EXPECT_EQ((std::vector<int>{3}), values(&other));
  // Lands in front of c, which the tail move has already put in other.
  tvax_list_move(&b.link, &other);
  EXPECT_EQ((std::vector<int>{2, 3}), values(&other));
  EXPECT_TRUE(tvax_list_empty(&head));

  EXPECT_EQ(&b.link, tvax_list_del_first(&other));
  EXPECT_EQ(TVAX_LIST_POISON1, b.link.next);
  // c is the last node of other, so unlinking it closes other's head on itself; c becomes an empty
  // list too instead of being poisoned.
  tvax_list_del_init(&c.link);
  EXPECT_TRUE(tvax_list_empty(&c.link));
  EXPECT_TRUE(tvax_list_empty(&other));
}

// h must stay the first member: the walk below casts the same record pointer to tvax_hash_data_s,
// which works only while h sits at offset 0.
struct Rec {
  tvax_hash_data_s h;
  int payload;
};

Rec rec(uint32_t k1, uint64_t k2, int payload) {
  Rec r{};
  r.h.uiKey1 = k1;
  r.h.ullKey2 = k2;
  r.payload = payload;
  return r;
}

TEST(TvaxHash, KeysPairsDuplicatesAndWalks) {
  tvax_hash_s *t = nullptr;
  ASSERT_EQ(TVAX_HASH_OK, tvax_hash_create(4, &t, 392));
  // Pairs that share one half are different keys; a bucket count of 4 puts several in one chain.
  std::vector<Rec> recs = {rec(1, 1, 10), rec(1, 2, 20), rec(2, 1, 30), rec(0, 0, 40), rec(7, ~0ull, 50),
                           rec(1, 1ull << 40, 60)};
  for (Rec &r : recs) ASSERT_EQ(TVAX_HASH_OK, tvax_hash_insert(t, &r));
  // Same key pair as the second record but another payload, so a refused insert and a later
  // accepted one can be told apart from the original.
  Rec dup = rec(1, 2, 99);
  EXPECT_EQ(TVAX_HASH_EXIST, tvax_hash_insert(t, &dup));

  for (const Rec &r : recs) {
    void *found = nullptr;
    ASSERT_EQ(TVAX_HASH_OK, tvax_hash_search(t, r.h.uiKey1, r.h.ullKey2, &found));
    EXPECT_EQ(r.payload, static_cast<Rec *>(found)->payload);
  }
  void *found = nullptr;
  EXPECT_EQ(TVAX_HASH_NOT_EXIST, tvax_hash_search(t, 2, 2, &found));
  EXPECT_EQ(TVAX_HASH_OK, tvax_hash_delete(t, 1, 2, &found));
  EXPECT_EQ(20, static_cast<Rec *>(found)->payload);
  EXPECT_EQ(TVAX_HASH_NOT_EXIST, tvax_hash_delete(t, 1, 2, &found));
  EXPECT_EQ(TVAX_HASH_OK, tvax_hash_insert(t, &dup));  // the key is free again

  // Static because a lambda without captures, which is what converts to a plain function pointer,
  // cannot reach an automatic local. It is set to 0 before each walk, as the count would otherwise
  // carry over.
  static int visited;
  visited = 0;
  // With a last argument of 0 the callback's 7 is ignored: all six records are visited and the
  // walk returns 0. With 1, the first non-zero result stops the walk and is returned.
  EXPECT_EQ(0, tvax_hash_for_each(t, [](void *) -> int32_t { return ++visited, 7; }, 0));
  EXPECT_EQ(6, visited);
  visited = 0;
  EXPECT_EQ(7, tvax_hash_for_each(t, [](void *) -> int32_t { return ++visited, 7; }, 1));
  EXPECT_EQ(1, visited);
  // A callback may unlink the record it is given.
  EXPECT_EQ(0, tvax_hash_for_each_ex(
                   t,
                   [](void *r, void *table) -> int32_t {
                     void *out;
                     auto *d = static_cast<tvax_hash_data_s *>(r);
                     // Deletes the three records whose first key is 1: (1,1), (1,2) and (1,
                     // 1<<40). The walk stops on a non-zero result, so its final 0 also shows that
                     // each delete succeeded.
                     return d->uiKey1 == 1 ? tvax_hash_delete(static_cast<tvax_hash_s *>(table), d->uiKey1,
                                                              d->ullKey2, &out)
                                           : 0;
                   },
                   t, 1));
  static int destroyed;
  destroyed = 0;
  EXPECT_EQ(TVAX_HASH_OK, tvax_hash_destory(t, [](void *) { ++destroyed; }));
  EXPECT_EQ(3, destroyed);  // (2,1), (0,0), (7,-1) were left

  EXPECT_EQ(TVAX_HASH_ERR_PARA, tvax_hash_insert(nullptr, &dup));
  EXPECT_EQ(TVAX_HASH_ERR_PARA, tvax_hash_search(nullptr, 1, 1, &found));
}

// Gives each test its own directory in dir_. TearDown runs even after a failed assertion, so
// neither the directory nor a NORVANE_ROOT set by the test carries over into the next one.
class TvaxTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "nrv_tvax_XXXXXX";
    // An ASSERT in SetUp keeps the test body from running without a directory.
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    dir_ = tmpl;
  }
  void TearDown() override {
    unsetenv("NORVANE_ROOT");
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

TEST_F(TvaxTempDir, ConfigItemsBySection) {
  const std::string path = dir_ + "/network_config.ini";
  // Covers a key ahead of any section, both comment marks, blanks around names and values, an
  // empty value, one key in two sections, and a line without an equals sign.
  std::ofstream(path) << "top = flat\n# comment\n[GLOBAL]\n solution_scenario = ovt_scenes \n; other\n"
                         "empty=\n[NET]\nsolution_scenario=x\nbroken line\n";
  ASSERT_EQ(0, tvax_cfg_init(path.c_str()));
  // size is the buffer length passed to the call. "ovt_scenes" has 10 characters, so 11 is the
  // smallest size that works. The row for "top" in GLOBAL shows that a key found outside the
  // sections is not used as a fallback.
  struct Case {
    const char *section, *key;
    uint32_t size;
    int want;
    const char *value;
  } cases[] = {
      {"GLOBAL", "solution_scenario", 64, 0, "ovt_scenes"},
      {"NET", "solution_scenario", 64, 0, "x"},
      {"", "top", 64, 0, "flat"},
      {"GLOBAL", "empty", 64, 0, ""},
      {"GLOBAL", "solution_scenario", 11, 0, "ovt_scenes"},
      {"GLOBAL", "solution_scenario", 10, -1, ""},  // no room for the terminator
      {"GLOBAL", "top", 64, -1, ""},
      {"NONE", "solution_scenario", 64, -1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    // Filled beforehand, so the comparison shows that a failed lookup writes an empty string.
    char value[64] = "junk";
    EXPECT_EQ(c.want, tvax_cfg_getItemValue_ex(path.c_str(), c.section, c.key, value, c.size));
    EXPECT_STREQ(c.value, value);
  }
  EXPECT_EQ(0, tvax_cfg_destroy_ex(path.c_str()));
  char value[64];
  // After the destroy, lookups by the same path fail although the file is still on disk: they
  // depend on the earlier init, not on the file.
  EXPECT_EQ(-1, tvax_cfg_getItemValue_ex(path.c_str(), "GLOBAL", "solution_scenario", value, 64));
  EXPECT_EQ(-1, tvax_cfg_destroy_ex(path.c_str()));
  EXPECT_EQ(-1, tvax_cfg_init((dir_ + "/missing.ini").c_str()));
}

TEST(TvaxSys, NumberText) {
  // The error result is the largest uint64_t, so that number cannot be told from a failure; the
  // largest value tested as valid is one below it. The text one above it, 2 to the power 64, must
  // be rejected and not wrap to 0.
  const uint64_t bad = ~0ull;
  struct Case {
    const char *text;
    uint64_t want;
  } cases[] = {
      {"0", 0}, {"392", 392}, {" 42 ", 42}, {"18446744073709551614", 18446744073709551614ull},
      {"18446744073709551616", bad}, {"", bad}, {"-1", bad}, {"+1", bad}, {"12a", bad}, {"0x10", bad},
      {nullptr, bad},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "null" : c.text);
    EXPECT_EQ(c.want, tvax_str_tou64(c.text));
    // tvax_str_isuint returns 0 for a text that is a number and non-zero for one that is not, the
    // reverse of what its name suggests.
    EXPECT_EQ(c.want == bad, tvax_str_isuint(c.text) != 0);
  }
}

// Here -1 is both the error result and the valid reading of "-1", so a caller cannot tell the two
// apart by the value. The limits are checked on both sides: INT64_MIN parses, while one above
// INT64_MAX gives -1.
TEST(TvaxSys, SignedNumberText) {
  struct Case {
    const char *text;
    int64_t want;
  } cases[] = {
      {"0", 0}, {"7", 7}, {"+7", 7}, {" -12 ", -12}, {"-1", -1}, {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", -1}, {"", -1}, {"-", -1}, {"--1", -1},
      {"7;a", -1}, {nullptr, -1},
  };
  for (const Case &c : cases) EXPECT_EQ(c.want, tvax_str_tos64(c.text)) << (c.text == nullptr ? "null" : c.text);
}

TEST(TvaxSys, ProcessAndModuleNames) {
  char name[32];
  ASSERT_EQ(0, tvax_get_process_exe_name(name, sizeof(name)));
  EXPECT_STREQ("libs_tvax_test", name);
  // Five bytes hold four characters and the terminator. A name that is too long is cut and still
  // reported as success, unlike a config value, which fails.
  char cut[5];
  ASSERT_EQ(0, tvax_get_process_exe_name(cut, sizeof(cut)));
  EXPECT_STREQ("libs", cut);

  EXPECT_EQ(-1, tvax_pid_set_name(392, ""));
  EXPECT_EQ(0, tvax_pid_set_name(392, "CM"));
  char buf[8];
  EXPECT_EQ(0, tvax_pid_get_name(392, buf, sizeof(buf)));
  EXPECT_STREQ("CM", buf);
  EXPECT_EQ(-1, tvax_pid_get_name(393, buf, sizeof(buf)));
}

TEST_F(TvaxTempDir, RebootUnderASandboxRootIsRecorded) {
  ASSERT_TRUE(NrvMarkRoot(dir_));
  setenv("NORVANE_ROOT", dir_.c_str(), 1);
  ASSERT_EQ(0, tvax_Reboot(3, 381, "tracepoint reboot"));
  std::ifstream in(dir_ + "/calls");
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ("reboot [3] [381] [tracepoint reboot]", line);
}

TEST(TvaxThread, CreateNameJoinAndAttributes) {
  // Filled in by the worker and read here only after the join, which orders its writes before the
  // checks. name has 16 bytes because PR_GET_NAME can write that many, terminator included.
  struct Seen {
    char name[16];
    int policy;
  } seen{};
  tvax_pthread_t tid;
  ASSERT_EQ(0, tvax_thrd_create_attr(
                   [](void *arg) -> int32_t {
                     auto *s = static_cast<Seen *>(arg);
                     tvax_thrd_setname("tvax_worker");
                     prctl(PR_GET_NAME, s->name, 0, 0, 0);
                     struct sched_param p;
                     pthread_getschedparam(pthread_self(), &s->policy, &p);
                     return 17;
                   },
                   &seen, &tid, nullptr));
  int32_t ret = 0;
  ASSERT_EQ(0, tvax_thrd_join(tid, &ret));
  EXPECT_EQ(17, ret);
  EXPECT_STREQ("tvax_worker", seen.name);
  EXPECT_EQ(SCHED_OTHER, seen.policy);

  // Attributes are honoured: the thread runs on the stack size asked for.
  tvax_thrd_attr_t attr;
  ASSERT_EQ(0, tvax_thrd_attr_init(&attr));
  ASSERT_EQ(0, pthread_attr_setstacksize(&attr, 1 << 20));
  // Static so that the captureless lambda can store to it.
  static std::atomic<size_t> stack;
  ASSERT_EQ(0, tvax_thrd_create_attr(
                   [](void *) -> int32_t {
                     pthread_attr_t a;
                     pthread_getattr_np(pthread_self(), &a);
                     size_t s = 0;
                     pthread_attr_getstacksize(&a, &s);
                     pthread_attr_destroy(&a);
                     stack = s;
                     return 0;
                   },
                   nullptr, &tid, &attr));
  // The attributes are needed only while the thread is created; destroying them has no effect on a
  // thread already started with them.
  tvax_thrd_attr_destroy(&attr);
  ASSERT_EQ(0, tvax_thrd_join(tid, nullptr));
  EXPECT_EQ(size_t{1} << 20, stack.load());
  EXPECT_EQ(EINVAL, tvax_thrd_create_attr(nullptr, nullptr, &tid, nullptr));
}

}  // namespace
