// What an allocation failure sets off: a throttled usage report, the slow-failure abort and the IO-pool
// leak check; and the once-a-second exhaustion watch.
#include <stdlib.h>

#include "mem/nrv_mem_adapter.h"
#include "mem/nrv_mem_log.h"
#include "tvax_time.h"
#include "tvax_timer.h"
#include "tvumm.h"

namespace nrv_frm {

extern config_info_t g_config_info;

nrv_u32 g_np_exhaust_flag, g_ip_exhaust_flag;
nrv_u64 g_np_exhaust_show_time, g_ip_exhaust_show_time;
nrv_u64 g_ip_leak_check_time;
nrv_u64 g_nrv_page_used_percent_peak = 100;
tvax_timer_s g_nrv_mem_checker;
nrv_s32 g_mem_checker_init;

namespace {

[[noreturn]] void nrv_pool_leak_heal(nrv_u32 pool_type, nrv_u64 pool_id, const pool_info_t *pool, nrv_u64 leak_size) {
  nrv_u32 flag = 0;
  nrv_u64 when = 0;
  nrv_pool_usage_dump(pool_type, pool_id, &flag, &when, 1);
  NRV_MEM_LOG_FATAL("Nrv pool memory leaked, leak_size(%lu), pool_size(%lu), leak_mem_threshold(%lu).", leak_size,
                    pool->max_size, pool->leak_mem_threshold);
  abort();
}

bool over_line(nrv_u64 used, nrv_u64 max) { return used > max - max / 8; }

}  // namespace

bool nrv_pool_show_time_check(nrv_u32 *exhaust_flag, nrv_u64 *show_time) {
  nrv_u64 now = tvax_time_getmillisec();
  if (*exhaust_flag == 0) {
    *exhaust_flag = 1;
    *show_time = now;
    return true;
  }
  if (now - *show_time < NRV_POOL_SHOW_INTERVAL_MS) return false;
  *show_time = now;
  return true;
}

void nrv_pool_usage_dump(nrv_u32 pool_type, nrv_u64 pool_id, nrv_u32 *exhaust_flag, nrv_u64 *show_time,
                         nrv_u32 force) {
  if (force == 0 && !nrv_pool_show_time_check(exhaust_flag, show_time)) {
    nrv_mem_page_exhaust_check();
    return;
  }
  NRV_MEM_LOG(NRV_FRM_WARN, "NRV show exhaust allocator(type:%u, id: 0x%lx) usage info.", pool_type, pool_id);
  nrv_pool_allocator_usage_dump(pool_type == NRV_POOL_TYPE_IO ? &g_io_allocator : &g_nor_allocator);
  if (pool_type == NRV_POOL_TYPE_IO) tvumm_page_usage_dump();
  tvmm_pool_dump_usageinfo(pool_id, 1, "nrv_pool_usage_dump");
}

void nrv_allocator_malloc_fail_heal(nrv_pool_allocator_t *allocator, nrv_u64 slab_idx) {
  nrv_slab_entry_t &row = allocator->slab_table[slab_idx];
  nrv_u64 now = tvax_time_getmillisec();
  if (row.last_fail_time == 0) {
    row.last_fail_time = now;
    return;
  }
  if (now - row.last_fail_time <= NRV_SLAB_FAIL_HEAL_MS) return;
  row.last_fail_time = now;
  nrv_u32 flag = 0;
  nrv_u64 when = 0;
  nrv_pool_usage_dump(static_cast<nrv_u32>(allocator->pool_type), allocator->pool_id, &flag, &when, 1);
  NRV_MEM_LOG_FATAL("Nrv slab(0x%lx) in pool(type:%u, id:0x%lx) malloc failed in (%lu)ms.", row.slab_id,
                    static_cast<nrv_u32>(allocator->pool_type), allocator->pool_id,
                    static_cast<unsigned long>(NRV_SLAB_FAIL_HEAL_MS));
  abort();
}

void nrv_pool_leak_handle(nrv_u32 pool_type, nrv_u64 pool_id, pool_info_t *pool, nrv_u64 *check_time,
                          nrv_u64 interval_ms) {
  if (pool->max_limit != 1 || pool->max_size == 0) return;
  nrv_u64 now = tvax_time_getmillisec();
  if (*check_time != 0 && now - *check_time < interval_ms) return;
  *check_time = now;
  NRV_MEM_LOG(NRV_FRM_WARN, "NRV allocator(type: %u, id: 0x%lx) leak check start.", pool_type, pool_id);
  nrv_u64 leak_size = 0;
  nrv_pool_allocator_t *a = pool_type == NRV_POOL_TYPE_IO ? &g_io_allocator : &g_nor_allocator;
  if (nrv_pool_allocator_leak_check(a, &leak_size, pool->leak_mem_threshold) == 1) {
    nrv_pool_leak_heal(pool_type, pool_id, pool, leak_size);
  }
  if (pool_type == NRV_POOL_TYPE_IO) {
    leak_size += tvumm_page_leak_size_get();
    if (leak_size > pool->leak_mem_threshold) nrv_pool_leak_heal(pool_type, pool_id, pool, leak_size);
  }
}

void nrv_mem_page_exhaust_check(void) {
  nrv_u64 total = 0, used = 0, free_pages = 0;
  tvumm_page_useinfo_get(&total, &used, &free_pages);
  if (total == 0 || used < total) return;
  nrv_u64 percent = used * 100 / total;
  if (percent < g_nrv_page_used_percent_peak + 5) return;
  NRV_MEM_LOG(NRV_FRM_INFO, "Nrv page exhaust check, total(%lu), used(%lu), percent(%lu-->%lu).", total, used,
              g_nrv_page_used_percent_peak, percent);
  g_nrv_page_used_percent_peak = percent;
  tvumm_page_usage_dump();
}

void nrv_mem_exhaust_check(nrv_u64) {
  bool io_over = false;
  pool_info_t &io = g_config_info.io_pool, &nor = g_config_info.normal_pool;
  if (over_line(tvmm_pool_get_used_size(io.id), io.max_size)) {
    nrv_pool_usage_dump(NRV_POOL_TYPE_IO, io.id, &g_ip_exhaust_flag, &g_ip_exhaust_show_time, 0);
    io_over = true;
  }
  if (over_line(tvmm_pool_get_used_size(nor.id), nor.max_size)) {
    nrv_pool_usage_dump(NRV_POOL_TYPE_NORMAL, nor.id, &g_np_exhaust_flag, &g_np_exhaust_show_time, 0);
  }
  if (!io_over) nrv_mem_page_exhaust_check();
  if (tvax_timer_modify(&g_nrv_mem_checker, NRV_MEM_EXHAUST_CHECK_MS) != 0) {
    NRV_MEM_LOG(NRV_FRM_WARN, "Nrv pool exhaust check timer modify failed.");
  }
}

nrv_int nrv_pool_exhaust_check_timer_create(void) {
  // Once per process; a failed start is not retried.
  nrv_s32 expected = 0;
  if (!__atomic_compare_exchange_n(&g_mem_checker_init, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    return 0;
  }
  if (tvax_timer_init(&g_nrv_mem_checker) != 0) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv pool exhaust check timer create failed.");
    return -1;
  }
  if (tvax_timer_set_raw(&g_nrv_mem_checker, NRV_MEM_EXHAUST_CHECK_MS, 0, nrv_mem_exhaust_check,
                         "nrv_mem_exhaust_check") != 0) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv pool exhaust check timer set failed.");
    return -1;
  }
  if (tvax_timer_add(&g_nrv_mem_checker) != 0) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv pool exhaust check timer add failed.");
    return -1;
  }
  NRV_MEM_LOG(NRV_FRM_INFO, "Nrv pool exhaust check timer create success, interval(%u).",
              static_cast<unsigned>(NRV_MEM_EXHAUST_CHECK_MS));
  return 0;
}

}  // namespace nrv_frm
