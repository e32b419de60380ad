// The adapter memory: its four pools, their limits and attributes, and the size classes by sub-module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm_adapter.h"
#include "common/cm_test_util.h"

namespace cm_adapter_mem_test {

// The pools made for the case and taken down after it.
class AdapterPools : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, cm_adapter_init_umm(392, false)); }
  void TearDown() override { EXPECT_EQ(0, cm_adapter_fini_umm()); }
  cm_test::FreshClock clock_;
};

TEST_F(AdapterPools, TableAsMadeAndASecondStartMakesNothing) {
  struct Row {
    const char *name;
    u32 fixsize, num;
    u64 memtype;
  } want[] = {{"CM_ADAPTER_MPOOL_kv_cb_s", 96, 100, 4},
              {"CM_ADAPTER_MPOOL_msg_contex_s", 24, 10, 8},
              {"CM_ADAPTER_MPOOL_msg_obj_s", 56, 5, 8},
              {"cm_msg_eidobj_ht_data_s", 48, 4, 8}};
  ASSERT_EQ(4u, cm_adapter_mem_slab_num());
  for (u32 i = 0; i < 4; ++i) {
    const CM_ADAPTER_UMM_MEM_INFO_S *info = cm_adapter_mem_slab_by_idx(i);
    ASSERT_NE(nullptr, info);
    EXPECT_STREQ(want[i].name, info->name);
    EXPECT_EQ(want[i].fixsize, info->fixsize);
    EXPECT_EQ(want[i].num, info->minnum);
    EXPECT_EQ(want[i].num, info->maxnum);
    // The memory-lock bit, once a start added it, stays for the life of the process.
    EXPECT_EQ(want[i].memtype, info->memtype & ~u64{TVMM_ATTR_RESERVED_MEM_MLOCK});
    EXPECT_NE(0u, info->memPoolId);
  }
  EXPECT_EQ(nullptr, cm_adapter_mem_slab_by_idx(4));
  cm_test::CmLog log;
  const tvmm_slab_id_t before = cm_adapter_mem_slab_by_idx(2)->memPoolId;
  EXPECT_EQ(0, cm_adapter_init_mpool(392, false));
  EXPECT_EQ(1u, log.count("CM: adapter memory is inited already"));
  EXPECT_EQ(before, cm_adapter_mem_slab_by_idx(2)->memPoolId);
}

TEST_F(AdapterPools, SizesPoolIdsAndExhaustion) {
  cm_test::CmLog log;
  struct Case {
    u32 pool;
    u64 size;
    const char *line;
  } refused[] = {{2, 55, "size error! size=55, fixsize=56"},
                 {2, 57, "size error! size=57, fixsize=56"},
                 {4, 56, "pool id error!"}};
  for (const Case &c : refused) {
    EXPECT_EQ(nullptr, cm_adapter_mem_malloc(c.pool, c.size)) << c.line;
    EXPECT_EQ(1u, log.count(c.line)) << c.line;
  }
  // Five message objects, four table entries: the next of each is refused while the others live.
  for (const auto &[pool, size, n] : std::vector<std::tuple<u32, u64, int>>{{2, 56, 5}, {3, 48, 4}}) {
    std::vector<void *> taken;
    for (int i = 0; i < n; ++i) {
      void *p = cm_adapter_mem_malloc(pool, size);
      ASSERT_NE(nullptr, p);
      EXPECT_EQ(0, static_cast<unsigned char *>(p)[size - 1]);
      taken.push_back(p);
    }
    log.clear();
    EXPECT_EQ(nullptr, cm_adapter_mem_malloc(pool, size));
    EXPECT_EQ(1u, log.count("alloc mem fail"));
    for (void *p : taken) cm_adapter_mem_free(pool, p);
    void *again = cm_adapter_mem_malloc(pool, size);
    EXPECT_NE(nullptr, again);
    cm_adapter_mem_free(pool, again);
  }
  log.clear();
  cm_adapter_mem_free(2, nullptr);
  EXPECT_EQ(1u, log.count("mem null, pool 2"));
  int dummy = 0;
  cm_adapter_mem_free(4, &dummy);
  EXPECT_EQ(1u, log.count("pool id (4)"));
}

TEST(AdapterMemLock, AttributesAndARestartMakesItsPoolsAgain) {
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  ASSERT_EQ(0, cm_adapter_init_umm(392, true));
  EXPECT_EQ(1u, log.count("Set cm adapter mem lock."));
  EXPECT_EQ(1u, log.count("attr (0x204)"));
  EXPECT_EQ(3u, log.count("attr (0x208)"));
  ASSERT_EQ(0, cm_adapter_fini_umm());
  EXPECT_EQ(0, g_is_adapter_memory_init);
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(0u, cm_adapter_mem_slab_by_idx(i)->memPoolId);
  // A layer started again in the process gets working pools, not the "inited already" shortcut.
  log.clear();
  ASSERT_EQ(0, cm_adapter_init_umm(392, false));
  EXPECT_EQ(0u, log.count("CM: adapter memory is inited already"));
  void *obj = cm_adapter_mem_malloc(CM_ADAPTER_MPOOL_msg_obj_s, sizeof(cm_msg_obj_s));
  EXPECT_NE(nullptr, obj);
  cm_adapter_mem_free(CM_ADAPTER_MPOOL_msg_obj_s, obj);
  EXPECT_EQ(0, cm_adapter_fini_umm());
  // The lock attribute stays in the table for the life of the process.
  EXPECT_EQ(0x208u, cm_adapter_mem_slab_by_idx(3)->memtype);
}

TEST(AdapterCtrlMsgMem, TablesBySubModule) {
  struct Case {
    u32 sub;
    u32 send_rows, recv_rows;
    u32 first_send_size, last_recv_size;
  } cases[] = {{0, 6, 5, 128, 4096},   {1, 8, 11, 16, 3145728},  {2, 5, 4, 128, 6000},  {3, 3, 3, 256, 4096},
               {4, 3, 3, 256, 4096},   {5, 5, 5, 256, 1048576},  {6, 8, 11, 16, 3145728}, {7, 8, 11, 16, 3145728}};
  for (const Case &c : cases) {
    const tvuc_ctrl_msg_info *send = nullptr;
    const tvuc_ctrl_msg_info *recv = nullptr;
    u32 sn = 0, rn = 0;
    ASSERT_EQ(0, cm_getCtrlMsgMemFromSubMid(c.sub, &send, &sn, &recv, &rn)) << c.sub;
    EXPECT_EQ(c.send_rows, sn) << c.sub;
    EXPECT_EQ(c.recv_rows, rn) << c.sub;
    EXPECT_EQ(c.first_send_size, send[0].uiMsgSize) << c.sub;
    EXPECT_EQ(c.last_recv_size, recv[rn - 1].uiMsgSize) << c.sub;
  }
  const tvuc_ctrl_msg_info *untouched = nullptr;
  u32 n = 77;
  EXPECT_EQ(-1, cm_getCtrlMsgMemFromSubMid(8, &untouched, &n, &untouched, &n));
  EXPECT_EQ(nullptr, untouched);
  EXPECT_EQ(77u, n);
  EXPECT_EQ(2u, cm_msgGetMsgType(CM_MSG_TYPE_LOCALE));
  EXPECT_EQ(0u, cm_msgGetMsgType(CM_MSG_TYPE_NORMAL));
  EXPECT_EQ(0u, cm_msgGetMsgType(5));
}

}  // namespace cm_adapter_mem_test
