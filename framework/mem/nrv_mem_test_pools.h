// Test support: the adapter's two pools and slab allocators laid afresh for a case, over pools of the
// library (the process-wide set-up runs once, so cases do not go through it).
#pragma once

#include <string.h>

#include "mem/nrv_mem_adapter.h"
#include "om/nrv_frm_test_log.h"

namespace nrv_frm {
extern config_info_t g_config_info;
}

namespace nrv_mem_test {

// The framework's log capture on a fake clock that starts past every earlier case's clock: the
// per-site limiter keeps the last time of each site, and a clock started over would find no tokens.
class MemLog : public nrv_frm_test::FrmLog {
 public:
  MemLog() {
    clock().set_ns(last_ns() + 10000000000ull);
    fresh();
  }
  ~MemLog() { last_ns() = clock().now_ns(); }

 private:
  static uint64_t &last_ns() {
    static uint64_t ns = 0;
    return ns;
  }
};

inline tvmm_pool_id_t make_pool(const char *name, uint64_t reserve, uint64_t max) {
  tvmm_pool_param_t p;
  tvmm_pool_param_init(&p);
  strncpy(p.name, name, sizeof(p.name) - 1);
  p.reserved_size = reserve;
  p.max_size = max;
  p.expand_size = reserve;
  return tvmm_pool_create_by_param(&p, 1, "test");
}

// Normal and IO pools of the given maxima, their allocators, and the failure state cleared.
inline void lay_pools(uint64_t normal_max, uint64_t io_max) {
  using namespace nrv_frm;
  pool_info_t &nor = g_config_info.normal_pool, &io = g_config_info.io_pool;
  nor = pool_info_t{};
  io = pool_info_t{};
  nor.max_size = normal_max;
  io.max_size = io_max;
  nor.id = make_pool("normal_pool", normal_max, normal_max);
  io.id = make_pool("io_pool", io_max, io_max);
  nrv_pool_allocator_init(&g_nor_allocator, nullptr, "nor_0", nor.id, NRV_POOL_TYPE_NORMAL, 0x8000, 8);
  nrv_pool_allocator_init(&g_io_allocator, nullptr, "io_0", io.id, NRV_POOL_TYPE_IO, 0x8000, 4096);
  g_np_exhaust_flag = g_ip_exhaust_flag = 0;
  g_np_exhaust_show_time = g_ip_exhaust_show_time = g_ip_leak_check_time = 0;
  g_nrv_page_used_percent_peak = 100;
}

}  // namespace nrv_mem_test
