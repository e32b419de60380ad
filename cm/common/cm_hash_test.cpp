// The string hash, the string-keyed map and the locked wrapper of the platform hash.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "cm_hash.h"
#include "cm_test_util.h"

namespace {

TEST(CmHashFunc, Vectors) {
  // The tail rules: a 3-byte tail adds only its third byte, a 2-byte tail only its second, only a
  // 1-byte tail is multiplied and mixed.
  const u32 m = 0xc6a4a793u;
  auto tail1 = [&](u32 h, u8 b) {
    h += b;
    h *= m;
    return h ^ (h >> 24);
  };
  struct Case {
    std::string text;
    u32 seed;
    u32 want;
  } cases[] = {
      {"abc", 0, 0x5450f6b9u},
      {"", 0, 0},
      {"", 7, 7},
      {"xbc", 0, 0x5450f6b9u},                             // the first of three bytes is never read
      {"ab", 0, (2u * m) + (static_cast<u32>('b') << 8)},  // nor the first of two
      {"a", 0, tail1(m, 'a')},
      {std::string("\xff", 1), 0, tail1(m, 0xff)},         // bytes are unsigned
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.want, cm_hash_func(c.text.data(), static_cast<u32>(c.text.size()), c.seed));
  }
  // Four bytes: one little-endian word mixed.
  u32 h = 4u * m;
  h += 0x64636261u;
  h *= m;
  h ^= h >> 16;
  EXPECT_EQ(h, cm_hash_func("abcd", 4, 0));
  EXPECT_NE(cm_hash_func("abcd", 4, 0), cm_hash_func("abce", 4, 0));
}

class CmHashMap : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mem_.ok());
    ASSERT_EQ(CM_HASH_CODE_OK, cm_hash_map_init(&map_, 8));
  }
  void TearDown() override { cm_hash_map_finit(&map_); }
  cm_test::FreshClock clock_;
  cm_test::CmMemory mem_;
  CM_HASH_MAP_S map_{};
};

TEST_F(CmHashMap, KeysChainsAndDeletes) {
  int items[8] = {};
  const std::string k64(64, 'k'), k65(65, 'k');
  EXPECT_EQ(CM_HASH_CODE_OK, cm_hash_map_insert(&map_, k64.data(), 64, &items[0]));
  EXPECT_EQ(CM_HASH_CODE_FAIL, cm_hash_map_insert(&map_, k65.data(), 65, &items[1]));
  EXPECT_EQ(CM_HASH_CODE_OK, cm_hash_map_insert(&map_, "", 0, &items[2]));
  void *out = nullptr;
  EXPECT_EQ(CM_HASH_CODE_OK, cm_hash_map_search(&map_, "", 0, &out));
  EXPECT_EQ(&items[2], out);
  EXPECT_EQ(CM_HASH_CODE_EXIST, cm_hash_map_insert(&map_, k64.data(), 64, &items[3]));
  EXPECT_EQ(CM_HASH_CODE_OK, cm_hash_map_search(&map_, k64.data(), 64, &out));
  EXPECT_EQ(&items[0], out) << "the first item stays";

  // "abc" and "xyc" hash alike (the first two of three bytes are skipped): one chain, told apart by
  // their bytes; so is a third key of that chain.
  ASSERT_EQ(cm_hash_func("abc", 3, 0), cm_hash_func("xyc", 3, 0));
  EXPECT_EQ(CM_HASH_CODE_OK, cm_hash_map_insert(&map_, "abc", 3, &items[4]));
  EXPECT_EQ(CM_HASH_CODE_OK, cm_hash_map_insert(&map_, "xyc", 3, &items[5]));
  EXPECT_EQ(CM_HASH_CODE_OK, cm_hash_map_insert(&map_, "qqc", 3, &items[6]));
  const u32 chain = cm_hash_func("abc", 3, 0) & 7;
  int in_chain = 0;
  for (CM_HASH_ENTRY_S *e = map_.bucket_array[chain]; e != nullptr; e = e->next) ++in_chain;
  EXPECT_GE(in_chain, 3);
  EXPECT_EQ(CM_HASH_CODE_OK, cm_hash_map_search(&map_, "xyc", 3, &out));
  EXPECT_EQ(&items[5], out);
  // Delete from the middle of the chain: both neighbours stay reachable.
  EXPECT_EQ(CM_HASH_CODE_OK, cm_hash_map_delete(&map_, "xyc", 3, &out));
  EXPECT_EQ(&items[5], out);
  EXPECT_EQ(CM_HASH_CODE_NOT_EXIST, cm_hash_map_search(&map_, "xyc", 3, &out));
  EXPECT_EQ(CM_HASH_CODE_NOT_EXIST, cm_hash_map_delete(&map_, "xyc", 3, &out));
  EXPECT_EQ(CM_HASH_CODE_OK, cm_hash_map_search(&map_, "abc", 3, &out));
  EXPECT_EQ(&items[4], out);
  EXPECT_EQ(CM_HASH_CODE_OK, cm_hash_map_search(&map_, "qqc", 3, &out));
  EXPECT_EQ(&items[6], out);
  EXPECT_EQ(CM_HASH_CODE_NOT_EXIST, cm_hash_map_search(&map_, "abd", 3, &out));
  EXPECT_EQ(CM_HASH_CODE_NOT_EXIST, cm_hash_map_search(&map_, "ab", 2, &out));

  EXPECT_EQ(CM_HASH_CODE_FAIL, cm_hash_map_search(nullptr, "a", 1, &out));
  EXPECT_EQ(CM_HASH_CODE_FAIL, cm_hash_map_search(&map_, nullptr, 1, &out));
  EXPECT_EQ(CM_HASH_CODE_FAIL, cm_hash_map_search(&map_, "a", 1, nullptr));
  EXPECT_EQ(CM_HASH_CODE_FAIL, cm_hash_map_insert(&map_, nullptr, 1, &items[0]));
  EXPECT_EQ(CM_HASH_CODE_FAIL, cm_hash_map_delete(&map_, "a", 1, nullptr));
}

TEST_F(CmHashMap, WalksAndFinit) {
  int items[5] = {};
  for (int i = 0; i < 5; ++i) {
    std::string key = "key" + std::to_string(i);
    ASSERT_EQ(CM_HASH_CODE_OK, cm_hash_map_insert(&map_, key.data(), static_cast<u32>(key.size()), &items[i]));
  }
  struct Walk {
    int calls = 0;
    s32 result;
  };
  auto fn = [](const char *, u32, void *, void *ctx) -> s32 {
    auto *w = static_cast<Walk *>(ctx);
    ++w->calls;
    return w->result;
  };
  Walk all{0, CM_HASH_CODE_FINISH};
  EXPECT_EQ(0, cm_hash_map_for_each(&map_, fn, 0, &all));
  EXPECT_EQ(5, all.calls) << "unchecked: every entry, whatever the callbacks say";
  Walk first{0, CM_HASH_CODE_FINISH};
  EXPECT_EQ(CM_HASH_CODE_FINISH, cm_hash_map_for_each(&map_, fn, 1, &first));
  EXPECT_EQ(1, first.calls);
  static int ex_calls;
  ex_calls = 0;
  EXPECT_EQ(0, cm_hash_map_for_each_ex(&map_, [](void *) -> s32 { return ++ex_calls, 1; }, 0));
  EXPECT_EQ(5, ex_calls);
  EXPECT_EQ(0, cm_hash_map_for_each(&map_, nullptr, 1, nullptr));

  // finit frees every entry but no item; the LV classes get all their blocks back.
  cm_hash_map_finit(&map_);
  EXPECT_EQ(nullptr, map_.bucket_array);
  EXPECT_EQ(0u, map_.array_length);
  EXPECT_EQ(0, cm_memStatRead(&mem_.lv(0)).burst);
  EXPECT_EQ(0, cm_memStatRead(&mem_.lv(1)).burst);
  void *out = nullptr;
  EXPECT_EQ(CM_HASH_CODE_FAIL, cm_hash_map_search(&map_, "key1", 4, &out)) << "init again before use";
  cm_hash_map_finit(nullptr);
}

TEST(CmHashMapMemory, InitWithoutLvMemoryFails) {
  cm_test::FreshClock clock;
  CM_HASH_MAP_S map{};
  EXPECT_EQ(CM_HASH_CODE_FAIL, cm_hash_map_init(&map, 8));
  EXPECT_EQ(nullptr, map.bucket_array);
  EXPECT_EQ(0u, map.array_length);
  EXPECT_EQ(CM_HASH_CODE_FAIL, cm_hash_map_init(nullptr, 8));
  EXPECT_EQ(CM_HASH_CODE_FAIL, cm_hash_map_insert(&map, "a", 1, nullptr));
}

struct HashRec {
  tvax_hash_data_s h;
  int value;
};

TEST(CmHashWrapper, LockedOperationsAndUnlockedWalks) {
  cm_test::FreshClock clock;
  cm_hash_s table{};
  ASSERT_EQ(0, cm_hash_create(4, &table));
  std::vector<HashRec> recs(6);
  for (int i = 0; i < 6; ++i) {
    recs[i].h.uiKey1 = static_cast<u32>(i % 2);
    recs[i].h.ullKey2 = static_cast<u64>(i);
    recs[i].value = i;
    ASSERT_EQ(0, cm_hash_insert(&table, &recs[i]));
  }
  EXPECT_EQ(TVAX_HASH_EXIST, cm_hash_insert(&table, &recs[2]));
  void *out = nullptr;
  ASSERT_EQ(0, cm_hash_search(&table, 1, 3, &out));
  EXPECT_EQ(3, static_cast<HashRec *>(out)->value);
  EXPECT_NE(0, cm_hash_search(&table, 0, 3, &out));
  // A walk callback may call the locked operations of its table: the walk takes no lock.
  static cm_hash_s *walked;
  walked = &table;
  EXPECT_EQ(0, cm_hash_for_each(
                   &table,
                   [](void *r) -> s32 {
                     void *gone = nullptr;
                     auto *rec = static_cast<HashRec *>(r);
                     return rec->value % 3 == 0 ? cm_hash_delete(walked, rec->h.uiKey1, rec->h.ullKey2, &gone) : 0;
                   },
                   true));
  EXPECT_NE(0, cm_hash_search(&table, 0, 0, &out));
  EXPECT_NE(0, cm_hash_search(&table, 1, 3, &out));
  int sum = 0;
  EXPECT_EQ(0, cm_hash_for_each_ex(
                   &table, [](void *r, void *acc) -> s32 { return *static_cast<int *>(acc) += static_cast<HashRec *>(r)->value, 0; },
                   &sum, false));
  EXPECT_EQ(1 + 2 + 4 + 5, sum);
  EXPECT_EQ(0, cm_hash_lock(&table));
  EXPECT_EQ(0, cm_hash_unlock(&table));
  static int destroyed;
  destroyed = 0;
  EXPECT_EQ(0, cm_hash_destory(&table, [](void *) { ++destroyed; }));
  EXPECT_EQ(4, destroyed);

  cm_test::CmLog log;
  EXPECT_EQ(-1, cm_hash_create(4, nullptr));
  EXPECT_EQ(-1, cm_hash_destory(nullptr, nullptr));
  EXPECT_EQ(-1, cm_hash_insert(nullptr, &recs[0]));
  EXPECT_EQ(-1, cm_hash_delete(nullptr, 0, 0, &out));
  EXPECT_EQ(-1, cm_hash_search(nullptr, 0, 0, &out));
  EXPECT_EQ(-1, cm_hash_for_each(nullptr, nullptr, false));
  EXPECT_EQ(-1, cm_hash_for_each_ex(nullptr, nullptr, nullptr, false));
  EXPECT_EQ(-1, cm_hash_lock(nullptr));
  EXPECT_EQ(-1, cm_hash_unlock(nullptr));
  EXPECT_EQ(9u, log.count("cm hash data is NULL."));
}

}  // namespace
