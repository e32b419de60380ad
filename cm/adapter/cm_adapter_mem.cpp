// The adapter memory: four fixed pools and the control-message size classes of each sub-module.
#include <stdio.h>
#include <string.h>

#include "cm_adapter.h"
#include "common/cm_log.h"
#include "tvax_time.h"

namespace {

// Both limits are in nanoseconds: 20 ms here and 200 ms below. cm_adapter_malloc_umm compares them
// with the time taken by the slab allocation plus the zeroing.
constexpr u64 kSlowAllocNs = 20000000;
constexpr u64 kVerySlowAllocNs = 200000000;

// Indexed directly by pool id, so the rows must stay in the order of CM_ADAPTER_MPOOL_INDEX_E; a
// swapped row would hand out objects of the wrong size. The minimum equals the maximum in each
// row. The table is mutable: creation fills memPoolId and the memory-lock switch changes memtype.
CM_ADAPTER_UMM_MEM_INFO_S m_cmAdapterMemInfo[CM_ADAPTER_MPOOL_BUTT] = {
    {0, CM_ADAPTER_MPOOL_kv_cb_s, "CM_ADAPTER_MPOOL_kv_cb_s", 96, 100, 100, 0, TVMM_ATTR_LEAK_DETECTABLE},
    {0, CM_ADAPTER_MPOOL_msg_contex_s, "CM_ADAPTER_MPOOL_msg_contex_s", sizeof(CM_ADAPTER_MSG_CONTEX_S), 10, 10, 0,
     TVMM_ATTR_EXHAUST_DETECTABLE},
    {0, CM_ADAPTER_MPOOL_msg_obj_s, "CM_ADAPTER_MPOOL_msg_obj_s", sizeof(cm_msg_obj_s), 5, 5, 0,
     TVMM_ATTR_EXHAUST_DETECTABLE},
    {0, CM_ADAPTER_MPOOL_cm_msg_eidobj_ht_data_s, "cm_msg_eidobj_ht_data_s", sizeof(cm_msg_eidobj_ht_data_s), 4, 4,
     0, TVMM_ATTR_EXHAUST_DETECTABLE},
};

// In this and the following tables the rows ascend by their first number. Send and receive tables
// of one role may differ in length: here 6 rows to send and 5 to receive, with 131072 only on the
// send side.
const tvuc_ctrl_msg_info g_SrvSendCtrlMsgMem[] = {{128, 500, 1000},  {256, 500, 1000}, {512, 500, 1000},
                                                  {1024, 200, 500},  {4096, 200, 500}, {131072, 20, 40}};
const tvuc_ctrl_msg_info g_SrvRecvCtrlMsgMem[] = {
    {128, 500, 1000}, {256, 1000, 3000}, {512, 1000, 3000}, {1024, 400, 1000}, {4096, 400, 1000}};
const tvuc_ctrl_msg_info g_UvoSendCtrlMsgMem[] = {
    {128, 10, 100}, {256, 100, 300}, {512, 100, 300}, {1024, 100, 300}, {6000, 100, 250}};
const tvuc_ctrl_msg_info g_UvoRecvCtrlMsgMem[] = {{128, 100, 1000}, {256, 1000, 3000}, {512, 1000, 3000}, {6000, 100, 250}};
const tvuc_ctrl_msg_info g_NscSendCtrlMsgMem[] = {{256, 10, 100}, {1024, 10, 100}, {4096, 10, 20}};
const tvuc_ctrl_msg_info g_NscRecvCtrlMsgMem[] = {{256, 10, 100}, {1024, 10, 100}, {4096, 10, 20}};
const tvuc_ctrl_msg_info g_OmCmcSendCtrlMsgMem[] = {
    {256, 10, 100}, {1024, 10, 100}, {4096, 10, 20}, {102400, 10, 10}, {1048576, 2, 2}};
const tvuc_ctrl_msg_info g_OmCmcRecvCtrlMsgMem[] = {
    {256, 10, 100}, {1024, 10, 100}, {4096, 10, 20}, {102400, 10, 10}, {1048576, 2, 2}};
const tvuc_ctrl_msg_info g_CmcSendCtrlMsgMem[] = {{16, 1024, 4096},  {32, 1024, 4096},  {64, 1024, 4096},
                                                  {128, 1024, 4096}, {256, 64, 1024},   {512, 64, 1024},
                                                  {1024, 64, 1024},  {4096, 64, 1024}};
const tvuc_ctrl_msg_info g_CmcRecvCtrlMsgMem[] = {
    {16, 4000, 6000},  {32, 4000, 6000},  {64, 4000, 6000},  {128, 4000, 6000}, {256, 512, 1024},   {512, 512, 1024},
    {1024, 512, 1024}, {4096, 512, 1024}, {65536, 4, 512},   {524288, 4, 512},  {3145728, 2, 16}};

// Takes the row count from the array's type, so a changed table needs no separate count. It
// accepts only a real array; a pointer does not compile.
template <size_t N>
constexpr u32 Rows(const tvuc_ctrl_msg_info (&)[N]) {
  return static_cast<u32>(N);
}

}  // namespace

// 1 from the moment all the pools exist until cm_adapter_fini_umm has destroyed them.
s32 g_is_adapter_memory_init = 0;

u32 cm_adapter_mem_slab_num(void) { return CM_ADAPTER_MPOOL_BUTT; }

// Valid ids are 0 to 3; 4 and above give null. The result points into the shared table, so a write
// through it changes the pool's settings for everyone.
CM_ADAPTER_UMM_MEM_INFO_S *cm_adapter_mem_slab_by_idx(u32 idx) {
  return idx < CM_ADAPTER_MPOOL_BUTT ? &m_cmAdapterMemInfo[idx] : nullptr;
}

// Changes only the table. A slab gets its attributes when it is created, so this must run before
// the creation loop and has no effect on pools that already exist.
void cm_adapter_set_mem_lock(void) {
  CM_LOG(CM_LOG_INFO, "Set cm adapter mem lock.");
  for (CM_ADAPTER_UMM_MEM_INFO_S &info : m_cmAdapterMemInfo) {
    info.memtype |= TVMM_ATTR_RESERVED_MEM_MLOCK;
  }
}

// Works on a partly built set, because pools with id 0 are skipped. It stops at the first failure,
// leaving that pool and the later ones with their ids, so a repeated call resumes there.
s32 cm_adapter_fini_mpool(void) {
  for (CM_ADAPTER_UMM_MEM_INFO_S &info : m_cmAdapterMemInfo) {
    if (info.memPoolId == 0) {
      continue;
    }
    const s32 ret = tvmm_destory_slab(info.memPoolId, CM_MODULE_ID, __func__);
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "tvumm slab delete ret %d.", ret);
      return ret;
    }
    // Marks the pool as gone, so that another call does not destroy it twice.
    info.memPoolId = 0;
  }
  return 0;
}

s32 cm_adapter_init_mpool(u32 pid, bool needMemLock) {
  // A repeated call changes nothing, and its needMemLock is not looked at.
  if (g_is_adapter_memory_init == 1) {
    CM_LOG(CM_LOG_INFO, "CM: adapter memory is inited already");
    return 0;
  }
  tvmm_slab_param_t param;
  (void)tvmm_slab_param_init(&param);
  // Must precede the loop, which copies memtype into each slab's parameters.
  if (needMemLock) {
    cm_adapter_set_mem_lock();
  }
  for (CM_ADAPTER_UMM_MEM_INFO_S &info : m_cmAdapterMemInfo) {
    // A name exactly as long as the field is refused too, since the terminator needs a byte;
    // snprintf would otherwise cut it silently.
    if (strlen(info.name) >= sizeof(param.name)) {
      CM_LOG(CM_LOG_ERR, "strncpy failed, src len: %u", static_cast<u32>(sizeof(param.name)));
      return -1;
    }
    snprintf(param.name, sizeof(param.name), "%s", info.name);
    param.module_id = pid;
    param.object_size = info.fixsize;
    param.attribute = info.memtype;
    param.min_number = info.minnum;
    param.max_number = info.maxnum;
    info.memPoolId = tvmm_create_slab(&param, pid, __func__);
    CM_LOG(CM_LOG_INFO, "Create slab(%s), idx (%u), slab id(0x%llx) size(%u) min(%u) max(%u), attr (0x%llx).",
           info.name, info.idx, static_cast<unsigned long long>(info.memPoolId), info.fixsize, info.minnum,
           info.maxnum, static_cast<unsigned long long>(info.memtype));
    // An id of 0 means the creation failed. The cleanup then skips this pool and destroys the ones
    // made before it.
    if (info.memPoolId == 0) {
      CM_LOG(CM_LOG_ERR, "create mem pool name(%s) failed, size(%u) min(%u) max(%u), attr (0x%llx).", info.name,
             info.fixsize, info.minnum, info.maxnum, static_cast<unsigned long long>(info.memtype));
      (void)cm_adapter_fini_mpool();
      return -1;
    }
  }
  // Set only after the last pool exists, so a failed start can be tried again.
  g_is_adapter_memory_init = 1;
  return 0;
}

// The user-mode memory must be up before slabs can be created from it. Failures of either step are
// logged with their own code but reach the caller as -1.
s32 cm_adapter_init_umm(u16 pid, bool needMemLock) {
  s32 ret = tv_mm_pool_init(0);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "init umm mem failed (%d).", ret);
    return -1;
  }
  CM_LOG(CM_LOG_INFO, "init umm mem succ.");
  ret = cm_adapter_init_mpool(pid, needMemLock);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "create mempool failed (%d).", ret);
    return -1;
  }
  return 0;
}

// Reverses the start: pools first, then the memory under them. If a pool cannot be destroyed, the
// user-mode memory keeps running and the flag stays set.
s32 cm_adapter_fini_umm(void) {
  s32 ret = cm_adapter_fini_mpool();
  if (ret != 0) {
    return ret;
  }
  // The pools are gone: a later start in this process must make them again.
  g_is_adapter_memory_init = 0;
  CM_LOG(CM_LOG_INFO, "cm adapter fini mpool ret %d.", ret);
  ret = tv_mm_pool_exit();
  CM_LOG(CM_LOG_INFO, "tv_mm_pool_exit ret %d.", ret);
  return ret;
}

// Returns a zeroed object or null, for a bad pool id, a refused size or an exhausted slab. The
// object must go back with the same pool id.
void *cm_adapter_malloc_umm(const char *file, s32 line, u32 pool_id, u64 size) {
  CM_ADAPTER_UMM_MEM_INFO_S *info = cm_adapter_mem_slab_by_idx(pool_id);
  if (info == nullptr) {
    CM_LOG(CM_LOG_ERR, "pool id error! %s:%d", file, line);
    return nullptr;
  }
  // With multiuse 0, as in all four pools, the size must match exactly: for the 56-byte message
  // objects 56 passes, while 48 and 57 are refused. A nonzero multiuse would also admit smaller
  // sizes.
  if (size > info->fixsize || (size != info->fixsize && info->multiuse == 0)) {
    CM_LOG(CM_LOG_ERR, "size error! size=%llu, fixsize=%u, %s:%d", static_cast<unsigned long long>(size),
           info->fixsize, file, line);
    return nullptr;
  }
  const u64 start = tvax_time_getnanosec();
  void *mem = tvmm_slab_malloc(info->memPoolId, CM_MODULE_ID, file);
  if (mem == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem fail, %s:%d", file, line);
    return nullptr;
  }
  // Clears the whole object, not just the requested size, so no content of an earlier use remains.
  memset(mem, 0, info->fixsize);
  const u64 used = tvax_time_getnanosec() - start;
  // The larger limit is tested first, because the smaller one would also match: 250 ms takes this
  // branch, 50 ms the next, and 20 ms exactly logs nothing.
  if (used > kVerySlowAllocNs) {
    CM_LOG_CONT(CM_LOG_WARN, 60, 2, "Alloc (%s) alloc size(%llu) used (%llu) ns %s:%d.", info->name,
                static_cast<unsigned long long>(size), static_cast<unsigned long long>(used), file, line);
  } else if (used > kSlowAllocNs) {
    CM_LOG(CM_LOG_WARN, "Alloc (%s) alloc size(%llu) used (%llu) ns %s:%d.", info->name,
           static_cast<unsigned long long>(size), static_cast<unsigned long long>(used), file, line);
  }
  return mem;
}

// Finds the slab from pool_id alone and does not compare it with mem. Null is filtered out by
// __cm_adapter_mem_free, not here.
void cm_adapter_free_umm(const char *file, s32 line, u32 pool_id, void *mem) {
  CM_ADAPTER_UMM_MEM_INFO_S *info = cm_adapter_mem_slab_by_idx(pool_id);
  if (info == nullptr) {
    CM_LOG(CM_LOG_ERR, "pool id (%u) (%s:%u) error.", pool_id, file, static_cast<u32>(line));
    return;
  }
  (void)tvmm_slab_free(info->memPoolId, mem, CM_MODULE_ID, file);
}

void *__cm_adapter_mem_malloc(const char *file, s32 line, u32 pool_id, u64 size) {
  return cm_adapter_malloc_umm(file, line, pool_id, size);
}

// A null pointer is logged with the caller's position and otherwise ignored.
void __cm_adapter_mem_free(const char *file, s32 line, u32 pool_id, void *mem) {
  if (mem == nullptr) {
    CM_LOG(CM_LOG_ERR, "mem null, pool %u, %s:%d", pool_id, file, line);
    return;
  }
  cm_adapter_free_umm(file, line, pool_id, mem);
}

// Hands out pointers to constant static tables, which the caller must not free. For an invalid
// sub_mid the four outputs stay untouched.
s32 cm_getCtrlMsgMemFromSubMid(u32 sub_mid, const tvuc_ctrl_msg_info **sendMsg, u32 *sendSize,
                               const tvuc_ctrl_msg_info **recvMsg, u32 *recvSize) {
  struct Tables {
    const tvuc_ctrl_msg_info *send;
    u32 sendRows;
    const tvuc_ctrl_msg_info *recv;
    u32 recvRows;
  };
// Pairs each table with its row count while the name still has its array type; once stored as a
// pointer, the length is lost.
#define CM_CTRL_TABLES(s, r) {s, Rows(s), r, Rows(r)}
  // The position is the sub-module id, so the order must follow cm_msg_sub_mid_e. For example, id
  // 2 yields 5 send rows and 4 receive rows; ids 1, 6 and 7 share one pair with 8 and 11 rows.
  static const Tables bySubMid[CM_MSG_SUB_MID_BUTT] = {
      CM_CTRL_TABLES(g_SrvSendCtrlMsgMem, g_SrvRecvCtrlMsgMem),      // 0 server
      CM_CTRL_TABLES(g_CmcSendCtrlMsgMem, g_CmcRecvCtrlMsgMem),      // 1 CM client
      CM_CTRL_TABLES(g_UvoSendCtrlMsgMem, g_UvoRecvCtrlMsgMem),      // 2 agent side
      CM_CTRL_TABLES(g_NscSendCtrlMsgMem, g_NscRecvCtrlMsgMem),      // 3 name-service client
      CM_CTRL_TABLES(g_NscSendCtrlMsgMem, g_NscRecvCtrlMsgMem),      // 4 the same without watches
      CM_CTRL_TABLES(g_OmCmcSendCtrlMsgMem, g_OmCmcRecvCtrlMsgMem),  // 5 OM client
      CM_CTRL_TABLES(g_CmcSendCtrlMsgMem, g_CmcRecvCtrlMsgMem),      // 6 CM agent
      CM_CTRL_TABLES(g_CmcSendCtrlMsgMem, g_CmcRecvCtrlMsgMem),      // 7 CM server worker
  };
#undef CM_CTRL_TABLES
  // Guards the array access below; as sub_mid is unsigned, this one comparison covers every bad
  // value, 8 included.
  if (sub_mid >= CM_MSG_SUB_MID_BUTT) {
    CM_LOG(CM_LOG_ERR, "Invalid sub_mid id %u", sub_mid);
    return -1;
  }
  const Tables &t = bySubMid[sub_mid];
  *sendMsg = t.send;
  *sendSize = t.sendRows;
  *recvMsg = t.recv;
  *recvSize = t.recvRows;
  return 0;
}

// The two numberings differ, so a CM type must not be passed to the library unconverted: CM's 0
// becomes 2, and CM's 1 becomes 0.
u32 cm_msgGetMsgType(u32 msgType) { return msgType == CM_MSG_TYPE_LOCALE ? TVUC_LOCALE_TYPE : TVUC_NORMAL_TYPE; }
