// Pool memory for an RDMA network: pinning ranges in physical memory, the pools' expansion hook that
// pins and registers each range a pool adds (or records it while the network library has installed no
// registration function), the registered-memory record of both pools' ranges the network library reads,
// and the one-shot thread that grows a large IO pool by its deferred part.
//
// The pools themselves are reached through a seam (nrv_rdma_pool_seam_t) the pool set-up fills: the
// pool ids and records, the pool library's address, growth and outside-segment queries, the NUMA state
// and the process network.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tvax_sync.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

#define NRV_MEM_EXTEND_INFO_NUM 128u
#define NRV_MEM_REGISTER_INFO_NUM 128u
#define NRV_RDMA_LOCK_PIECE 0x20000000ull  // 512 MiB pinned at a time when splitting

// The network library's registration function: 0 for success.
typedef int (*nrv_rdma_register_handler)(void *start, nrv_u64 len);

typedef struct extend_mem_info {
  nrv_u64 addr;
  nrv_u64 len;
} extend_mem_info_t;

// Ranges pinned by the expansion hook but not registered: no registration function was installed.
typedef struct pool_extend_record {
  extend_mem_info_t meminfos[NRV_MEM_EXTEND_INFO_NUM];
  nrv_u64 meminfo_num;
  nrv_u64 pool_id;
} pool_extend_record_t;

typedef struct nrv_io_pool_expend_thrd {
  nrv_u64 expend_size;  // the deferred part of the IO pool; 0: nothing deferred
  nrv_u64 thrd_id;
  nrv_u64 extend_flag;  // 1: a caller stopped the flow; the extension waits for its flow start
} nrv_io_pool_expend_thrd_t;

typedef struct nrv_mem_register_meminfo {
  void *fmt_mem_addr;
  void *normal_pool_addr;
  void *io_pool_addr;
  nrv_u64 fmt_mem_size;
  nrv_u64 normal_pool_mem_size;
  nrv_u64 io_pool_mem_size;
} nrv_mem_register_meminfo_t;

// Entry i holds the i-th normal-pool range and the i-th IO-pool range side by side.
typedef struct nrv_mem_register_info {
  nrv_mem_register_meminfo_t meminfos[NRV_MEM_REGISTER_INFO_NUM];
  nrv_u64 meminfo_num;  // the larger of the two pools' range counts
} nrv_mem_register_info_t;

// What the adapter needs of the pools. An empty member answers as before any pool exists: ids 0, no
// record, no ranges, no growth, one NUMA node, no outside segments, the process network of the
// framework's physical flag.
typedef struct nrv_rdma_pool_seam {
  nrv_u64 (*pool_id)(nrv_u32 pool_type);  // 1 normal, 2 IO; 0 for no such pool
  // The dontfork flag of the pool record with that id. 0, or -1 when the id is neither pool's.
  nrv_int (*dontfork_flag)(nrv_u64 pool_id, nrv_u64 *flag);
  // A NUMA node's range of a pool. 0, or -1.
  nrv_int (*get_address)(nrv_u64 pool_id, nrv_u32 node, void **start, nrv_u64 *len);
  nrv_int (*expand)(nrv_u64 pool_id, nrv_u64 size);  // grows the pool; 0, or -1
  nrv_u32 (*physical_flag)(void);                    // 0 TCP, else RDMA
  void (*numa)(nrv_u32 *numa_number, nrv_u64 *proc_numamask);
  nrv_u64 (*memseg_num)(void);  // outside segments of the IO pool (at most 128)
  void (*memseg)(nrv_u64 index, void **start, nrv_u64 *len);
} nrv_rdma_pool_seam_t;

void nrv_rdma_pool_seam_set(const nrv_rdma_pool_seam_t *seam);  // copied; null: empty

// The pinning call (mlock), replaceable so a test counts the pieces without pinning gigabytes; null
// restores mlock.
typedef int (*nrv_rdma_mlock_fn)(const void *addr, size_t len);
void nrv_rdma_mlock_set(nrv_rdma_mlock_fn fn);

extern pool_extend_record_t g_pool_extend_info[2];  // [0] the IO pool, [1] the normal pool
extern tvax_spinlock_t g_pool_extend_spin_lock;
extern nrv_rdma_register_handler g_tarnet_rdma_reg_handler;
extern nrv_io_pool_expend_thrd_t g_io_pool_extend_thrd;

void nrv_rdma_register_handler_set(nrv_rdma_register_handler handler);
// The pools' expansion hook, called for each range a pool adds. 0, or -1.
nrv_int nrv_rdma_register_handler_function(nrv_u64 pool_id, nrv_u64 numa_id, void *start_addr, nrv_u64 len);
// Pins [addr, addr + len), both 4096-aligned; split: in 512 MiB pieces with a 50 ms pause after each.
nrv_int nrv_rdma_mem_lock(void *addr, nrv_u64 len, bool split);
nrv_int nrv_apt_mem_get_registered_mem_info(nrv_mem_register_info_t *info);
nrv_int nrv_norpool_registered_mem_set(nrv_mem_register_info_t *info, nrv_u64 pool_id, nrv_u64 *num);
nrv_int nrv_iopool_registered_mem_set(nrv_mem_register_info_t *info, nrv_u64 pool_id, nrv_u64 *num);
void nrv_pool_extend_info_init(void);
// Appends a range to the record of that pool (the caller holds the spin lock). 0; -1 when the record
// already holds 128 ranges (the range is refused with a line) or the id is neither pool's.
nrv_int nrv_pool_extend_info_set(nrv_u64 addr, nrv_u64 len, nrv_u64 pool_id);
// Copies the pool's record (all 128 slots) into buf when it holds a range; *num its count.
void nrv_pool_extend_info_get(nrv_u64 pool_id, extend_mem_info_t *buf, nrv_u32 *num);
void nrv_pool_extend_spin_lock(void);
void nrv_pool_extend_spin_unlock(void);
void nrv_mem_extend_flow_stop(const char *func_name);
nrv_int nrv_mem_extend_flow_start(const char *func_name);
nrv_int nrv_mem_extend_flow_start_inner(nrv_u32 flag);
void nrv_io_pool_extend_thrd_create(void);
int32_t nrv_io_pool_extend_thrd_handler(void *arg);

}  // namespace nrv_frm
