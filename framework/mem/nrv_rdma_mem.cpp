// Pinning, the expansion hook, the extension records and the registered-memory record.
#include "mem/nrv_rdma_mem.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <mutex>

#include "core/nrv_sysinfo.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_assert.h"
#include "tvax_thread.h"
#include "tvax_time.h"
#include "tvmm.h"

namespace nrv_frm {

pool_extend_record_t g_pool_extend_info[2];
tvax_spinlock_t g_pool_extend_spin_lock;
nrv_rdma_register_handler g_tarnet_rdma_reg_handler = nullptr;
nrv_io_pool_expend_thrd_t g_io_pool_extend_thrd = {};

#define NRV_RDMA_LOG(level, fmt, ...) NRV_FRM_LOG_AT(NRV_FRM_LOG_MODULE_CORE, level, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr nrv_u64 kPinAlign = 4096;
constexpr nrv_u32 kRdmaNormalPool = 1, kRdmaIoPool = 2;

nrv_rdma_pool_seam_t g_rdma_seam = {};
nrv_rdma_mlock_fn g_rdma_mlock = nullptr;

int do_mlock(const void *addr, size_t len) { return g_rdma_mlock != nullptr ? g_rdma_mlock(addr, len) : mlock(addr, len); }

nrv_u64 seam_pool_id(nrv_u32 type) { return g_rdma_seam.pool_id != nullptr ? g_rdma_seam.pool_id(type) : 0; }
nrv_u32 seam_physical_flag() { return g_rdma_seam.physical_flag != nullptr ? g_rdma_seam.physical_flag() : nrv_process_physical_flag_get(); }
nrv_u64 seam_memseg_num() { return g_rdma_seam.memseg_num != nullptr ? g_rdma_seam.memseg_num() : 0; }

pool_extend_record_t *extend_record_of(nrv_u64 id) {
  for (pool_extend_record_t &r : g_pool_extend_info)
    if (r.pool_id == id) return &r;
  return nullptr;
}

// 50 ms after each whole piece: five platform sleeps of 10 ms, so the pinning of a large range leaves
// the machine room to breathe.
void piece_pause() {
  for (int i = 0; i < 5; ++i) tvax_msleep(10);
}

// Appends one range to the record, refusing what would run past its 128 entries.
bool add_register_entry(nrv_mem_register_info_t *info, nrv_u64 n, bool io, void *addr, nrv_u64 len) {
  if (n >= NRV_MEM_REGISTER_INFO_NUM) {
    NRV_RDMA_LOG(NRV_FRM_ERROR, "Nrv mem_num(%lu) full, %s range (0x%lx, %lu) refused.", static_cast<unsigned long>(n),
                io ? "io_pool" : "normal_pool", reinterpret_cast<unsigned long>(addr), static_cast<unsigned long>(len));
    return false;
  }
  nrv_mem_register_meminfo_t &e = info->meminfos[n];
  (io ? e.io_pool_addr : e.normal_pool_addr) = addr;
  (io ? e.io_pool_mem_size : e.normal_pool_mem_size) = len;
  return true;
}

// The NUMA ranges of a pool, then its extension records, into the normal or the IO fields.
nrv_int register_pool_ranges(nrv_mem_register_info_t *info, nrv_u64 id, nrv_u64 *num, bool io) {
  nrv_u32 nodes = 1;
  nrv_u64 mask = 0;
  if (g_rdma_seam.numa != nullptr) g_rdma_seam.numa(&nodes, &mask);
  nrv_u64 n = 0;
  for (nrv_u32 k = 0; k < nodes; ++k) {
    if (mask != 0 && (mask & (1ull << (k % 64))) == 0) continue;
    void *start = nullptr;
    nrv_u64 len = 0;
    if (g_rdma_seam.get_address == nullptr || g_rdma_seam.get_address(id, k, &start, &len) != 0) return -1;
    if (!add_register_entry(info, n, io, start, len)) return -1;
    ++n;
  }
  auto *scratch = static_cast<extend_mem_info_t *>(
      tvmm_malloc(sizeof(extend_mem_info_t) * NRV_MEM_EXTEND_INFO_NUM, 0, __func__));
  if (scratch == nullptr) {
    NRV_RDMA_LOG(NRV_FRM_ERROR, "Nrv mem alloc from tvmm_malloc failed.");
    return -1;
  }
  nrv_u32 extended = 0;
  nrv_pool_extend_info_get(id, scratch, &extended);
  nrv_int rc = 0;
  for (nrv_u32 i = 0; i < extended && rc == 0; ++i, ++n) {
    if (!add_register_entry(info, n, io, reinterpret_cast<void *>(scratch[i].addr), scratch[i].len)) rc = -1;
  }
  (void)tvmm_free(scratch, 0, __func__);
  if (rc != 0) return -1;
  *num = n;
  for (nrv_u64 i = 0; i < n; ++i) {
    const nrv_mem_register_meminfo_t &e = info->meminfos[i];
    if (io) {
      NRV_RDMA_LOG(NRV_FRM_INFO, "Nrv mem_num(%lu), io_pool(0x%lx, %lu).", static_cast<unsigned long>(i),
                  reinterpret_cast<unsigned long>(e.io_pool_addr), static_cast<unsigned long>(e.io_pool_mem_size));
    } else {
      NRV_RDMA_LOG(NRV_FRM_INFO, "Nrv mem_num(%lu), normal_pool(0x%lx, %lu).", static_cast<unsigned long>(i),
                  reinterpret_cast<unsigned long>(e.normal_pool_addr), static_cast<unsigned long>(e.normal_pool_mem_size));
    }
  }
  return 0;
}

}  // namespace

void nrv_rdma_pool_seam_set(const nrv_rdma_pool_seam_t *seam) { g_rdma_seam = seam != nullptr ? *seam : nrv_rdma_pool_seam_t{}; }
void nrv_rdma_mlock_set(nrv_rdma_mlock_fn fn) { g_rdma_mlock = fn; }

void nrv_rdma_register_handler_set(nrv_rdma_register_handler handler) { g_tarnet_rdma_reg_handler = handler; }

nrv_int nrv_rdma_mem_lock(void *addr, nrv_u64 len, bool split) {
  NRV_RDMA_LOG(NRV_FRM_INFO, "Nrv rdma mem mlock begin, addr(%p), length(%lu).", addr, static_cast<unsigned long>(len));
  const uintptr_t start = reinterpret_cast<uintptr_t>(addr);
  if (start % kPinAlign != 0 || len % kPinAlign != 0) {
    NRV_RDMA_LOG(NRV_FRM_ERROR, "Nrv rdma mem need align to 4K, addr(%p), length(%lu).", addr, static_cast<unsigned long>(len));
    return -1;
  }
  nrv_u64 done = 0;
  while (done < len) {
    const nrv_u64 piece = split ? std::min<nrv_u64>(len - done, NRV_RDMA_LOCK_PIECE) : len;
    char *at = static_cast<char *>(addr) + done;
    const int ret = do_mlock(at, piece);
    if (ret != 0) {
      const int err = errno;
      NRV_RDMA_LOG(NRV_FRM_ERROR, "Nrv rdma mem mlock failed, addr(%p), error(%d), retval:%d, %s.", static_cast<void *>(at), err,
                  ret, strerror(err));
      return -1;
    }
    done += piece;
    if (split && piece == NRV_RDMA_LOCK_PIECE) piece_pause();
  }
  NRV_RDMA_LOG(NRV_FRM_INFO, "Nrv rdma mem mlock done, addr(%p), length(%lu).", addr, static_cast<unsigned long>(len));
  return 0;
}

nrv_int nrv_rdma_register_handler_function(nrv_u64 pool_id, nrv_u64 numa_id, void *start_addr, nrv_u64 len) {
  nrv_u64 dontfork = 0;
  if (g_rdma_seam.dontfork_flag == nullptr || g_rdma_seam.dontfork_flag(pool_id, &dontfork) != 0) {
    NRV_RDMA_LOG(NRV_FRM_ERROR, "Nrv pool_id(0x%lx) error.", static_cast<unsigned long>(pool_id));
    return -1;
  }
  const unsigned long addr = reinterpret_cast<unsigned long>(start_addr);
  if (dontfork != 0) {
    if (madvise(start_addr, len, MADV_DONTFORK) != 0) {
      NRV_RDMA_LOG(NRV_FRM_ERROR, "Nrv pool(0x%lx) madvise failed, errno(%d), addr(0x%lx), len(%lu).",
                  static_cast<unsigned long>(pool_id), errno, addr, static_cast<unsigned long>(len));
      return -1;
    }
    NRV_RDMA_LOG(NRV_FRM_INFO, "Nrv pool(0x%lx) madvise success, addr(0x%lx), len(%lu).", static_cast<unsigned long>(pool_id),
                addr, static_cast<unsigned long>(len));
  }
  if (seam_physical_flag() == 0) return 0;
  if (start_addr == nullptr || len == 0) {
    NRV_RDMA_LOG(NRV_FRM_ERROR, "Nrv rdma info error, pool_id(0x%lx), numa_id(%lu), start_addr(0x%lx), len(%lu).",
                static_cast<unsigned long>(pool_id), static_cast<unsigned long>(numa_id), addr, static_cast<unsigned long>(len));
    return -1;
  }
  if (nrv_rdma_mem_lock(start_addr, len, true) != 0) return -1;
  nrv_pool_extend_spin_lock();
  nrv_rdma_register_handler handler = g_tarnet_rdma_reg_handler;
  if (handler == nullptr) {
    NRV_RDMA_LOG(NRV_FRM_WARN,
                "Nrv rdma register error, handler is NULL, pool_id(0x%lx), numa_id(%lu), start_addr(0x%lx), len(%lu).",
                static_cast<unsigned long>(pool_id), static_cast<unsigned long>(numa_id), addr, static_cast<unsigned long>(len));
    const nrv_int rc = nrv_pool_extend_info_set(reinterpret_cast<nrv_u64>(start_addr), len, pool_id);
    nrv_pool_extend_spin_unlock();
    return rc;
  }
  nrv_pool_extend_spin_unlock();
  if (handler(start_addr, len) == 0) {
    NRV_RDMA_LOG(NRV_FRM_INFO, "Nrv rdma register success, pool_id(0x%lx), numa_id(%lu), start_addr(0x%lx), len(%lu).",
                static_cast<unsigned long>(pool_id), static_cast<unsigned long>(numa_id), addr, static_cast<unsigned long>(len));
    return 0;
  }
  NRV_RDMA_LOG(NRV_FRM_ERROR, "Nrv rdma register error, pool_id(0x%lx), numa_id(%lu), start_addr(0x%lx), len(%lu).",
              static_cast<unsigned long>(pool_id), static_cast<unsigned long>(numa_id), addr, static_cast<unsigned long>(len));
  return -1;
}

void nrv_pool_extend_info_init(void) {
  memset(g_pool_extend_info, 0, sizeof g_pool_extend_info);
  g_pool_extend_info[0].pool_id = seam_pool_id(kRdmaIoPool);
  g_pool_extend_info[1].pool_id = seam_pool_id(kRdmaNormalPool);
  tvax_spinlock_init(&g_pool_extend_spin_lock);
}

nrv_int nrv_pool_extend_info_set(nrv_u64 addr, nrv_u64 len, nrv_u64 pool_id) {
  pool_extend_record_t *r = extend_record_of(pool_id);
  if (r == nullptr) return -1;
  if (r->meminfo_num >= NRV_MEM_EXTEND_INFO_NUM) {
    NRV_RDMA_LOG(NRV_FRM_ERROR, "Nrv pool(0x%lx) extend info full(%u), addr(0x%lx), len(%lu) refused.",
                static_cast<unsigned long>(pool_id), NRV_MEM_EXTEND_INFO_NUM, static_cast<unsigned long>(addr),
                static_cast<unsigned long>(len));
    return -1;
  }
  r->meminfos[r->meminfo_num++] = extend_mem_info_t{addr, len};
  return 0;
}

void nrv_pool_extend_info_get(nrv_u64 pool_id, extend_mem_info_t *buf, nrv_u32 *num) {
  pool_extend_record_t *r = extend_record_of(pool_id);
  if (r == nullptr) return;
  nrv_pool_extend_spin_lock();
  *num = static_cast<nrv_u32>(r->meminfo_num);
  if (r->meminfo_num > 0) memcpy(buf, r->meminfos, sizeof r->meminfos);
  nrv_pool_extend_spin_unlock();
}

void nrv_pool_extend_spin_lock(void) { tvax_spinlock_lock(&g_pool_extend_spin_lock); }
void nrv_pool_extend_spin_unlock(void) { tvax_spinlock_unlock(&g_pool_extend_spin_lock); }

nrv_int nrv_norpool_registered_mem_set(nrv_mem_register_info_t *info, nrv_u64 pool_id, nrv_u64 *num) {
  return register_pool_ranges(info, pool_id, num, false);
}

nrv_int nrv_iopool_registered_mem_set(nrv_mem_register_info_t *info, nrv_u64 pool_id, nrv_u64 *num) {
  const nrv_u64 segs = seam_memseg_num();
  if (segs == 0) return register_pool_ranges(info, pool_id, num, true);
  nrv_u64 n = 0;
  for (; n < segs; ++n) {
    void *start = nullptr;
    nrv_u64 len = 0;
    g_rdma_seam.memseg(n, &start, &len);
    if (!add_register_entry(info, n, true, start, len)) return -1;
    NRV_RDMA_LOG(NRV_FRM_INFO, "Nrv mem_num(%lu), io_pool(0x%lx, %lu).", static_cast<unsigned long>(n),
                reinterpret_cast<unsigned long>(start), static_cast<unsigned long>(len));
  }
  *num = n;
  return 0;
}

nrv_int nrv_apt_mem_get_registered_mem_info(nrv_mem_register_info_t *info) {
  memset(info, 0, sizeof *info);
  if (seam_physical_flag() == 0) {
    NRV_RDMA_LOG(NRV_FRM_WARN, "Can not get registered memory info, no pools created under TCP.");
    return 0;
  }
  nrv_u64 normal = 0, io = 0;
  if (nrv_norpool_registered_mem_set(info, seam_pool_id(kRdmaNormalPool), &normal) != 0) {
    NRV_RDMA_LOG(NRV_FRM_ERROR, "Nrv get pool(%s) address range failed.", "normal_pool");
    return -1;
  }
  if (nrv_iopool_registered_mem_set(info, seam_pool_id(kRdmaIoPool), &io) != 0) {
    NRV_RDMA_LOG(NRV_FRM_ERROR, "Nrv get pool(%s) address range failed.", "io_pool");
    return -1;
  }
  info->meminfo_num = std::max(normal, io);
  return nrv_mem_extend_flow_start_inner(0);
}

void nrv_mem_extend_flow_stop(const char *func_name) {
  if (func_name == nullptr) {
    NRV_RDMA_LOG(NRV_FRM_WARN, "Nrv mem expand flow stop, param error.");
    return;
  }
  g_io_pool_extend_thrd.extend_flag = 1;
  NRV_RDMA_LOG(NRV_FRM_INFO, "Nrv mem expand flow stop by func(%s).", func_name);
}

nrv_int nrv_mem_extend_flow_start(const char *func_name) {
  if (func_name == nullptr) {
    NRV_RDMA_LOG(NRV_FRM_ERROR, "Nrv mem expand flow start, param error.");
    return -1;
  }
  if (g_io_pool_extend_thrd.extend_flag != 1) {
    NRV_RDMA_LOG(NRV_FRM_WARN, "Nrv flow error, need mem expand flow stop first.");
    return -1;
  }
  NRV_RDMA_LOG(NRV_FRM_INFO, "Nrv mem expand flow start by func(%s), flag(%lu), size(%lu).", func_name,
              static_cast<unsigned long>(g_io_pool_extend_thrd.extend_flag),
              static_cast<unsigned long>(g_io_pool_extend_thrd.expend_size));
  return nrv_mem_extend_flow_start_inner(1);
}

nrv_int nrv_mem_extend_flow_start_inner(nrv_u32 flag) {
  static std::once_flag s_once;
  if (g_io_pool_extend_thrd.expend_size != 0 && g_io_pool_extend_thrd.extend_flag == flag) {
    std::call_once(s_once, nrv_io_pool_extend_thrd_create);
  }
  return 0;
}

void nrv_io_pool_extend_thrd_create(void) {
  tvax_pthread_t tid = 0;
  if (tvax_thrd_create(nrv_io_pool_extend_thrd_handler, nullptr, &tid) != 0) {
    NRV_RDMA_LOG(NRV_FRM_ERROR, "Nrv io pool extend thrd create failed.");
    NRV_ASSERT(0);
  }
  g_io_pool_extend_thrd.thrd_id = static_cast<nrv_u64>(tid);
  NRV_RDMA_LOG(NRV_FRM_INFO, "Nrv io pool extend thrd create success.");
}

int32_t nrv_io_pool_extend_thrd_handler(void *) {
  (void)tvax_thrd_setname("io_pool_extend");
  const unsigned long tid = static_cast<unsigned long>(tvax_thrd_gettid());
  const unsigned long size = static_cast<unsigned long>(g_io_pool_extend_thrd.expend_size);
  NRV_RDMA_LOG(NRV_FRM_INFO, "Nrv io pool extend thrd handler start, thrdId(%lu), extendSize(%lu).", tid, size);
  if (g_rdma_seam.expand == nullptr || g_rdma_seam.expand(seam_pool_id(kRdmaIoPool), g_io_pool_extend_thrd.expend_size) != 0) {
    NRV_RDMA_LOG(NRV_FRM_ERROR, "Nrv io pool extend thrd handler failed, thrdId(%lu), extendSize(%lu).", tid, size);
    NRV_ASSERT(0);
  }
  NRV_RDMA_LOG(NRV_FRM_INFO, "Nrv io pool extend thrd handler success, thrdId(%lu), extendSize(%lu).", tid, size);
  return 0;
}

}  // namespace nrv_frm

#undef NRV_RDMA_LOG
