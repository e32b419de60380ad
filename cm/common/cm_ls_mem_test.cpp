// LS-view memory: reserved arrays from the registered slab rows in table order, dynamic arrays, the
// header that every free checks, views, initial entries and the registration's life.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "cm_ls_view.h"
#include "cm_setup.h"
#include "cm_test_util.h"

namespace cm_ls_mem_test {

constexpr u32 kHead = sizeof(CM_LS_ARRAY_WRAPPER_S);
constexpr u32 kLs = sizeof(CM_LS_S);

// Views from their pool; the slab rows: one entry (one block), two entries, an unused row, 640 entries.
class CmLsMem : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mem_.ok());
    rows_ = {cm_test::pool(0, "ls_1", kHead + kLs, 1, 1), cm_test::pool(1, "ls_2", kHead + 2 * kLs, 1, 4),
             cm_test::pool(2, "ls_none", 0, 0, 0), cm_test::pool(3, "ls_640", kHead + 640 * kLs, 1, 2)};
    ASSERT_EQ(0, CmInitLsViewMem(rows_.data(), static_cast<u32>(rows_.size())));
  }
  void TearDown() override { EXPECT_EQ(0, CmFiniLsViewMem()); }
  s64 views_out() { return cm_memStatRead(&mem_.pools()[0]).burst; }

  tvax_test::FakeClock clock_{cm_test::fresh_clock_start_ns()};
  cm_test::CmMemory mem_{{cm_test::pool(CM_MPOOL_ls_view, "ls_view", sizeof(CM_LS_VIEW_S), 4, 64)}};
  std::vector<CM_UMM_MEM_INFO_S> rows_;
};

TEST_F(CmLsMem, ReservedArraysTakeTheFirstRowThatFits) {
  cm_test::CmLog log;
  CM_LS_S *one = CmMallocReservedLsArray(1);
  ASSERT_NE(nullptr, one);
  CM_LS_ARRAY_WRAPPER_S *w = CmLsArrayToWrapper(one);
  EXPECT_EQ(CM_LS_ARRAY_MAGIC, w->magic);
  EXPECT_EQ(CM_LS_MEM_TYPE_RESERVED, w->memType);
  EXPECT_EQ(1u, w->arrayLen);
  EXPECT_EQ(rows_[0].memPoolId, w->slabId);
  // The first row is spent: the next request that fits it falls to the second.
  CM_LS_S *next = CmMallocReservedLsArray(1);
  ASSERT_NE(nullptr, next);
  EXPECT_EQ(rows_[1].memPoolId, CmLsArrayToWrapper(next)->slabId);
  EXPECT_EQ(1u, log.count("CM_MEM: alloc mem fail, lsNum(1) TestBody."));
  EXPECT_EQ(nullptr, CmMallocReservedLsArray(641));
  EXPECT_EQ(1u, log.count("CM_MEM: alloc mem fail, lsNum(641) TestBody."));

  CmFreeLsArray(next);
  CmFreeLsArray(one);
  log.clear();
  EXPECT_EQ(-1, CmFreeLsArrayWrapper(w)) << "freed twice";
  EXPECT_EQ(1u, log.count("Ls array is invalid, magic is(0)"));
  CmFreeLsArray(nullptr);
  EXPECT_EQ(1u, log.count("Ls array is null"));
}

TEST_F(CmLsMem, AReservedArrayIsClearedAndInitialisedOverItsCapacity) {
  CM_LS_S *arr = CmMallocReservedLsArray(640);
  ASSERT_NE(nullptr, arr);
  for (u32 i = 0; i < 640; ++i) ASSERT_EQ(0u, arr[i].staticInfo.lsId);
  arr[639].staticInfo.lsId = 5;
  arr[639].dynamicInfo.sessionId = 6;
  CmInitLsArray(arr);
  for (u32 i = 0; i < 640; ++i) {
    ASSERT_EQ(CM_LS_RUN_STATE_ABNORMAL, arr[i].dynamicInfo.runState) << i;
    ASSERT_EQ(CM_LS_ROLE_IDLE, arr[i].dynamicInfo.role);
    ASSERT_EQ(CM_LS_MANAGEMENT_STATE_WORKING, arr[i].staticInfo.mgtState);
  }
  EXPECT_EQ(0u, arr[639].staticInfo.lsId);
  EXPECT_EQ(0u, arr[639].dynamicInfo.sessionId);
  CmFreeLsArray(arr);
  // A slow allocation is reported with its row and time.
  cm_test::CmLog log;
  const u64 t0 = clock_.now_ns();
  clock_.push_readings({t0, t0 + 25000000});
  arr = CmMallocReservedLsArray(2);
  ASSERT_NE(nullptr, arr);
  EXPECT_EQ(1u, log.count("Alloc (ls_2) ls_num (2) used (25000000) ns TestBody."));
  CmFreeLsArray(arr);
}

TEST_F(CmLsMem, DynamicArraysAndViews) {
  cm_test::CmLog log;
  CM_LS_S *empty = CmMallocDynamicLsArray(0);
  ASSERT_NE(nullptr, empty) << "a valid, empty array";
  EXPECT_EQ(CM_LS_SLAB_DYNAMIC, CmLsArrayToWrapper(empty)->slabId);
  EXPECT_EQ(CM_LS_MEM_TYPE_DYNAMIC, CmLsArrayToWrapper(empty)->memType);
  CmFreeLsArray(empty);
  CM_LS_S *five = CmMallocDynamicLsArray(5);
  ASSERT_NE(nullptr, five);
  memset(five, 0x5A, 5 * kLs);
  CmInitLsArray(five);
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(CM_LS_RUN_STATE_ABNORMAL, five[i].dynamicInfo.runState);
  CmFreeLsArray(five);

  CM_LS_VIEW_S *none = CmMallocReservedLsView(0);
  ASSERT_NE(nullptr, none);
  EXPECT_EQ(nullptr, none->lsArray);
  EXPECT_EQ(1u, log.count("Lsnum is 0, no need to allocate lsarray memory."));
  CmFreeLsView(none);
  CM_LS_VIEW_S *reserved = CmMallocReservedLsView(2);
  ASSERT_NE(nullptr, reserved);
  CM_LS_VIEW_S *dynamic = CmMallocDynamicLsView(0);
  ASSERT_NE(nullptr, dynamic);
  ASSERT_NE(nullptr, dynamic->lsArray);
  EXPECT_EQ(2, views_out());
  CmFreeLsView(reserved);
  CmFreeLsView(dynamic);
  EXPECT_EQ(0, views_out());
  EXPECT_EQ(nullptr, CmMallocReservedLsView(1000)) << "no row fits";
  EXPECT_EQ(1u, log.count("Allocate ls array ls_view failed."));
  EXPECT_EQ(0, views_out()) << "the view record went back";
  CmFreeLsView(nullptr);
  EXPECT_EQ(1u, log.count("Ls view is null"));
}

TEST_F(CmLsMem, AViewWithABadArrayIsKept) {
  cm_test::CmLog log;
  CM_LS_VIEW_S *view = CmMallocReservedLsView(0);
  ASSERT_NE(nullptr, view);
  std::vector<char> fake(kHead + kLs, 0);  // a header without the magic
  auto *w = reinterpret_cast<CM_LS_ARRAY_WRAPPER_S *>(fake.data());
  w->arrayLen = 1;
  view->lsArray = w->lsArray;
  strcpy(view->dsName, "dsx");
  view->lsNum = 1;
  CmFreeLsView(view);
  EXPECT_EQ(1u, log.count("View (dsx) array memory ("));
  EXPECT_EQ(1, views_out()) << "the view record stays";
  w->magic = CM_LS_ARRAY_MAGIC;
  w->memType = static_cast<CM_LS_MEM_TYPE_E>(2);
  EXPECT_EQ(-1, CmFreeLsArrayWrapper(w)) << "an unknown type";
  CmInitLsArray(w->lsArray);
  EXPECT_EQ(1u, log.count("Invalid ls array ("));
  view->lsArray = nullptr;
  CmFreeLsView(view);
  EXPECT_EQ(0, views_out());
}

TEST_F(CmLsMem, RegistrationLifeAndTheLimitPerDs) {
  cm_test::CmLog log;
  std::vector<CM_UMM_MEM_INFO_S> other = {cm_test::pool(0, "other", kHead + kLs, 1, 1)};
  EXPECT_EQ(-1, CmInitLsViewMem(other.data(), 1));
  EXPECT_EQ(1u, log.count("CM_MEM: has register ls array mem."));
  EXPECT_EQ(rows_.data(), CmGetLsArraySlabMgr()->slabsInfo) << "the first table stays";
  EXPECT_EQ(-1, CmInitLsViewMem(nullptr, 1));

  // A row whose pool cannot be destroyed stops the teardown there; a later call resumes.
  const tvmm_slab_id_t real = rows_[1].memPoolId;
  rows_[1].memPoolId = 999999;
  EXPECT_EQ(-1, CmFiniLsViewMem());
  EXPECT_EQ(0u, rows_[0].memPoolId);
  EXPECT_EQ(rows_.data(), CmGetLsArraySlabMgr()->slabsInfo);
  rows_[1].memPoolId = real;
  EXPECT_EQ(0, CmFiniLsViewMem());
  EXPECT_EQ(nullptr, CmGetLsArraySlabMgr()->slabsInfo);
  for (const CM_UMM_MEM_INFO_S &r : rows_) EXPECT_EQ(0u, r.memPoolId);
  EXPECT_EQ(nullptr, CmMallocReservedLsArray(1)) << "nothing registered";

  EXPECT_EQ(640u, CmGetMaxLsNumPerDs());
  g_cmAppScenario.isSurveillanceScenario = 1;
  EXPECT_EQ(32u, CmGetMaxLsNumPerDs());
  g_cmAppScenario.isSurveillanceScenario = 0;
}

}  // namespace cm_ls_mem_test
