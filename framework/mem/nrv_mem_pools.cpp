// The memory adapter's set-up: the configuration record completed, the pools, the slab allocators and
// the OSD heap context, once per process.
#include <errno.h>

#include <initializer_list>
#include <pthread.h>
#include <string.h>
#include <sys/mman.h>

#include "core/nrv_module.h"
#include "core/nrv_node.h"
#include "core/nrv_sysinfo.h"
#include "mem/nrv_mem_adapter.h"
#include "mem/nrv_mem_log.h"
#include "mem/nrv_mem_module.h"
#include "mem/nrv_xml_config.h"
#include "safemem.h"
#include "tvax_init.h"
#include "tvax_numa.h"
#include "tvumm.h"

namespace nrv_frm {

// Brings up the process's memory in a fixed order and then answers queries about it.
// nrv_mem_mgr_apt_init runs nrv_mem_pool_init_once, which starts the libraries, fills
// g_config_info, installs the RDMA hooks, creates the normal and IO pools and then builds one slab
// allocator on each. g_config_info is the shared record: creation writes the pool ids into it, and
// the allocators, the RDMA seam and the query functions read them back. Outside segments for the
// IO pool must be handed over before that run, because pool creation looks for them only then.
extern config_info_t g_config_info;

// Stands for one node with NUMA off. A numa_number of 1 keeps the per-node loop in pool creation
// running once for node 0.
nrv_numa_info_t g_nrv_numa_info = {false, 1, 0};
nrv_allocator_t g_nrv_iopool_allocator;
nrv_pool_allocator_t g_io_allocator;
nrv_pool_allocator_t g_nor_allocator;
tvmm_context_id_t g_heap_context_id_single;
char destoryFunc[128][32];
// Carries the set-up's result out of nrv_mem_pool_init_once, since a pthread_once routine returns
// nothing. 0 means success.
int g_mem_pool_ret;

namespace {

constexpr nrv_u64 kMiB = 1ull << 20;
constexpr nrv_u64 kRdmaSplitAbove = 0x1C0000000ull;  // 7 GiB
constexpr nrv_u64 kRdmaFirstPart = 0x140000000ull;   // 5 GiB

// Empty until nrv_mem_pool_hooks_set fills it. Each use has to allow for null members.
nrv_mem_pool_hooks_t g_hooks;
pthread_once_t g_pool_once = PTHREAD_ONCE_INIT;

// Rounds up to a multiple of 4096: 5000 gives 9095 / 4096 = 2, so 8192. 0 stays 0 and exact
// multiples are unchanged. n + 4095 must fit in 64 bits.
nrv_u64 round4k(nrv_u64 n) { return (n + 4095) / 4096 * 4096; }

void complete_pool(pool_info_t &p) {
  p.reserve_size = round4k(p.reserve_size);
  p.max_size = round4k(p.max_size);
  p.extand_size = round4k(p.extand_size);
  p.block_size = round4k(p.block_size);
  // Taken from the rounded max_size, so it must follow the rounding above. leak_rate is a
  // percentage: a max_size of 16384 at rate 50 gives 8192, and rate 0 gives 0.
  p.leak_mem_threshold = p.max_size * p.leak_rate / 100;
}

void show_pool(const char *name, const pool_info_t &p) {
  NRV_MEM_LOG(NRV_FRM_INFO, "Nrv config info, %s(%lu, %lu, %lu, %lu, %lu, %lu, %lu, %lu).", name, p.reserve_size,
              p.max_size, p.extand_size, p.block_size, p.max_limit, p.leak_rate, p.leak_mem_threshold, p.dontfork_flag);
}

// A mask of 0 means no restriction and selects each node. Otherwise bit n decides: mask 5 selects
// nodes 0 and 2. The modulo keeps the shift below 64, where a wider one would be undefined, so
// node 64 shares bit 0 with node 0.
bool node_selected(nrv_u64 mask, nrv_u32 n) { return mask == 0 || (mask >> (n % 64) & 1) != 0; }

void nrv_numa_init(void) {
  if (tvax_numam_status_get() != 1) return;  // the initial single node stays
  g_nrv_numa_info.numa_enable = true;
  g_nrv_numa_info.numa_number = tvax_numam_num_get();
  g_nrv_numa_info.proc_numamask = tvax_numam_proc_numamask_get();
  NRV_MEM_LOG(NRV_FRM_INFO, "Nrv numa info, numa_enable(%d), numa_number(%u), proc_numamask(%lu)",
              g_nrv_numa_info.numa_enable ? 1 : 0, g_nrv_numa_info.numa_number, g_nrv_numa_info.proc_numamask);
}

void nrv_pool_param_init(tvmm_pool_param_t *param, const char *name, const pool_info_t &p) {
  memset(param, 0, sizeof(*param));
  tvmm_pool_param_init(param);
  param->reserved_size = p.reserve_size;
  param->max_size = p.max_size;
  param->expand_size = p.extand_size;
  param->block_size = p.block_size;
  param->max_limit = p.max_limit;
  param->pool_type = TVMM_POOL_TYPE_TCP;  // RDMA processes too: registration goes through expand_handle
  // The hook is copied into the parameters here, so it must be installed before the pool is
  // created. Installing it later does not change the parameters a pool was created with.
  param->expand_handle = g_hooks.expand_handle;
  snprintf(param->name, sizeof(param->name), "%s", name);
  // With NUMA off the mask stays as the library's initialiser left it.
  if (g_nrv_numa_info.numa_enable) param->numa_node_mask = g_nrv_numa_info.proc_numamask;
}

// Creates the pool, stores its id in the configuration record, then visits each selected node's
// reserved range to pin it for RDMA and to apply the fork setting. These ranges do not pass
// through expand_handle, which sees only later growth, so the pinning has to happen here.
nrv_int nrv_mem_pool_create_for_each(const char *name, pool_info_t *pool) {
  tvmm_pool_param_t param;
  nrv_pool_param_init(&param, name, *pool);
  tvmm_pool_id_t id = tvmm_pool_create_by_param(&param, 1, "nrv_mem_pool_create_for_each");
  if (id == 0) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv create pool failed, name(%s), reserve(%lu), max(%lu), extand(%lu), block(%lu).",
                name, pool->reserve_size, pool->max_size, pool->extand_size, pool->block_size);
    return -1;
  }
  pool->id = id;
  NRV_MEM_LOG(NRV_FRM_INFO,
              "Nrv create pool success, name(%s), id(0x%lx), type(%u), reserve(%lu), max(%lu), extand(%lu), "
              "dontfork_flag(%lu).",
              name, id, static_cast<unsigned>(param.pool_type), pool->reserve_size, pool->max_size,
              pool->extand_size, pool->dontfork_flag);
  // A non-zero flag marks an RDMA process, whose pool memory has to be pinned.
  bool rdma = nrv_process_physical_flag_get() != 0;
  for (nrv_u32 n = 0; n < g_nrv_numa_info.numa_number; ++n) {
    if (!node_selected(param.numa_node_mask, n)) continue;
    void *start = nullptr;
    nrv_u64 len = 0;
    // A selected node without a usable range fails the whole creation, even when earlier nodes
    // succeeded.
    if (tvmm_pool_get_address(id, n, &start, &len) != 0 || start == nullptr || len == 0) {
      NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv pool(%s) get address failed.", name);
      return -1;
    }
    if (rdma) {
      // A missing lock hook is tolerated with a warning and the pool stays usable, whereas a hook
      // that reports failure ends the creation.
      if (g_hooks.range_lock == nullptr) {
        NRV_MEM_LOG(NRV_FRM_WARN, "Nrv pool(%s) range not pinned: no RDMA lock installed.", name);
      } else if (g_hooks.range_lock(start, len) != 0) {
        return -1;
      }
    }
    if (pool->dontfork_flag != 0) {
      // MADV_DONTFORK leaves the range out of a child's address space. A fork then cannot turn
      // these pages copy-on-write under a device that holds their physical addresses, but a child
      // that touches the range faults.
      if (madvise(start, len, MADV_DONTFORK) != 0) {
        NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv pool(%s) madvise failed, errno(%d).", name, errno);
        return -1;
      }
      NRV_MEM_LOG(NRV_FRM_INFO, "Nrv pool(%s) madvise sucess.", name);
    }
  }
  return 0;
}

// Builds the IO pool on segments supplied through nrv_set_allocator_for_iopool instead of
// reserving memory. The configured sizes give way to the sum of the segments used. With 128
// segments of 8192 bytes and a limit of 64 used, max_size becomes 524288.
nrv_int nrv_mem_pool_create_for_each_by_spdk(const char *name, pool_info_t *pool) {
  tvmm_pool_segment_info_t segs;
  memset(&segs, 0, sizeof(segs));
  tvmm_pool_param_t param;
  tvmm_pool_param_init(&param);
  snprintf(param.name, sizeof(param.name), "%s", name);
  // Drops the configured maximum so that the loop can add up the real one.
  pool->max_size = 0;
  for (nrv_u64 i = 0; i < NRV_IOPOOL_MEMSEGS_USED && i < g_nrv_iopool_allocator.memseg_num; ++i) {
    const nrv_memseg_t &m = g_nrv_iopool_allocator.memsegs[i];
    tvmm_pool_segment_t &s = segs.segments[segs.segment_num++];
    s.is_rsv = 1;
    // With NUMA off only node 0 exists, so the node the supplier gave is ignored.
    s.numa_id = g_nrv_numa_info.numa_enable ? m.numa_id : 0;
    s.address = m.vaddr_start;
    s.length = m.vaddr_len;
    pool->max_size += m.vaddr_len;
  }
  param.reserved_size = pool->max_size;
  tvmm_pool_id_t id = tvmm_pool_create_by_segment(&param, &segs, 1, "nrv_mem_pool_create_for_each_by_spdk");
  if (id == 0) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv create spdk pool failed, name(%s), memseg_num(%lu).", name,
                g_nrv_iopool_allocator.memseg_num);
    return -1;
  }
  // complete_pool worked this out from the configured max_size, which the loop has replaced. A
  // max_size of 524288 at rate 10 now gives 52428.
  pool->leak_mem_threshold = pool->max_size * pool->leak_rate / 100;
  pool->id = id;
  NRV_MEM_LOG(NRV_FRM_INFO,
              "Nrv create spdk pool success, name(%s), id(0x%lx), max_size(%lu), leak_mem_threshold(%lu).", name, id,
              pool->max_size, pool->leak_mem_threshold);
  return 0;
}

// Needs both pool ids, so it can run only after nrv_mem_pool_create. The name buffer is reused for
// the second allocator, and the first still reads io_0 afterwards. IO units come out on 4096-byte
// boundaries and normal units on 8-byte ones, matching the last argument of each call.
nrv_int nrv_pool_allocator_create(void) {
  char name[32];
  if (sprintf_s(name, sizeof(name), "%s_%d", "io", 0) < 0) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv sprintf_s error.");
    return -1;
  }
  if (nrv_pool_allocator_init(&g_io_allocator, nullptr, name, g_config_info.io_pool.id, NRV_POOL_TYPE_IO,
                              g_config_info.cache_size, 4096) != 0) {
    return -1;
  }
  if (sprintf_s(name, sizeof(name), "%s_%d", "nor", 0) < 0) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv sprintf_s error.");
    return -1;
  }
  return nrv_pool_allocator_init(&g_nor_allocator, nullptr, name, g_config_info.normal_pool.id,
                                 NRV_POOL_TYPE_NORMAL, g_config_info.cache_size, 8);
}

nrv_int nrv_pool_tarnet_allocator_create(void) { return 0; }  // the network library keeps no allocator here

nrv_int nrv_init_infra_lib(void) {
  NRV_MEM_LOG(NRV_FRM_INFO, "nrv_init_infra_lib begin.");
  if (tvax_Init() != 0) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Failed to init tvax library.");
    return -1;
  }
  tvax_thrd_module_init();
  nrv_numa_init();
  if (nrv_init_infra_mem() != 0) return -1;
  // Its result is not checked because it returns 0 on every path.
  nrv_config_info_get();
  if (nrv_mem_physical_flag_init() != 0) return -1;
  // A failure here is only logged and the set-up goes on, unlike the steps around it.
  if (nrv_config_init() != 0) NRV_MEM_LOG(NRV_FRM_INFO, "Read tvuc config failed.");
  nrv_pid_name_set();
  NRV_MEM_LOG(NRV_FRM_INFO, "nrv_init_infra_lib end.");
  return 0;
}

// The pools' answers to the RDMA pool memory.
nrv_int seam_dontfork_flag(nrv_u64 pool_id, nrv_u64 *flag) {
  const pool_info_t *p = nrv_global_config_pool_info_get(pool_id);
  // Id 0 is refused explicitly. Until a pool is created its recorded id is 0, so the lookup alone
  // would match a pool that does not exist yet.
  if (p == nullptr || pool_id == 0) return -1;
  *flag = p->dontfork_flag;
  return 0;
}
nrv_int seam_get_address(nrv_u64 pool_id, nrv_u32 node, void **start, nrv_u64 *len) {
  // Folds the library's error codes into the 0 or -1 used throughout this adapter.
  return tvmm_pool_get_address(pool_id, node, start, len) == 0 ? 0 : -1;
}
nrv_int seam_expand(nrv_u64 pool_id, nrv_u64 size) { return tvmm_pool_expand(pool_id, size) == 0 ? 0 : -1; }
nrv_u32 seam_physical_flag(void) { return nrv_process_physical_flag_get(); }
void seam_numa(nrv_u32 *numa_number, nrv_u64 *proc_numamask) {
  *numa_number = g_nrv_numa_info.numa_number;
  *proc_numamask = g_nrv_numa_info.numa_enable ? g_nrv_numa_info.proc_numamask : 0;
}
nrv_u64 seam_memseg_num(void) { return g_nrv_iopool_allocator.memseg_num; }
// Does not check the index, so callers must keep it below seam_memseg_num().
void seam_memseg(nrv_u64 index, void **start, nrv_u64 *len) {
  *start = g_nrv_iopool_allocator.memsegs[index].vaddr_start;
  *len = g_nrv_iopool_allocator.memsegs[index].vaddr_len;
}
// Node ranges are pinned whole at creation; growth ranges are split by the expansion hook.
nrv_int range_lock(void *start, nrv_u64 length) { return nrv_rdma_mem_lock(start, length, false); }
nrv_int expand_handle(uint64_t pool_id, uint64_t numa_id, void *start, uint64_t length) {
  return nrv_rdma_register_handler_function(pool_id, numa_id, start, length);
}

void nrv_mem_pool_init_once(void) {
  NRV_MEM_LOG(NRV_FRM_INFO, "Nrv mem pool init, build %s %s.", __DATE__, __TIME__);
  // Failure is assumed first, so each early return below reports it without setting anything. Only
  // reaching the end changes it to 0.
  g_mem_pool_ret = -1;
  if (nrv_init_infra_lib() != 0) return;
  nrv_init_destory_funcname();
  // Must come before pool creation, which copies the expansion hook into each pool's parameters
  // and calls the range lock on the reserves.
  nrv_mem_pool_extension_install();
  if (nrv_mem_pool_create() != 0) return;
  // Follows pool creation so that the IO pool's record already holds its id and final sizes.
  tvumm_cmm_pool_info_set(&g_config_info.io_pool, 0);
  if (tvumm_cmm_page_create() != 0) return;
  if (nrv_pool_allocator_create() != 0) return;
  if (nrv_pool_tarnet_allocator_create() != 0) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv tarnet allocator initialize fail.");
    return;
  }
  // Runs last, when both pool ids are known.
  if (g_hooks.extend_info_init != nullptr) g_hooks.extend_info_init();
  g_mem_pool_ret = 0;
}

}  // namespace

// Copies the structure, so the caller's may be a local one. Null clears the hooks.
void nrv_mem_pool_hooks_set(const nrv_mem_pool_hooks_t *hooks) { g_hooks = hooks == nullptr ? nrv_mem_pool_hooks_t{} : *hooks; }

void nrv_mem_pool_extension_install(void) {
  const nrv_mem_pool_hooks_t hooks = {expand_handle, range_lock, nrv_pool_extend_info_init};
  nrv_mem_pool_hooks_set(&hooks);
  // Filled by position, so the order must match the members of nrv_rdma_pool_seam_t.
  const nrv_rdma_pool_seam_t seam = {nrv_mem_pool_id_get, seam_dontfork_flag, seam_get_address, seam_expand,
                                     seam_physical_flag,  seam_numa,          seam_memseg_num,  seam_memseg};
  nrv_rdma_pool_seam_set(&seam);
}

nrv_int nrv_init_infra_mem(void) {
  if (tvmm_init(0) != 0) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Failed to init UMM library.");
    return -1;
  }
  if (tvumm_cmm_module_init() != 0) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Failed to init CMM library.");
    return -1;
  }
  return 0;
}

void nrv_config_info_show(void) {
  NRV_MEM_LOG(NRV_FRM_INFO, "Nrv config info, addr(%p).", static_cast<void *>(&g_config_info));
  show_pool("io_pool", g_config_info.io_pool);
  show_pool("normal_pool", g_config_info.normal_pool);
  NRV_MEM_LOG(NRV_FRM_INFO, "Nrv config info, page_size(%lu), usr_rdma_flag(%u).", g_config_info.page_size,
              g_config_info.usr_rdma_flag);
}

nrv_int nrv_config_info_get(void) {
  // Also clears the pool ids, so this must run before the pools are created. Afterwards it would
  // cut the record off from the live pools.
  memset(&g_config_info, 0, sizeof(g_config_info));
  tvumm_cmm_config_info_get(&g_config_info);
  // Logs the record as the library gave it. The second call below logs it completed, so the two
  // entries show what was changed here.
  nrv_config_info_show();
  // One reserve of 0 is enough to add the defaults to both pools, on top of what was configured.
  // An io_reserve_size of 1 MiB beside an unset normal reserve becomes 41 MiB, before page_size is
  // added. Block sizes are reset to 0.
  if (g_config_info.io_pool.reserve_size == 0 || g_config_info.normal_pool.reserve_size == 0) {
    for (pool_info_t *p : {&g_config_info.io_pool, &g_config_info.normal_pool}) {
      p->reserve_size += 40 * kMiB;
      p->max_size += 100 * kMiB;
      p->extand_size += 20 * kMiB;
      p->block_size = 0;
    }
    NRV_MEM_LOG(NRV_FRM_WARN, "Nrv set config io_pool info by default.");
  }
  // Only the IO pool grows by page_size, and it does so before rounding: 5000 + 4096 = 9096, which
  // complete_pool raises to 12288.
  g_config_info.io_pool.reserve_size += g_config_info.page_size;
  g_config_info.io_pool.max_size += g_config_info.page_size;
  complete_pool(g_config_info.io_pool);
  complete_pool(g_config_info.normal_pool);
  if (g_config_info.cache_size == 0) g_config_info.cache_size = 0x8000;
  nrv_config_info_show();
  return 0;
}

// Returns a pointer into the shared record, not a copy. Before creation both ids are 0, so looking
// up 0 yields the IO pool.
pool_info_t *nrv_global_config_pool_info_get(nrv_u64 pool_id) {
  if (pool_id == g_config_info.io_pool.id) return &g_config_info.io_pool;
  if (pool_id == g_config_info.normal_pool.id) return &g_config_info.normal_pool;
  return nullptr;
}

// Records the segments for nrv_mem_pool_create, which switches to them when memseg_num is not 0.
// The descriptors are copied, but the memory they describe must outlive the pool. A memseg_num of
// 0 is accepted and leaves the ordinary IO pool in place.
nrv_int nrv_set_allocator_for_iopool(nrv_allocator_t *nrv_allocator, nrv_u32 mid, const char *function_name) {
  if (nrv_allocator == nullptr || function_name == nullptr) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Input param error, nrv_allocator(%p), mid(%u), function_name(%s).",
                static_cast<void *>(nrv_allocator), mid, function_name == nullptr ? "(null)" : function_name);
    return -1;
  }
  // Checked before anything is stored, so a refused call leaves the earlier segments untouched and
  // the copy below stays within the array.
  if (nrv_allocator->memseg_num > NRV_IOPOOL_MEMSEGS) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Input param error, memseg_num(%lu).", nrv_allocator->memseg_num);
    return -1;
  }
  NRV_MEM_LOG(NRV_FRM_INFO,
              "Set allocator for iopool, seg_num(%lu), malloc(%p), free(%p), context(%p), mid(%u), func(%s).",
              nrv_allocator->memseg_num, reinterpret_cast<void *>(nrv_allocator->malloc),
              reinterpret_cast<void *>(nrv_allocator->free), nrv_allocator->context, mid, function_name);
  g_nrv_iopool_allocator.memseg_num = nrv_allocator->memseg_num;
  for (nrv_u64 i = 0; i < nrv_allocator->memseg_num; ++i) {
    g_nrv_iopool_allocator.memsegs[i] = nrv_allocator->memsegs[i];
    NRV_MEM_LOG(NRV_FRM_INFO, "Memseg_idx(%lu), numa_id(%u), start_addr(0x%lx), len(%lu).", i,
                nrv_allocator->memsegs[i].numa_id, reinterpret_cast<unsigned long>(nrv_allocator->memsegs[i].vaddr_start),
                nrv_allocator->memsegs[i].vaddr_len);
  }
  return 0;
}

// Only an RDMA process above the threshold splits. Exactly 7 GiB stays whole, while 7 GiB + 1 byte
// becomes 5 GiB now and 2 GiB + 1 byte deferred.
void nrv_io_pool_mem_split(nrv_u64 size, nrv_u64 *first, nrv_u64 *second) {
  if (nrv_process_physical_flag_get() != 0 && size > kRdmaSplitAbove) {
    *first = kRdmaFirstPart;
    *second = size - kRdmaFirstPart;
  } else {
    *first = size;
    *second = 0;
  }
  NRV_MEM_LOG(NRV_FRM_INFO, "Nrv io pool create first(%lu), second(%lu).", *first, *second);
}

nrv_int nrv_mem_pool_create(void) {
  NRV_MEM_LOG(NRV_FRM_INFO, "Nrv mem pool create begin.");
  if (nrv_mem_pool_create_for_each("normal_pool", &g_config_info.normal_pool) != 0) return -1;
  if (g_nrv_iopool_allocator.memseg_num != 0) {
    if (nrv_mem_pool_create_for_each_by_spdk("spdk_io_pool", &g_config_info.io_pool) != 0) {
      // Creation is all or nothing for the caller, so the normal pool made above is given back.
      nrv_mem_pool_destory(g_config_info.normal_pool.id, "nrv_mem_pool_create");
      return -1;
    }
    NRV_MEM_LOG(NRV_FRM_INFO, "Nrv create io pool by spdk.");
  } else {
    nrv_u64 first = 0, second = 0;
    nrv_io_pool_mem_split(g_config_info.io_pool.reserve_size, &first, &second);
    // The record now holds only the part reserved at once. The remainder waits in
    // g_io_pool_extend_thrd, and max_size is left alone so that the pool still has room to grow
    // into it.
    g_config_info.io_pool.reserve_size = round4k(first);
    g_io_pool_extend_thrd.expend_size = round4k(second);
    g_io_pool_extend_thrd.thrd_id = 0;
    if (nrv_mem_pool_create_for_each("io_pool", &g_config_info.io_pool) != 0) {
      nrv_mem_pool_destory(g_config_info.normal_pool.id, "nrv_mem_pool_create");
      return -1;
    }
  }
  NRV_MEM_LOG(NRV_FRM_INFO, "Nrv mem pool create end.");
  return 0;
}

// Sizes one shared context from the heap sizes of the registered modules, so modules must be
// registered with their sizes before this runs. Other node types succeed at once and keep a
// context id of 0.
nrv_int nrv_heap_mem_create(void) {
  if (nrv_node_get_node_type() != NRV_MEM_NODE_TYPE_OSD) return 0;
  nrv_u64 total = 0;
  for (nrv_u32 mid = 0; mid <= 200; ++mid) {
    nrv_module_t *m = nrv_module_reference_by_mid(static_cast<nrv_u8>(mid));
    // Gaps in the module ids are normal, and modules without heap add nothing.
    if (m == nullptr || m->heap.size == 0) continue;
    NRV_MEM_LOG(NRV_FRM_INFO, "Nrv heap mem info, mid(%u), size(%u).", mid, m->heap.size);
    total += m->heap.size;
  }
  total = round4k(total);
  char name[32] = "context";
  g_heap_context_id_single = tvmm_context_create(total, 0x100000, name, 1, "nrv_heap_mem_create");
  if (g_heap_context_id_single == 0) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv context create failed, total size(%lu).", total);
    return -1;
  }
  NRV_MEM_LOG(NRV_FRM_INFO, "Nrv context create success, total size(%lu), context_id(0x%lx).", total,
              g_heap_context_id_single);
  return 0;
}

void nrv_init_destory_funcname(void) {
  // The bound must equal the first dimension of destoryFunc. The longest name,
  // nrv_mem_obj_destory_127, takes 23 characters and its terminator, which fits in 32.
  for (int i = 0; i < 128; ++i) {
    if (sprintf_s(destoryFunc[i], sizeof(destoryFunc[i]), "%s_%d", "nrv_mem_obj_destory", i) < 0) {
      NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv sprintf_s error.");
    }
  }
}

nrv_int nrv_mem_mgr_apt_init(void) {
  NRV_MEM_LOG(NRV_FRM_INFO, "Nrv mem adapter, build %s %s.", __DATE__, __TIME__);
  // Concurrent callers wait here until the first has finished, so the result read below is final.
  // A failed run is not repeated: later calls return -1 as well.
  pthread_once(&g_pool_once, nrv_mem_pool_init_once);
  NRV_MEM_LOG(NRV_FRM_INFO, "nrv_mem_pool_init_once end.");
  if (g_mem_pool_ret != 0) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "nrv_mem_pool_init_once return error.");
    return -1;
  }
  if (nrv_heap_mem_create() != 0) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv heap mem create failed.");
    return -1;
  }
  return 0;
}

// Gives 0 both for an unknown type and for a pool not yet created, so callers should treat 0 as no
// pool.
nrv_u64 nrv_mem_pool_id_get(nrv_u32 pool_type) {
  if (pool_type == NRV_POOL_TYPE_NORMAL) return g_config_info.normal_pool.id;
  if (pool_type == NRV_POOL_TYPE_IO) return g_config_info.io_pool.id;
  return 0;
}

nrv_int nrv_mem_pool_useinfo_get(nrv_u32 pool_type, nrv_u64 *max_size, nrv_u64 *used_size) {
  if (max_size == nullptr || used_size == nullptr) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv input param error.");
    return -1;
  }
  // Stops unknown types here, since their id of 0 would otherwise be passed to the library.
  if (pool_type != NRV_POOL_TYPE_NORMAL && pool_type != NRV_POOL_TYPE_IO) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv input pool_type(%u) error.", pool_type);
    return -1;
  }
  nrv_u64 id = nrv_mem_pool_id_get(pool_type);
  *max_size = tvmm_pool_get_max_size(id);
  *used_size = tvmm_pool_get_used_size(id);
  return 0;
}

nrv_int nrv_mem_pool_info_get(nrv_u32 pool_type, nrv_pool_info_t *info) {
  if (info == nullptr) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv input param error.");
    return -1;
  }
  // Cleared before the type check, so a call with a wrong type returns -1 with a zeroed record.
  memset(info, 0, sizeof(*info));
  if (pool_type == NRV_POOL_TYPE_IO) {
    // Adds the deferred part back so that callers see the whole reserve. An 8 GiB RDMA pool holds
    // 5 GiB in the record and 3 GiB in expend_size, and reports 8 GiB.
    info->reserve_size = g_config_info.io_pool.reserve_size + g_io_pool_extend_thrd.expend_size;
  } else if (pool_type == NRV_POOL_TYPE_NORMAL) {
    info->reserve_size = g_config_info.normal_pool.reserve_size;
  } else {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv input pool_type(%u) error.", pool_type);
    return -1;
  }
  nrv_u64 id = nrv_mem_pool_id_get(pool_type);
  info->max_size = tvmm_pool_get_max_size(id);
  info->used_size = tvmm_pool_get_used_size(id);
  return 0;
}

// Returns nothing: a failed destroy is only logged, so callers on an error path carry on with
// their own return value.
void nrv_mem_pool_destory(nrv_u64 pool_id, const char *function_name) {
  if (tvmm_pool_destory(pool_id, 1, function_name) != 0) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv destory pool failed, pool_id(%lu).", pool_id);
  } else {
    NRV_MEM_LOG(NRV_FRM_INFO, "Nrv destory pool success, pool_id(%lu).", pool_id);
  }
}

nrv_int plog_create_plog_pools(nrv_u32) { return 0; }

// Indexes 0 to 7 share the single IO allocator. From 8 on the division is no longer 0 and the
// result is null, which callers must handle.
nrv_pool_allocator_t *nrv_io_allocator_get(nrv_u32 index) { return index / 8 == 0 ? &g_io_allocator : nullptr; }
nrv_pool_allocator_t *nrv_nor_allocator_get(nrv_u32 index) { return index / 8 == 0 ? &g_nor_allocator : nullptr; }

}  // namespace nrv_frm
