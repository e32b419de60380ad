// The IO trace's pool state, shared by its handle and ring code and its recording, print-request and
// time-out code (not a public face: the module's is nrv_io_trace.h).
#pragma once

#include <pthread.h>

#include <atomic>

#include "nrv_list_head.h"
#include "om/nrv_io_trace.h"
#include "utility/oru_list.h"

namespace nrv_frm::io_trace_detail {

extern pthread_mutex_t root_handle_list_locks_single[NRV_IO_TRACE_MAX_POOLS];
extern list_head_t g_idle_root_handle_lists_single[NRV_IO_TRACE_MAX_POOLS];
extern list_head_t g_using_root_handle_lists_single[NRV_IO_TRACE_MAX_POOLS];
extern nrv_io_trace_root_handle_t *p_root_handle_heads_single[NRV_IO_TRACE_MAX_POOLS];
extern nrv_u32 g_pool_num;
extern nrv_u32 g_handles_per_pool;
extern int g_nrv_io_trace_static_counts_single;

void clear_static(nrv_io_trace_static_t *s);

inline std::atomic_ref<nrv_u32> status_of(nrv_io_trace_handle_t *h) { return std::atomic_ref<nrv_u32>(h->status); }
inline bool thread_ok(int thread_id) { return thread_id >= 0 && static_cast<nrv_u32>(thread_id) < g_pool_num; }
// Callers check the id and thread number first.
inline nrv_io_trace_root_handle_t *root_of(nrv_u16 id, int thread_id) {
  return &p_root_handle_heads_single[thread_id][id];
}
inline nrv_io_trace_root_handle_t *root_of_node(list_head_t *n) {
  return list_entry(n, nrv_io_trace_root_handle_t, node);
}

}  // namespace nrv_frm::io_trace_detail
