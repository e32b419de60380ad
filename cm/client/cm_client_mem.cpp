// The counted set-up and tear-down of the CM memory of a client process and of the CM agent.
#include "cm_client_mem.h"

#include <string.h>

#include "common/cm_log.h"
#include "common/cm_ls_view.h"
#include "common/cm_protobuf.h"
#include "cpp/cm_cpp_mem.h"
#include "tvmm.h"

namespace {

// Runs as the last step of both set-ups, so a failed one leaves the flag at 0 and the next attempt
// starts from the beginning. The count starts at 1 for the caller that did the work.
void set_up_done(void) {
  tvax_atomic_set(&g_cm_umm_ref_count, 1);
  g_cm_umm_init_flag = 1;
}

// What lives in the partition goes before the partition: the heartbeat allocator's blocks, then the
// LS-array pools, then the fixed pools and size classes; the memory library refuses the other order.
void release_all_but_partition(void) {
  cm_finit_hb_pb_unpacking_allocator();
  (void)CmFiniLsViewMem();
  (void)cm_fini_mem_info();
}

}  // namespace

// Writes the flag into every row, false as well as true, so a value left by an earlier set-up does
// not survive. A null table is a no-op.
void cm_client_set_mlock(CM_UMM_MEM_INFO_S *memArray, u32 arrayLen, bool b) {
  for (u32 i = 0; memArray != nullptr && i < arrayLen; ++i) memArray[i].needMlock = b;
}

void cm_initMemIsneedWatchCp(char isNeedWatch) {
  // Neither source fills all 13 slots: the normal table copies 12 rows and leaves one zeroed, the
  // other copies 8 and leaves five. Clearing first keeps rows of a previous choice from staying
  // behind the shorter table.
  memset(s_cm_client_lv_mem_info, 0, sizeof(s_cm_client_lv_mem_info));
  if (isNeedWatch != 0) {
    memcpy(s_cm_client_lv_mem_info, s_cm_client_lv_mem_info_normal, sizeof(s_cm_client_lv_mem_info_normal));
  } else {
    memcpy(s_cm_client_lv_mem_info, s_cm_client_lv_mem_info_vbs, sizeof(s_cm_client_lv_mem_info_vbs));
  }
  cm_setMemIsNeedWatch(isNeedWatch);
}

// Adapts the tables to the kind of process and only edits them; the pools are registered later. A
// second-level process gets the C++ pool, the DPC counts and locked memory, a Daz process only its
// own C++ pool, and other processes keep their counts unlocked.
int cm_initMemIsDpc(void) {
  int ret = CmInitCurrentProcessInfo(__func__);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: cm get process level fail, ret(%d)", ret);
    return -1;
  }
  bool lock = false;
  if (CmIsSecondLevelProc()) {
    ret = CmInitCppMemPool();
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "CM_MEM: Init cpp mem failed, ret(%d)", ret);
      return -1;
    }
    ret = cm_reset_mem_spec(s_cm_client_mem_dpc_spec, CM_CLIENT_MEM_DPC_SPEC_NUM, s_cm_client_mem_info,
                            CM_CLIENT_MEM_NUM);
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "CM_MEM: reset mem failed, ret(%d)", ret);
      return -1;
    }
    ret = cm_reset_mem_spec(s_cm_client_lv_mem_dpc_spec, CM_CLIENT_LV_MEM_DPC_SPEC_NUM, s_cm_client_lv_mem_info,
                            CM_CLIENT_LV_MEM_SLOTS);
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "CM_MEM: reset lv mem failed, ret(%d)", ret);
      return -1;
    }
    lock = true;
  } else if (CmIsDazProc()) {
    ret = CmInitCppMemPoolForDaz();
    // Unlike the second-level branch, a failure here is only logged and the set-up goes on.
    CM_LOG(CM_LOG_INFO, "CM_MEM: Lock cpp mem pool ret(%d)", ret);
  }
  CM_LOG(CM_LOG_INFO, "CM_MEM: set mem lock to be (%s).", lock ? "true" : "false");
  // Locking comes after the re-sizing and covers all three client tables. It has to be decided
  // before registration, which reads the same rows.
  cm_client_set_mlock(s_cm_client_mem_info, CM_CLIENT_MEM_NUM, lock);
  cm_client_set_mlock(s_cm_client_lv_mem_info, CM_CLIENT_LV_MEM_SLOTS, lock);
  cm_client_set_mlock(g_cmc_ls_array_slab_info, CM_LS_ARRAY_SLAB_NUM, lock);
  return 0;
}

int cm_resetMemInit(void) {
  if (cm_initMemIsDpc() != 0) {
    CM_LOG(CM_LOG_ERR, "init dpc mem fail");
    return -1;
  }
  return 0;
}

// The working LV table must be loaded before cm_resetMemInit, since loading it afterwards would
// overwrite the re-sized counts and lock flags. If the re-sizing fails, the partition created
// first is removed again.
int cm_client_create_mem_ptt(char is_need_watch) {
  int ret = tv_mm_pool_init(is_need_watch);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: init umm mem failed (%d).", ret);
    return -1;
  }
  CM_LOG(CM_LOG_INFO, "CM_MEM: create mem ptt with need watch (%d) succ.", is_need_watch);
  cm_initMemIsneedWatchCp(is_need_watch);
  ret = cm_resetMemInit();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: reset mem failed (%d).", ret);
    (void)cm_tv_mm_pool_exit();
    return -1;
  }
  return 0;
}

void cm_client_del_mem_ptt(void) {
  CM_LOG(CM_LOG_INFO, "CM_MEM: delete partition.");
  (void)cm_tv_mm_pool_exit();
}

int cm_fill_and_init_mem_info(void) {
  CM_UMM_MEM_GROUP_S group = {0, CM_CLIENT_MEM_NUM, s_cm_client_mem_info};
  const int ret = cm_init_mem_info(&group);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: cm reg mem failed, ret(%d).", ret);
    return -1;
  }
  return 0;
}

// Does not undo the LV registration when the allocator fails; cm_client_init_mem rolls back both
// steps.
int cm_init_mem_and_hb_pb(void) {
  int ret = cm_init_lv_mem_info(s_cm_client_lv_mem_info, CM_CLIENT_LV_MEM_SLOTS);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: cm reg lv mem failed, ret(%d).", ret);
    return -1;
  }
  ret = cm_init_hb_pb_unpacking_allocator();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: cm_init_hb_pb_unpacking_allocator failed, ret(%d).", ret);
    return -1;
  }
  return 0;
}

// Builds in a fixed order: partition and tables, fixed pools, LV classes with the heartbeat
// allocator, then the LS-array pools. Each failure undoes what was built before it, with the
// partition last, and returns non-zero with flag and count unchanged.
int cm_client_init_mem(char is_need_watch) {
  if (g_cm_umm_init_flag == 1) {
    // The flag and count are shared with the agent's set-up, so the first caller decides the
    // tables and the watch mode; a later call with another is_need_watch only adds to the count.
    CM_LOG(CM_LOG_INFO, "CM_MEM: cm umm has already been inited with watch (%d), directly return ok", is_need_watch);
    tvax_atomic_inc(&g_cm_umm_ref_count);
    return 0;
  }
  int ret = cm_client_create_mem_ptt(is_need_watch);
  if (ret != 0) {
    CM_LOG(CM_LOG_INFO, "CM_MEM: create client mem with watch (%d) partition failed(%d).", is_need_watch, ret);
    return ret;
  }
  if (cm_fill_and_init_mem_info() != 0) {
    cm_client_del_mem_ptt();
    return -1;
  }
  if (cm_init_mem_and_hb_pb() != 0) {
    // The same undo serves both failures inside cm_init_mem_and_hb_pb, so it also runs when the LV
    // registration failed and the allocator was never started.
    cm_finit_hb_pb_unpacking_allocator();
    (void)cm_fini_mem_info();
    cm_client_del_mem_ptt();
    return -1;
  }
  ret = CmInitLsViewMem(g_cmc_ls_array_slab_info, CM_LS_ARRAY_SLAB_NUM);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: init ls view mem failed, ret(%d).", ret);
    release_all_but_partition();
    cm_client_del_mem_ptt();
    return -1;
  }
  set_up_done();
  CM_LOG(CM_LOG_INFO, "CM_MEM: init mem with watch (%d) ok", is_need_watch);
  return 0;
}

int cm_client_fini_mem(void) {
  if (g_cm_umm_init_flag == 0) {
    CM_LOG(CM_LOG_INFO, "CM_MEM: cm umm has already been finit, directly return ok");
    return 0;
  }
  // Only the call that brings the count to 0 releases anything. With two users the count is 2: the
  // first tear-down gets 1 and returns 0 with the pools intact, the second gets 0 and goes on.
  const int count = tvax_atomic_dec_return(&g_cm_umm_ref_count);
  if (count != 0) {
    CM_LOG(CM_LOG_INFO, "CM_MEM: cm umm ref count=%d, directly return ok", count);
    return 0;
  }
  // The allocator's blocks live in the pools, so they go back before the LS-array pools and the
  // rest are released.
  cm_finit_hb_pb_unpacking_allocator();
  g_cm_umm_init_flag = 0;
  int ret = CmFiniLsViewMem();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: fini ls view mem failed, ret(%d).", ret);
    return -1;
  }
  ret = cm_finit_umm();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: fini mem failed, ret(%d).", ret);
    return -1;
  }
  return 0;
}

// The agent registers its own two tables as they stand: no choice by watch mode, no re-sizing or
// locking by process kind, and no LS-array pools. Each failed step undoes the earlier ones in
// reverse order, and the count is touched only by a repeated call or at the end.
int cm_agent_init_mem(char is_need_watch) {
  if (g_cm_umm_init_flag == 1) {
    CM_LOG(CM_LOG_INFO, "CM_MEM: cm umm has already been inited, directly return ok");
    tvax_atomic_inc(&g_cm_umm_ref_count);
    return 0;
  }
  int ret = tv_mm_pool_init(is_need_watch);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: init umm mem failed.!ret =%d.", ret);
    return -1;
  }
  CM_LOG(CM_LOG_INFO, "CM_MEM: init umm mem succ.!ret =%d.", ret);
  cm_setMemIsNeedWatch(is_need_watch);
  CM_UMM_MEM_GROUP_S group = {0, CM_AGENT_MEM_NUM, s_cm_agent_mem_info};
  ret = cm_init_mem_info(&group);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: cm reg mem failed, ret(%d).", ret);
    (void)cm_tv_mm_pool_exit();
    return -1;
  }
  ret = cm_init_lv_mem_info(s_cm_agent_lv_mem_info, CM_AGENT_LV_MEM_NUM);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: cm reg lv mem failed, ret(%d).", ret);
    (void)cm_fini_mem_info();
    (void)cm_tv_mm_pool_exit();
    return -1;
  }
  ret = cm_init_hb_pb_unpacking_allocator();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: cm_init_hb_pb_unpacking_allocator failed.");
    (void)cm_fini_mem_info();
    (void)cm_tv_mm_pool_exit();
    return -1;
  }
  set_up_done();
  CM_LOG(CM_LOG_INFO, "CM_MEM: init ok");
  return 0;
}
