// The base layer: registration, neutral wrappers, arrays, dates, file utilities and the log line.
#include "ulsec.h"

#include <gtest/gtest.h>

#include <map>

#include "cac.h"
#include "tesk_test_util.h"

namespace {

using tesk_test::Bytes;

class UlsecTest : public ::testing::Test {
 protected:
  // The callback table is global, so it is reset after each test. Tests that expect missing
  // callbacks at their start depend on this.
  void TearDown() override { UlsecResetCallbacks(); }
  tesk_test::SandboxRoot root_;
};

void *TestAlloc(size_t n) { return malloc(n); }
void TestFree(void *p) { free(p); }
int TestCmp(const void *a, const void *b, size_t n) { return memcmp(a, b, n); }
// Fills the buffer with ones and reports success. The registration cases just need a non-null
// generator.
bool Random(uint8_t *b, size_t n) {
  memset(b, 1, n);
  return true;
}

// Each case starts from the complete adapter table and edits one group, so the result code can be
// put down to that group alone.
TEST_F(UlsecTest, RegistrationRules) {
  struct Case {
    const char *name;
    // A plain function pointer: the lambdas in the table convert to it because they capture
    // nothing, so an edit must reach the table through t.
    void (*edit)(UlsecCallbacks &t);
    uint32_t rc;
  };
  // Memory may be absent as a whole but not in part. The file, basic-rely and lock groups are
  // refused for a single null. The random group is looser: a generator with both entropy callbacks
  // null passes.
  const Case kCases[] = {
      {"complete adapter table", [](UlsecCallbacks &) {}, 0},
      {"all-null memory group keeps the C library's", [](UlsecCallbacks &t) { t.mem = {}; }, 0},
      {"full memory group", [](UlsecCallbacks &t) { t.mem = {TestAlloc, TestFree, TestCmp}; }, 0},
      {"memory group with one null", [](UlsecCallbacks &t) { t.mem = {TestAlloc, TestFree, nullptr}; },
       ULSEC_ERR_INVALID_ARG},
      {"memory group with two nulls", [](UlsecCallbacks &t) { t.mem = {TestAlloc, nullptr, nullptr}; },
       ULSEC_ERR_INVALID_ARG},
      {"file group missing one", [](UlsecCallbacks &t) { t.file.fileEof = nullptr; }, ULSEC_ERR_INVALID_ARG},
      {"thread locks missing one", [](UlsecCallbacks &t) { t.lock.unlock = nullptr; }, ULSEC_ERR_INVALID_ARG},
      {"process locks missing one", [](UlsecCallbacks &t) { t.procLock.procLock = nullptr; }, ULSEC_ERR_INVALID_ARG},
      {"basic-rely missing one", [](UlsecCallbacks &t) { t.basicRely.doEvents = nullptr; }, ULSEC_ERR_INVALID_ARG},
      {"random generator alone", [](UlsecCallbacks &t) { t.rng = {Random, nullptr, nullptr}; }, 0},
      {"entropy pair without generator", [](UlsecCallbacks &t) { t.rng.getRandomNum = nullptr; }, 0},
      {"one entropy callback without generator", [](UlsecCallbacks &t) { t.rng.cleanupEntropy = nullptr; },
       ULSEC_ERR_INVALID_ARG},
      {"no time", [](UlsecCallbacks &t) { t.time.gmTimeSafe = nullptr; }, ULSEC_ERR_INVALID_ARG},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // The cases share one global table and one state flag, so without the reset an accepted case
    // would leave its callbacks and its 1 to the next.
    UlsecResetCallbacks();
    UlsecCallbacks t = tesk_test::AdapterCallbacks();
    c.edit(t);
    EXPECT_EQ(UlsecRegFuncEx(&t), c.rc);
    // The state flag follows the result of the whole registration: 1 for an accepted table, 0 for
    // one refused at any group.
    EXPECT_EQ(g_cbbFuncRegState, c.rc == 0 ? 1 : 0);
    // The memory functions are never left null: a table without them keeps the C library's.
    EXPECT_NE(g_regCallbacks.mem.memAlloc, nullptr);
  }
  EXPECT_EQ(UlsecRegFuncEx(nullptr), ULSEC_ERR_INVALID_ARG);
}

// Registration installs group by group and does not roll back. A caller that gets an error may
// therefore find some wrappers working while the state flag still says 0.
TEST_F(UlsecTest, GroupsBeforeTheRefusedOneStayInstalled) {
  UlsecCallbacks t = tesk_test::AdapterCallbacks();
  t.lock.createLock = nullptr;  // thread locks come after memory, file and basic-rely
  EXPECT_EQ(UlsecRegFuncEx(&t), ULSEC_ERR_INVALID_ARG);
  EXPECT_EQ(g_regCallbacks.file.fileOpen, Norvane_Fopen);
  EXPECT_EQ(g_regCallbacks.basicRely.writeLog, APP_WriLog);
  // Only createLock was cleared in the table, yet lock is null as well: a group is taken whole or
  // not at all. The process locks, complete in t, are not reached either.
  EXPECT_EQ(g_regCallbacks.lock.lock, nullptr);
  EXPECT_EQ(g_regCallbacks.procLock.procLock, nullptr);
  EXPECT_EQ(g_cbbFuncRegState, 0);
}

// The neutral answer differs by wrapper: null for an open, -1 for most file calls, false for reads
// and writes, 1 for lock creation. A caller has to test for the right one.
TEST_F(UlsecTest, WrappersAnswerNeutrallyWithoutCallbacks) {
  UlsecResetCallbacks();
  int flag = 0;
  bool exists = true;
  // Any non-null address serves as a handle, so that the answers below come from the missing
  // callbacks and not from a null handle.
  void *h = &flag;
  uint8_t *ent = nullptr;
  time_t now = 0;
  struct tm tmv;
  EXPECT_EQ(UlsecFopen("/", 0), nullptr);
  EXPECT_EQ(UlsecFclose(h), -1);
  EXPECT_FALSE(UlsecFread(&flag, 1, h));
  EXPECT_FALSE(UlsecFwrite(&flag, 1, h));
  EXPECT_EQ(UlsecFflush(h), -1);
  EXPECT_EQ(UlsecFremove("/x"), -1);
  EXPECT_EQ(UlsecFtell(h), -1);
  EXPECT_EQ(UlsecFseek(h, 0, 0), -1);
  EXPECT_EQ(UlsecFeof(h, &flag), -1);
  EXPECT_EQ(UlsecFerrno(h), -1);
  // This one returns a status, not the answer: 1 is failure here and 0 is success further down,
  // with existence reported through the second argument.
  EXPECT_EQ(UlsecFexist("/", &exists), 1);
  EXPECT_FALSE(UlsecFileExist("/"));
  EXPECT_EQ(UlsecCreateThreadLock(&h), 1u);
  EXPECT_EQ(UlsecCreateProcLock(&h), 1u);
  EXPECT_FALSE(UlsecGetRandomNumber(reinterpret_cast<uint8_t *>(&flag), 1));
  EXPECT_FALSE(UlsecGetEntropy(&ent, 8));
  EXPECT_FALSE(UlsecGmTime(&now, &tmv));
  // These calls return nothing to compare. Getting past them without a crash is the check.
  UlsecThreadLock(h);  // no callback: nothing happens
  UlsecNotify(1, nullptr, 0);
  UlsecDoEvents();
  // The lock set cannot be made without lock callbacks.
  EXPECT_EQ(UlsecInitializeLock(), 1u);
  EXPECT_EQ(GetLockStatus(), 0);
  // With files registered, a null flag pointer is still refused.
  UlsecCallbacks t = tesk_test::AdapterCallbacks();
  ASSERT_EQ(UlsecRegFuncEx(&t), 0u);
  // h is not an open file, so this call has to be turned away on the null flag before the handle
  // is put to use.
  EXPECT_EQ(UlsecFeof(h, nullptr), -1);
  EXPECT_EQ(UlsecFexist(root_.path().c_str(), &exists), 0);
  EXPECT_TRUE(exists);
}

// Registration has to come first, since the locks are created through the registered callbacks.
TEST_F(UlsecTest, LockSetIsMadeAndUnmadeWhole) {
  UlsecCallbacks t = tesk_test::AdapterCallbacks();
  ASSERT_EQ(UlsecRegFuncEx(&t), 0u);
  ASSERT_EQ(UlsecInitializeLock(), 0u);
  EXPECT_EQ(GetLockStatus(), 1);
  for (void *h : g_lockEx) EXPECT_NE(h, nullptr);
  EXPECT_NE(g_teskProcLock, nullptr);
  // Both thread locks are held at once, with the process lock taken inside them, and all are
  // released in reverse order. If both ids led to one non-recursive mutex, the second call would
  // hang.
  UlsecThreadLockById(ULSEC_LOCK_KEYSTORE);
  UlsecThreadLockById(ULSEC_LOCK_CFG);
  UlsecProcLockById(ULSEC_PROC_LOCK_KEYSTORE);
  UlsecProcUnlockById(ULSEC_PROC_LOCK_KEYSTORE);
  UlsecThreadUnlockById(ULSEC_LOCK_CFG);
  UlsecThreadUnlockById(ULSEC_LOCK_KEYSTORE);
  // Finalizing comes after the last unlock. It also nulls the handles, so that status and handles
  // agree that no set exists.
  UlsecFinalizeLock();
  EXPECT_EQ(GetLockStatus(), 0);
  for (void *h : g_lockEx) EXPECT_EQ(h, nullptr);
  EXPECT_EQ(g_teskProcLock, nullptr);
}

// ---- Arrays. ----
struct Elem {
  int key;
  int order;  // insertion order, to see where equals go
};
// The array hands over addresses of its element pointers, as qsort would, hence the double
// dereference. Comparing instead of subtracting avoids integer overflow, and order is left out so
// that elements with one key count as equal.
int CmpElem(const void *a, const void *b) {
  int x = (*static_cast<const Elem *const *>(a))->key, y = (*static_cast<const Elem *const *>(b))->key;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// The array starts without storage and grows from 0 to 16 to 32 slots. The elements are not freed
// by the test: disposing of them is left to the array and the remove callback it is given here.
TEST_F(UlsecTest, ArrayGrowthAndOrderedInsertion) {
  UlsecArray *a = UlsecArrInitialize(0, sizeof(Elem), 0, CmpElem, UlsecArrStdRemoveElement);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->capacity, 0);
  // Serves to number the elements: its size before each push becomes the element's order. Its
  // pointers are not to be followed once the array has removed elements.
  std::vector<Elem *> made;
  auto add = [&](int key) {
    auto *e = static_cast<Elem *>(UlsecMemAlloc(sizeof(Elem)));
    *e = Elem{key, static_cast<int>(made.size())};
    made.push_back(e);
    return UlsecArrAddOrderly(a, e);
  };
  EXPECT_EQ(add(5), 0);  // empty array: index 0
  EXPECT_EQ(a->capacity, 16);
  // Even i adds a 5 and odd i a 9. With the first 5 that makes eight 5s and eight 9s, exactly 16
  // elements, so the array is full but has not grown yet.
  for (int i = 1; i < 16; ++i) add(i % 2 == 0 ? 5 : 9);
  EXPECT_EQ(a->capacity, 16);
  // The seventeenth element forces the growth to 32. The eight 5s fill indexes 0 to 7, so an equal
  // key placed after them lands at 8.
  EXPECT_EQ(add(5), 8);  // after the eight 5s already there
  EXPECT_EQ(a->capacity, 32);
  // The new smallest key moves everything up by one: the 1 is at index 0, the nine 5s at 1 to 9
  // and the eight 9s at 10 to 17.
  EXPECT_EQ(add(1), 0);
  // Equals keep their insertion order.
  int lastOrder = -1;
  for (int i = 1; i <= 9; ++i) {
    auto *e = static_cast<Elem *>(UlsecArrGetAt(a, i));
    ASSERT_EQ(e->key, 5);
    EXPECT_GT(e->order, lastOrder);
    lastOrder = e->order;
  }
  Elem key{9, 0};
  // With eight 9s in the array the search may stop at any of them, so the test checks the key
  // found and not the index.
  int32_t at = UlsecArrBinarySearchAt(a, &key);
  ASSERT_GE(at, 0);
  EXPECT_EQ(static_cast<Elem *>(UlsecArrGetAt(a, at))->key, 9);
  // 7 lies between the 5s and the 9s, so the search has to fail in the middle of the array and not
  // just at an end.
  key.key = 7;
  EXPECT_EQ(UlsecArrBinarySearch(a, &key), nullptr);
  // Insertion at count appends, one further is refused.
  auto *tail = static_cast<Elem *>(UlsecMemAlloc(sizeof(Elem)));
  tail->key = 100;
  // A refused insertion leaves tail with the caller, which is why the same pointer can be inserted
  // on the next line.
  EXPECT_FALSE(UlsecArrInsertAt(a, a->count + 1, tail));
  EXPECT_TRUE(UlsecArrInsertAt(a, a->count, tail));
  EXPECT_EQ(UlsecArrGetAt(a, a->count - 1), tail);
  EXPECT_EQ(UlsecArrGetAt(a, a->count), nullptr);
  EXPECT_EQ(UlsecArrGetAt(a, -1), nullptr);
  int32_t before = a->count;
  UlsecArrRemoveAt(a, before);  // outside: ignored
  EXPECT_EQ(a->count, before);
  // Removing the 1 closes the gap, so the first 5 moves down to index 0.
  UlsecArrRemoveAt(a, 0);
  EXPECT_EQ(a->count, before - 1);
  EXPECT_EQ(static_cast<Elem *>(UlsecArrGetAt(a, 0))->key, 5);
  // Removing all elements also gives up the slot storage, which puts the array back in its initial
  // state with capacity 0.
  UlsecArrRemoveAll(a);
  EXPECT_EQ(a->count, 0);
  EXPECT_EQ(a->capacity, 0);
  EXPECT_EQ(a->items, nullptr);
  EXPECT_TRUE(UlsecArrIsEmpty(a));
  // The null result lets a caller write a = UlsecArrFinalize(a) and keep no stale pointer.
  EXPECT_EQ(UlsecArrFinalize(a), nullptr);
  EXPECT_EQ(UlsecArrAddOrderly(nullptr, tail), -1);
}

// ---- Dates. ----
UlsecSysTime D(uint16_t y, uint8_t m, uint8_t d, uint8_t h = 0, uint8_t mi = 0, uint8_t s = 0, uint8_t w = 1) {
  return UlsecSysTime{y, m, d, h, mi, s, w};
}

TEST_F(UlsecTest, DateValidation) {
  struct Case {
    UlsecSysTime t;
    bool valid;
  };
  // 2000 is a leap year as a multiple of 400, 1900 is not as a multiple of 100. Second 60 is valid
  // to allow for a leap second, 61 is not.
  const Case kCases[] = {
      {D(2000, 2, 29), true},  {D(2024, 2, 29), true},          {D(1900, 2, 29), false},
      {D(2023, 2, 29), false}, {D(2023, 1, 1, 23, 59, 60), true}, {D(2023, 1, 1, 0, 0, 61), false},
      {D(2023, 0, 1), false},  {D(2023, 1, 0), false},           {D(2023, 4, 31), false},
      {D(2023, 12, 31), true}, {D(0, 1, 1), false},              {D(2023, 1, 1, 24), false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(testing::Message() << c.t.teskYear << "-" << int(c.t.teskMonth) << "-" << int(c.t.teskDate) << " "
                                    << int(c.t.teskHour) << ":" << int(c.t.teskSecond));
    EXPECT_EQ(IsDateTime(&c.t), c.valid);
  }
  EXPECT_FALSE(IsDateTime(nullptr));
}

TEST_F(UlsecTest, DateArithmetic) {
  struct AddCase {
    UlsecSysTime from;
    uint32_t days;
    UlsecSysTime to;
  };
  // Traced for the second case: day 1 + 60 = 61, less 31 for January is 30, less 29 for February
  // is 1, so March 1. The weekday goes from 1 to (60 + 1 - 1) % 7 + 1 = 5.
  const AddCase kAdds[] = {
      {D(2023, 12, 31, 10, 20, 30, 7), 1, D(2024, 1, 1, 10, 20, 30, 1)},
      {D(2024, 1, 1, 0, 0, 0, 1), 60, D(2024, 3, 1, 0, 0, 0, 5)},
      {D(2023, 1, 1, 0, 0, 0, 7), 365, D(2024, 1, 1, 0, 0, 0, 1)},
      {D(2023, 5, 15, 0, 0, 0, 1), 0, D(2023, 5, 15, 0, 0, 0, 1)},
  };
  for (const AddCase &c : kAdds) {
    SCOPED_TRACE(c.days);
    UlsecSysTime out{};
    ASSERT_TRUE(UlsecDateTimeAddDay(&c.from, c.days, &out));
    // Comparing the whole record also checks that the time of day is carried over unchanged.
    EXPECT_EQ(memcmp(&out, &c.to, sizeof(out)), 0)
        << out.teskYear << "-" << int(out.teskMonth) << "-" << int(out.teskDate) << " w" << int(out.teskWeek);
  }
  struct DiffCase {
    UlsecSysTime a, b;
    int32_t days;
  };
  // Differences count calendar days, not elapsed time: the first case spans 8 days and one minute
  // but gives 9. The 731 is 365 days of 2023 plus 366 of the leap year 2024.
  const DiffCase kDiffs[] = {
      {D(2024, 1, 1, 23, 59), D(2024, 1, 10, 0, 0), 9},
      {D(2024, 1, 10, 0, 0), D(2024, 1, 1, 23, 59), -9},
      {D(2024, 3, 3, 1), D(2024, 3, 3, 22), 0},
      {D(2023, 12, 31), D(2024, 3, 1), 61},
      {D(2023, 1, 1), D(2025, 1, 1), 731},
  };
  for (const DiffCase &c : kDiffs) {
    SCOPED_TRACE(c.days);
    // A start value that no case expects, so a call that succeeds without writing days is caught,
    // even where 0 is the right result.
    int32_t days = 12345;
    ASSERT_TRUE(UlsecDateTimeDiffDay(&c.a, &c.b, &days));
    EXPECT_EQ(days, c.days);
  }
  // February 30 passes the month and time checks and fails on the length of the month alone.
  UlsecSysTime bad = D(2023, 2, 30), good = D(2023, 1, 1), out{};
  int32_t days = 0;
  EXPECT_FALSE(UlsecDateTimeAddDay(&bad, 1, &out));
  EXPECT_FALSE(UlsecDateTimeDiffDay(&good, &bad, &days));
  EXPECT_FALSE(UlsecDateTimeCopy(&bad, &out));
  EXPECT_EQ(memcmp(&out, &bad, sizeof(out)), 0);  // copied in any case
}

TEST_F(UlsecTest, UtcNowComesThroughTheTimeCallback) {
  UlsecSysTime t{};
  EXPECT_FALSE(UlsecGetUtcDateTime(&t));  // no callback yet
  UlsecCallbacks table = tesk_test::AdapterCallbacks();
  ASSERT_EQ(UlsecRegFuncEx(&table), 0u);
  ASSERT_TRUE(UlsecGetUtcDateTime(&t));
  EXPECT_TRUE(IsDateTime(&t));
  EXPECT_GE(t.teskWeek, 1);
  EXPECT_LE(t.teskWeek, 7);
  time_t now = time(nullptr);
  // A second clock reading may be some moments later than the first, so only the year is compared.
  struct tm g;
  gmtime_r(&now, &g);
  EXPECT_EQ(t.teskYear, g.tm_year + 1900);
}

TEST_F(UlsecTest, MemoryHelpers) {
  UlsecCallbacks table = tesk_test::AdapterCallbacks();
  ASSERT_EQ(UlsecRegFuncEx(&table), 0u);
  EXPECT_EQ(UlsecMemAlloc(0), nullptr);
  EXPECT_EQ(UlsecBuffClone("x", 0), nullptr);
  EXPECT_EQ(UlsecStringClone(""), nullptr);
  char *s = UlsecStringClone("abc");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "abc");
  // 4 is the three letters plus the terminator, so the whole clone is cleared.
  UlsecMemClearFree(s, 4);
  const uint8_t a[4] = {1, 2, 3, 4}, b[3] = {0xF0, 0xF0, 0xF0};
  uint8_t out[4] = {9, 9, 9, 9};
  // b supplies three bytes, so out[3] keeps its 9. The others are 1, 2 and 3 XORed with 0xF0.
  UlsecXor(a, 4, b, 3, out, 4);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0xF1, 0xF2, 0xF3, 9}));  // the shortest length wins
}

// ---- Files: the adapter's callbacks, watched by a counting write. ----
std::map<void *, int> g_writesPerHandle;
// Holds the length of each write in call order, so that a test can check how a file was cut into
// blocks and not just the end result.
std::vector<size_t> g_writeSizes;
int g_opens = 0;
// Counts and then passes on to the adapter, so real files are still opened while the test watches.
void *CountingOpen(const char *path, int mode) {
  ++g_opens;
  return Norvane_Fopen(path, mode);
}
bool CountingWrite(const void *b, size_t n, void *h) {
  g_writeSizes.push_back(n);
  return Norvane_Fwrite(b, n, h);
}

// Swaps just the open and write callbacks. The reset of the table afterwards is inherited from
// UlsecTest.
class UlsecFileTest : public UlsecTest {
 protected:
  void SetUp() override {
    UlsecCallbacks t = tesk_test::AdapterCallbacks();
    t.file.fileOpen = CountingOpen;
    t.file.fileWrite = CountingWrite;
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs on a
    // half-registered table.
    ASSERT_EQ(UlsecRegFuncEx(&t), 0u);
    // The counters are globals and keep their values from one test to the next unless cleared
    // here.
    g_opens = 0;
    g_writeSizes.clear();
  }
};

TEST_F(UlsecFileTest, CopyInBlocks) {
  struct Case {
    size_t size;
    bool copied;
    std::vector<size_t> blocks;
  };
  // Files under 256 bytes are refused before a target is made. From there on, data moves in blocks
  // of 256 with a shorter last one: 600 = 256 + 256 + 88.
  const Case kCases[] = {{255, false, {}}, {256, true, {256}}, {257, true, {256, 1}}, {600, true, {256, 256, 88}}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.size);
    Bytes data(c.size);
    for (size_t i = 0; i < c.size; ++i) data[i] = static_cast<uint8_t>(i * 13);
    std::string from = root_.File("from"), to = root_.File("to");
    tesk_test::WriteFile(from, data);
    // A target left by an earlier case would spoil the check that a refused copy creates none.
    std::filesystem::remove(to);
    g_writeSizes.clear();
    EXPECT_EQ(UlsecCopyFile(from.c_str(), to.c_str()), c.copied);
    EXPECT_EQ(g_writeSizes, c.blocks);
    if (c.copied) {
      EXPECT_EQ(tesk_test::ReadFile(to), data);
    } else {
      EXPECT_FALSE(std::filesystem::exists(to));
    }
  }
  EXPECT_FALSE(UlsecCopyFile(root_.File("missing").c_str(), root_.File("to").c_str()));
}

TEST_F(UlsecFileTest, SecureDeletionOverwritesSevenTimes) {
  struct Case {
    size_t size;
    size_t writes;
  };
  // Writes are blocks times passes: 300 bytes take two blocks, and 2 * 7 = 14. An empty file is
  // written zero times but is still opened for each pass and removed.
  constexpr Case kCases[] = {{0, 0}, {100, 7}, {300, 14}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.size);
    std::string path = root_.File("victim");
    tesk_test::WriteFile(path, Bytes(c.size, 0x5A));
    g_opens = 0;
    g_writeSizes.clear();
    EXPECT_TRUE(UlsecDeleteFileSafe(path.c_str()));
    EXPECT_EQ(g_opens, 1 + 7);  // the length, then one open per pass
    EXPECT_EQ(g_writeSizes.size(), c.writes);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  EXPECT_FALSE(UlsecDeleteFileSafe(root_.File("missing").c_str()));
}

// ---- Integrity. ----
TEST_F(UlsecFileTest, IntegrityAndHmacChecks) {
  uint8_t data[40];
  memset(data, 7, sizeof(data));
  // Two adjacent slices, 10 and 30 bytes, that together cover data, so hashing the list must equal
  // hashing the 40 bytes at once.
  UlsecBuff items[2] = {{data, 10}, {data + 10, 30}};
  uint8_t digest[32];
  uint32_t dlen = 32;
  ASSERT_EQ(CacDigest(0x404, data, 40, digest, &dlen), 0u);  // the list hashes as the whole
  EXPECT_EQ(UlsecCheckIntegrity(0x404, items, 2, digest, 32), 0u);
  // One changed bit leaves the length right, so this reaches the comparison. The calls after it
  // keep the altered digest, yet report a failed creation because they do not get as far as
  // comparing.
  digest[31] ^= 1;
  EXPECT_EQ(UlsecCheckIntegrity(0x404, items, 2, digest, 32), ULSEC_ERR_HASH_MISMATCH);
  // A shorter expected value leaves no room for the digest.
  EXPECT_EQ(UlsecCheckIntegrity(0x404, items, 2, digest, 31), ULSEC_ERR_HASH_CREATE);
  EXPECT_EQ(UlsecCheckIntegrity(0x999, items, 2, digest, 32), ULSEC_ERR_HASH_CREATE);

  uint8_t keyBytes[32] = {3};
  UlsecBuff key{keyBytes, 32};
  uint8_t mac[64];
  // len goes in as the room available, 64, and comes back as the code's length, 32.
  UlsecBuff macOut{mac, 64};
  ASSERT_EQ(UlsecCreateHmacCode(0x804, items, 2, &key, &macOut), 0u);
  ASSERT_EQ(macOut.len, 32u);
  struct Case {
    const char *name;
    uint32_t len;
    int flip;  // byte to change, or -1
    uint32_t rc;
  };
  // Changing the first and the last byte shows that the comparison covers both ends. The 16-byte
  // case is a correct prefix and must still be refused, since a shortened code is easier to hit by
  // chance.
  constexpr Case kCases[] = {
      {"equal", 32, -1, 0},
      {"last byte differs", 32, 31, ULSEC_ERR_HMAC_MISMATCH},
      {"first byte differs", 32, 0, ULSEC_ERR_HMAC_MISMATCH},
      {"shorter than the algorithm's", 16, -1, ULSEC_ERR_INVALID_ARG},
      {"empty", 0, -1, ULSEC_ERR_INVALID_ARG},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    uint8_t expected[64];
    memcpy(expected, mac, sizeof(expected));
    if (c.flip >= 0) expected[c.flip] ^= 0x80;
    UlsecBuff exp{expected, c.len};
    EXPECT_EQ(UlsecCheckHmacCode(0x804, items, 2, &key, &exp), c.rc);
  }
  UlsecBuff exp{mac, 32};
  // The expected code is right in these two calls, so the refusal comes from the empty list and
  // from the missing key.
  EXPECT_EQ(UlsecCheckHmacCode(0x804, items, 0, &key, &exp), ULSEC_ERR_INVALID_ARG);
  EXPECT_EQ(UlsecCheckHmacCode(0x804, items, 2, nullptr, &exp), ULSEC_ERR_INVALID_ARG);
}

// ---- Log line. ----
std::vector<std::string> g_lines;
std::vector<std::string> g_files;
// Copies the strings, because the pointers need not stay valid after the callback returns.
void CaptureLog(int, const char *module, const char *file, int, const char *text) {
  EXPECT_STREQ(module, "ULSEC_CBB");
  g_lines.push_back(text);
  g_files.push_back(file);
}

TEST_F(UlsecTest, LogLineEndsInOneCrLf) {
  UlsecCallbacks t = tesk_test::AdapterCallbacks();
  t.basicRely.writeLog = CaptureLog;
  ASSERT_EQ(UlsecRegFuncEx(&t), 0u);
  struct Case {
    const char *message;
    const char *body;
  };
  // At most one line end, "\n" or "\r\n", is taken off before "\r\n" is added. Hence "two lf\n\n"
  // keeps its first "\n", and an empty message still gives a line.
  constexpr Case kCases[] = {
      {"plain", "plain\r\n"}, {"lf\n", "lf\r\n"}, {"crlf\r\n", "crlf\r\n"}, {"two lf\n\n", "two lf\n\r\n"},
      {"", "\r\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.message);
    g_lines.clear();
    UlsecLog("dir/sub/c.cpp", 1, 2, "%s", c.message);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].rfind("(UTC) ", 0), 0u);
    EXPECT_EQ(g_lines[0].substr(26), c.body);  // "(UTC) YYYY-MM-DD hh:mm:ss " is 26 characters
  }
  // The file name is cut to the part after the last separator: "dir/sub/c.cpp" arrives as "c.cpp".
  EXPECT_EQ(g_files.back(), "c.cpp");
  UlsecLog("a/dir\\unit.cpp", 1, 2, "x");  // a backslash wins over slashes
  EXPECT_EQ(g_files.back(), "unit.cpp");
  // 26 characters of stamp: a message of 483 fits, one of 484 is dropped.
  g_lines.clear();
  UlsecLog(__FILE__, __LINE__, 2, "%s", std::string(483, 'm').c_str());
  ASSERT_EQ(g_lines.size(), 1u);
  // 26 + 483 + 2 = 511 characters, or 512 bytes with the terminator.
  EXPECT_EQ(g_lines[0].size(), 26u + 483u + 2u);
  UlsecLog(__FILE__, __LINE__, 2, "%s", std::string(484, 'm').c_str());
  // Still one line: a message that is too long is left out entirely, not shortened.
  EXPECT_EQ(g_lines.size(), 1u);
}

}  // namespace
