// Module 1 and the allocation interface the framework's modules call.
#include "mem/nrv_mem_module.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/nrv_frm_hooks.h"
#include "core/nrv_instance_mem.h"
#include "mem/nrv_mem_adapter.h"
#include "mem/nrv_mem_log.h"
#include "mem/nrv_mem_wrap.h"
#include "nrv_message_local.h"
#include "om/nrv_om_assert.h"

namespace nrv_frm {

namespace {

constexpr nrv_u8 kMidMem = 1;
constexpr nrv_u64 kPage = 4096;

mem_man_m_conf_t osdvar_mem_man_m_conf_single;

void *module_alloc(nrv_u8 mid, nrv_u32 size) { return __nrv_mem_alloc(mid, size, 0, "nrv_frm_module_mem_alloc", 0); }
void *module_heap(nrv_u8 mid, nrv_u32 size) { return nrv_mem_apt_get_heap(mid, size, "nrv_frm_module_mem_get_heap"); }
void module_free(void *unit) { nrv_apt_free(unit, "nrv_frm_module_mem_free", 0); }

nrv_int aligned_zero_alloc(void **addr, nrv_u64 size, const char *desc, size_t align) {
  if (addr == nullptr || desc == nullptr) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Invalid parameter: addr[%p], desc[%p].", static_cast<void *>(addr),
                static_cast<const void *>(desc));
    return -1;
  }
  if (size == 0) return 0;
  if (nrv_posix_memalign(addr, align, size) != 0) {
    int err = errno;
    NRV_MEM_LOG(NRV_FRM_ERROR, "Fail to alloc memory for %s. size = %llu, errno = %d", desc,
                static_cast<unsigned long long>(size), err);
    return -1;
  }
  memset(*addr, 0, size);
  return 0;
}

}  // namespace

nrv_mem_meta_mgr_t osdvar_mem_mgr_single;

nrv_int mem_man_m_root(void) {
  // The timer module's phase 0 starts the exhaustion watch through this hook.
  nrv_frm_set_pool_exhaust_check_hook(nrv_pool_exhaust_check_timer_create);
  return nrv_module_register_base_info(kMidMem, mem_man_m_init, mem_man_m_msg_handler) +
         nrv_module_register_config_info(kMidMem, mem_man_m_create_conf, nullptr);
}

nrv_int mem_man_m_init(nrv_u8 phase) { return phase == 0 ? nrv_mem_init() : 0; }

// Module 1 takes no messages: one handed to it is released (the entry owns its reference) and dropped.
nrv_int mem_man_m_msg_handler(nrv_message_block_t *frm_msg) {
  if (frm_msg != nullptr) __nrv_message_free_func(frm_msg, "mem_man_m_msg_handler", __LINE__);
  return 0;
}

void *mem_man_m_create_conf(void) { return &osdvar_mem_man_m_conf_single; }
nrv_u32 mem_man_m_calc_heap_size(void) { return 0; }  // a size, not a status: module 1 carves no heap

nrv_int nrv_mem_init(void) {
  nrv_int rc = nrv_mem_mgr_apt_init();
  if (rc == 0) {
    nrv_module_mem_hook_t hook = {module_alloc, module_heap, module_free};
    nrv_frm_set_module_mem_hook(&hook);
  }
  return rc;
}

void *__nrv_mem_palloc(nrv_u16, nrv_u8 mid, nrv_u8 type, nrv_u32 size, const char *func_name, nrv_u32 func_line) {
  return nrv_apt_pool_alloc(mid, type, size, func_name, func_line);
}

void *__nrv_mem_zpalloc(nrv_u8 mid, nrv_u8 type, nrv_u32 size, const char *func_name, nrv_u32 func_line) {
  void *unit = nrv_apt_pool_alloc(mid, type, size, func_name, func_line);
  if (unit != nullptr) nrv_inner_memset_s(unit, size, 0, size);
  return unit;
}

void *__nrv_mem_get_heap(nrv_int, nrv_u8 mid, nrv_u32 size, const char *func_name, nrv_u32) {
  return nrv_mem_apt_get_heap(mid, size, func_name);
}

nrv_s32 __nrv_mem_free(void *unit, const char *func_name, nrv_u32 func_line) {
  return nrv_apt_free(unit, func_name, func_line);
}

nrv_s32 __nrv_mem_inc_ref(void *unit, const char *func_name, nrv_u32) { return nrv_apt_inc_ref(unit, func_name); }
nrv_int __nrv_mem_simple_inc_ref(void *unit, const char *func_name) { return nrv_apt_simple_inc_ref(unit, func_name); }

nrv_s32 nrv_mem_register_bs_list_info(nrv_u32 unit_num, nrv_u32 unit_size, nrv_s32 *mem_handler) {
  return nrv_apt_mem_register_bs_list_info(unit_num, unit_size, mem_handler);
}

void *__nrv_mem_small_pool_alloc(nrv_int mem_handler, const char *func_name, nrv_u32) {
  return nrv_alloc_from_normal_pool(kMidMem, kMidMem, static_cast<nrv_u32>(mem_handler), func_name);
}

nrv_u8 nrv_mem_get_mid(void *data_addr) { return nrv_apt_mem_get_mid(data_addr); }

// Every node type goes through the adapter.
nrv_int nrv_mem_get_registered_mem_info(nrv_mem_register_info_t *info) { return nrv_apt_mem_get_registered_mem_info(info); }

void *__nrv_mem_get_from_local(nrv_u8 mid, size_t size) { return tvmm_malloc(size, mid, "__nrv_mem_get_from_local"); }

nrv_int mem_alloc(void **addr, nrv_u64 size, const char *desc) {
  if (addr == nullptr || desc == nullptr) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Invalid parameter: addr[%p], desc[%p].", static_cast<void *>(addr),
                static_cast<const void *>(desc));
    return -1;
  }
  if (size == 0) return 0;
  void *p = nrv_multi_instance_malloc(size);
  if (p == nullptr) {
    int err = errno;
    NRV_MEM_LOG(NRV_FRM_ERROR, "Fail to alloc memory for %s. errno = %d", desc, err);
    return -1;
  }
  memset(p, 0, size);
  *addr = p;
  return 0;
}

nrv_int memalign_alloc(void **addr, nrv_u64 size, const char *desc) { return aligned_zero_alloc(addr, size, desc, 512); }
nrv_int memalign_alloc_page_size(void **addr, nrv_u64 size, const char *desc) {
  return aligned_zero_alloc(addr, size, desc, kPage);
}

nrv_int lock_page_size_memory(void *addr, nrv_u64 size) {
  if (addr == nullptr) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Parameter error:addr = %p", addr);
    return -1;
  }
  if (reinterpret_cast<uintptr_t>(addr) % kPage != 0 || size % kPage != 0) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "addr is not multiple of page_size(addr = %p,size = %llu, page_size = %u)", addr,
                static_cast<unsigned long long>(size), static_cast<unsigned>(kPage));
    return -1;
  }
  // The system call itself: a sanitizer's mlock wrapper may do nothing, and the pages must really be locked.
  int ret = static_cast<int>(syscall(SYS_mlock, addr, size));
  if (ret != 0) {
    int err = errno;
    NRV_MEM_LOG(NRV_FRM_ERROR, "mlock failed, addr=%p, size=%llu, ret=%d, errno=%d", addr,
                static_cast<unsigned long long>(size), ret, err);
    NRV_ASSERT(0);
  }
  return 0;
}

nrv_int nrv_mem_mgr_init(nrv_mem_meta_mgr_t *mem_mgr) {
  NRV_ASSERT(NULL != mem_mgr);
  memset(static_cast<void *>(mem_mgr), 0, sizeof(*mem_mgr));
  NRV_MUTEX_INIT(&mem_mgr->lock, nullptr);
  mem_mgr->cur_create_mem_id = 0;
  mem_mgr->mem_id_ref_cnt = 1;
  for (nrv_u32 i = 0; i < NRV_MEM_ID_NUM; ++i) {
    nrv_mem_meta_release_t &r = mem_mgr->mem_releases[i];
    r.mem_id = static_cast<nrv_u16>(i);
    r.do_releasing = 0;
    r.release_timer_id = 0xFFFFFFFFu;
    r.checking_mid = 0;
    r.checking_type = MEM_UNLOCK_FMT_LIST_RELEASE;
    r.checking_list_index = 0;
    r.checking_unit_index = 0;
  }
  memset(mem_mgr->metas, 0, sizeof(mem_mgr->metas));
  return 0;
}

nrv_u16 nrv_mem_get_memid(nrv_mem_meta_mgr_t *mem_mgr) {
  NRV_ASSERT(NULL != mem_mgr);
  for (nrv_u16 id = 1; id < NRV_MEM_ID_NUM; ++id) {
    if (mem_mgr->meta_map[id] == nullptr) return id;
  }
  return NRV_MEM_ID_NUM;
}

// The metadata managers need no lock of their own: every call they forward is thread-safe in the adapter
// (atomic reference counts, the pool library's locks), so these two lock nothing.
nrv_int nrv_mem_mgr_lock(nrv_mem_meta_mgr_t *) { return 0; }
nrv_int nrv_mem_mgr_unlock(nrv_mem_meta_mgr_t *) { return 0; }

nrv_int uadd_ok(nrv_u32 x, nrv_u32 y) { return x > UINT32_MAX - y ? -1 : 0; }

void nrv_mem_display_all_info(void) { NRV_MEM_LOG(NRV_FRM_INFO, "There is a alternative memory manager"); }

}  // namespace nrv_frm
