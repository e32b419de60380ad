// Class memory: the two class tables, class picks, the dynamic fallback, and the allocator template.
#include <gtest/gtest.h>

#include <new>

#include "cm_allocator.h"
#include "cm_base.h"
#include "cm_cpp_mem.h"
#include "common/cm_test_util.h"

namespace {

// Drives class memory through its allocate and free calls and judges each block by the slab id in
// the 8 bytes in front of it: 0 means dynamic memory, any other value names the class that served
// it. The pool is process-wide state, so a test that creates the classes has to end them before
// the next one starts. Captured log lines are the second witness, since a class that cannot serve
// a request is logged even when the caller still gets a block.
u64 header_of(void *mem) { return reinterpret_cast<CM_CPP_MEM_WRAPPER_S *>(static_cast<char *>(mem) - 8)->slabId; }

// Each fixsize is the size in the name plus 8 bytes for the header, as in 16 + 8 = 24. The two
// tables differ only in minnum, and not in every row: cm_cpp_2048 has 512 in both.
TEST(CmCppMemTables, TheTwoTablesAsGiven) {
  struct Row {
    const char *name;
    u32 fixsize, normal_min, daz_min, max;
    u64 attr;
  } rows[] = {
      {"cm_cpp_16", 24, 8192, 2048, 65536, 0x20b},      {"cm_cpp_32", 40, 8192, 2048, 65536, 0x20b},
      {"cm_cpp_64", 72, 8192, 2048, 65536, 0x20b},      {"cm_cpp_128", 136, 4096, 2048, 65536, 0x20b},
      {"cm_cpp_256", 264, 2048, 1024, 65536, 0x20b},    {"cm_cpp_512", 520, 1024, 512, 65536, 0x20b},
      {"cm_cpp_1024", 1032, 512, 256, 32768, 0x209},    {"cm_cpp_2048", 2056, 512, 512, 32768, 0x209},
      {"cm_cpp_4096", 4104, 256, 128, 32768, 0x209},    {"cm_cpp_8192", 8200, 64, 32, 32768, 0x209},
      {"cm_cpp_16384", 16392, 32, 16, 16384, 0x209},    {"cm_cpp_32768", 32776, 16, 8, 16384, 0x209},
      {"cm_cpp_65536", 65544, 8, 4, 16384, 0x209},
  };
  // The rows are matched by index, so they must stay in table order, smallest class first, and a
  // new class needs a new row here.
  for (u32 i = 0; i < CM_CPP_MEM_CLASS_NUM; ++i) {
    for (const CM_MEM_CONFIG_S *table : {g_cppMemConfig, g_cppMemConfigForDaz}) {
      const CM_MEM_CONFIG_S &c = table[i];
      SCOPED_TRACE(rows[i].name);
      EXPECT_STREQ(rows[i].name, c.name);
      EXPECT_EQ(rows[i].fixsize, c.fixsize);
      // The expected column is chosen by comparing table addresses, so the loop above must hand
      // over the global arrays themselves.
      EXPECT_EQ(table == g_cppMemConfig ? rows[i].normal_min : rows[i].daz_min, c.minnum);
      EXPECT_EQ(rows[i].max, c.maxnum);
      EXPECT_EQ(rows[i].attr, c.attribute);
    }
  }
}

class CmCppMem : public ::testing::Test {
 protected:
  // Runs even when an ASSERT leaves a test early, so the classes do not leak into the next test.
  // The check on inited avoids the log line that ending an absent pool writes.
  void TearDown() override {
    if (tvax_atomic_read(&CmGetCppMemPool()->inited) == 1) CmFiniCppMemPool();
  }
};

// The cases sit on both sides of a class limit. With the header, 16 needs 24 bytes and fits the
// first class, while 17 needs 25 and moves to the 40-byte one; 65537 needs 65545, one more than
// the largest fixsize of 65544.
TEST_F(CmCppMem, ClassPicksWithTheClasses) {
  cm_test::FreshClock fresh_clock;
  ASSERT_EQ(0, CmInitCppMemPool());
  struct Case {
    size_t size;
    const char *klass;  // null: dynamic memory
  } cases[] = {{0, "cm_cpp_16"},     {16, "cm_cpp_16"},     {17, "cm_cpp_32"},   {4096, "cm_cpp_4096"},
               {4097, "cm_cpp_8192"}, {65536, "cm_cpp_65536"}, {65537, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    // A new capture for each case keeps the counts below from including earlier cases.
    cm_test::CmLog log;
    void *p = CmCommonMalloc(c.size, "ClassPicks");
    ASSERT_NE(nullptr, p);
    // Writes the full requested length, to show the block is usable to its last byte. Size 0
    // writes nothing but must still have produced a block.
    memset(p, 0x5A, c.size);
    if (c.klass == nullptr) {
      EXPECT_EQ(0u, header_of(p));
      EXPECT_EQ(1u, log.count("CM_MEM: alloc mem fail, size(65545) slabNum (13), inited (1), (ClassPicks)."));
    } else {
      const CM_MEM_CONFIG_S *row = nullptr;
      // The row is looked up by name because slab ids are given out when the pool is created and
      // cannot be written into the case list.
      for (const CM_MEM_CONFIG_S &r : g_cppMemConfig) {
        if (strcmp(r.name, c.klass) == 0) row = &r;
      }
      ASSERT_NE(nullptr, row);
      EXPECT_EQ(row->slabId, header_of(p));
      EXPECT_EQ(0u, log.lines().size());
    }
    CmCommonFree(p, "ClassPicks");
  }
}

// 70000 is above the largest class, yet it must not log here: the failure line belongs to a pool
// that exists and cannot serve the size.
TEST_F(CmCppMem, WithoutClassesEveryBlockIsDynamicAndSilent) {
  cm_test::FreshClock fresh_clock;
  cm_test::CmLog log;
  for (size_t size : {0, 16, 70000}) {
    void *p = CmCommonMalloc(size, "t");
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, header_of(p));
    CmCommonFree(p, "t");
  }
  EXPECT_EQ(0u, log.lines().size());
  // A block made before the classes goes back to dynamic memory after they exist, and the other way.
  void *before = CmCommonMalloc(16, "t");
  ASSERT_EQ(0, CmInitCppMemPool());
  void *during = CmCommonMalloc(16, "t");
  EXPECT_NE(0u, header_of(during));
  // The header of this block still holds 0, although a request of the same size would now come
  // from a class.
  CmCommonFree(before, "t");
  CmFiniCppMemPool();
  void *after = CmCommonMalloc(1, "t");  // the classes are gone: dynamic again
  EXPECT_EQ(0u, header_of(after));
  CmCommonFree(after, "t");
  // Drops the earlier lines so that the count below covers only the free of null.
  log.clear();
  CmCommonFree(nullptr, "t");
  EXPECT_EQ(1u, log.count("mem is null"));
  (void)during;  // its slab went with the classes
}

TEST_F(CmCppMem, CreationAndTeardownEdges) {
  cm_test::FreshClock fresh_clock;
  cm_test::CmLog log;
  CmFiniCppMemPool();
  EXPECT_EQ(1u, log.count("CM_MEM: cpp mem pool not inited (0)."));
  // Adding the 8-byte header to SIZE_MAX - 3 would wrap to 4, and a tiny block would be returned
  // for a huge request. The log shows the size as requested, without the header.
  EXPECT_EQ(nullptr, CmCommonMalloc(SIZE_MAX - 3, "huge")) << "the header must not wrap the size around";
  EXPECT_EQ(1u, log.count("CM_MEM: alloc mem fail, size(18446744073709551612) huge."));
  EXPECT_EQ(-1, CmCreateCppMemPool(nullptr, 13));
  EXPECT_EQ(1u, log.count("CM_MEM: cpp mem slab info is NULL."));

  ASSERT_EQ(0, CmInitCppMemPoolForDaz());
  log.clear();
  // A second creation reports success but changes nothing. The zero slab id in the normal table
  // shows that none of its classes were made.
  EXPECT_EQ(0, CmInitCppMemPool());
  EXPECT_EQ(1u, log.count("CM_MEM: has register cpp mem."));
  EXPECT_EQ(g_cppMemConfigForDaz, CmGetCppMemPool()->slabsInfo) << "the first table stays";
  EXPECT_EQ(0u, g_cppMemConfig[0].slabId);
  EXPECT_EQ(1, tvax_atomic_read(&CmGetCppMemPool()->inited));
  CmFiniCppMemPool();
  EXPECT_EQ(0, tvax_atomic_read(&CmGetCppMemPool()->inited));
  // Index 12 is the last of the 13 rows, so ending the pool has to reset ids through the whole
  // table.
  EXPECT_EQ(0u, g_cppMemConfigForDaz[12].slabId);

  // A table whose slab cannot be made: nothing stays, a later creation may try again.
  CM_MEM_CONFIG_S bad[2] = {{0, "ok", 24, 1, 4, 0}, {0, "bad", 40, 9, 4, 0}};
  // The second row asks for a minimum of 9 with a maximum of 4, so it fails after the first row's
  // slab was made. The zero id in the first row shows that this slab was undone.
  EXPECT_EQ(-1, CmCreateCppMemPool(bad, 2));
  EXPECT_EQ(0u, bad[0].slabId);
  EXPECT_EQ(0, tvax_atomic_read(&CmGetCppMemPool()->inited));
  EXPECT_EQ(1u, log.count("CM_MEM: create cpp mem pool failed."));
}

TEST_F(CmCppMem, ExhaustedClassesMoveUpThenToDynamicMemory) {
  cm_test::FreshClock fresh_clock;
  // The limits are tiny on purpose: two blocks in the first class and one in the second, so the
  // fourth request finds both full.
  CM_MEM_CONFIG_S table[2] = {{0, "t_16", 24, 2, 2, 0}, {0, "t_32", 40, 1, 1, 0}};
  ASSERT_EQ(0, CmCreateCppMemPool(table, 2));
  cm_test::CmLog log;
  void *a = CmCommonMalloc(16, "t");
  void *b = CmCommonMalloc(16, "t");
  void *c = CmCommonMalloc(16, "t");
  void *d = CmCommonMalloc(16, "t");
  EXPECT_EQ(table[0].slabId, header_of(a));
  EXPECT_EQ(table[0].slabId, header_of(b));
  EXPECT_EQ(table[1].slabId, header_of(c));
  EXPECT_EQ(0u, header_of(d));
  // The logged size is the request with its header, 16 + 8 = 24, also when the 40-byte class is
  // the one that is full.
  EXPECT_EQ(3u, log.count("CM_MEM: alloc mem fail, size(24) t."));  // t_16 once, then both for d
  for (void *p : {a, b, c, d}) CmCommonFree(p, "t");
}

TEST(CmAllocator, TemplateOverDynamicMemory) {
  // The limit is the largest 64-bit value divided by the 4 bytes of an int, rounded down.
  EXPECT_EQ(0x3FFFFFFFFFFFFFFFull, (torvo::allocator<int, 392>().max_size()));
  // Allocators with the same second argument compare equal whatever their element type, so
  // containers may exchange storage.
  EXPECT_TRUE((torvo::allocator<int, 392>() == torvo::allocator<char, 392>()));
  EXPECT_FALSE((torvo::allocator<int, 392>() != torvo::allocator<int, 392>()));

  torvo::string s = "a class string long enough to leave the small buffer";
  s += "!";
  torvo::vector<torvo::string> v = {s, "two"};
  torvo::map<int, torvo::string> m;
  m[3] = v[1];
  EXPECT_EQ("two", m[3]);
  EXPECT_EQ('!', v[0].back());

  // Every block comes from the memory-pool library's dynamic memory: freeing one through it works.
  torvo::allocator<u64, 392> a;
  u64 *p = a.allocate(4, nullptr);
  p[3] = 1;
  EXPECT_EQ(0, tvmm_free(p, 392, "t"));
  EXPECT_THROW(a.allocate(a.max_size()), std::bad_alloc);
  // With 8-byte elements the limit is 2^61 - 1; three more make 2^61 + 2, whose byte count wraps
  // to 16. Without a check before the multiplication this call would succeed with a far too small
  // block.
  EXPECT_THROW(a.allocate(a.max_size() + 3), std::bad_alloc) << "no wrapped-around small block";
}

struct Probe : torvo::cm::cm_base {
  int value = 9;
};

// Does not use the fixture, so it has to end the pool itself, after every object is deleted.
TEST(CmAllocator, CmBaseObjectsComeFromClassMemory) {
  ASSERT_EQ(0, CmInitCppMemPool());
  Probe *p = new Probe;
  EXPECT_EQ(g_cppMemConfig[0].slabId, header_of(p));  // 16 bytes: a vtable pointer and an int
  EXPECT_EQ(9, p->value);
  delete p;
  // Only the contents are checked for the array: the compiler may keep an element count ahead of
  // the first element, so arr need not be the start of the block.
  Probe *arr = new Probe[3];
  EXPECT_EQ(9, arr[2].value);
  delete[] arr;
  CmFiniCppMemPool();
}

}  // namespace
