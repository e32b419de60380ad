// The earlier memory manager's interface, kept for its callers (the memory debug commands among them):
// every function answers a fixed value, so those callers find no format lists, pools or used units.
#include "mem/nrv_mem_log.h"
#include "mem/nrv_mem_module.h"

namespace nrv_frm {

namespace {

nrv_mem_pool_hook_t g_mem_pool_hook;
nrv_module_memfmt_info_t g_module_memfmt_tmp;
nrv_module_mempool_info_t g_module_mempool_tmp;
char g_stub_area[8192];
nrv_int g_small_pool_stub;

}  // namespace

void set_mem_use_info(nrv_message_block_t *) { NRV_MEM_LOG(NRV_FRM_ERROR, "set_mem_use_info is called"); }

void nrv_set_mem_pool_hook(nrv_mem_pool_hook_t *hook) {
  if (hook != nullptr) g_mem_pool_hook = *hook;
}
void show_cur_memory(void) {}
void mem_print_unit_op_trace(void *) {}
void nrv_mem_print_op_trace(void *) {}
void nrv_mem_group_destroy(void) {}
void nrv_mem_local_init(void) {}
void nrv_mem_check_local_timeout(void) {}
void nrv_mem_debug_scrabble_used_unit(void *) {}
void mem_pthread_key_destroy(void) {}
void nrv_mem_big_pool_init(void) {}
void mem_small_pool_init(void) {}
nrv_int mem_unit_op_trace_is_valid(void *) { return 1; }
nrv_int nrv_mem_debug_calc_fmt_unit_trace_size(nrv_u32 *) { return 1; }
nrv_int nrv_mem_debug_scrabble_fmt_trace(void *) { return 1; }
nrv_bool nrv_is_need_mem_adapter(nrv_u8) { return 1; }
nrv_int nrv_mem_check_fmt_flag(void) { return 0; }
nrv_int nrv_mem_config_nvram(void) { return 0; }
nrv_int nrv_mem_group_pre_create(void) { return 0; }
nrv_int nrv_module_append_heap_info(void) { return 0; }
nrv_int nrv_mem_group_create(void) { return 0; }
nrv_int nrv_mem_check_heap(void) { return 0; }
nrv_int nrv_mem_check_nvram(void) { return 0; }
nrv_int nrv_mem_unit_check(void *) { return 0; }
nrv_u32 mem_get_used_unit_count(nrv_u8, nrv_u8, nrv_u32) { return 0; }
nrv_bool mem_mgr_unit_addr_is_valid(nrv_u8, void *) { return 0; }
nrv_u32 __mem_get_idle_unit_count(nrv_u16, nrv_u8, nrv_u32, nrv_u8) { return 65536; }
void *mem_get_fmt_list(nrv_u8, nrv_u8, nrv_u32) { return nullptr; }
void *mem_display_get_fmt_list_of_pool(nrv_u8, nrv_u8) { return nullptr; }
nrv_int nrv_mem_debug_scrabble_pool_list(void) { return -1; }
nrv_int nrv_mem_debug_scrabble_fmt_list(void) { return -1; }
nrv_int nrv_mem_get_fmt_data_block(void) { return -1; }
nrv_module_memfmt_info_t *nrv_module_get_fmt_info(nrv_u8) { return &g_module_memfmt_tmp; }
nrv_module_memfmt_info_t *nrv_module_get_simple_fmt_info(nrv_u8) { return &g_module_memfmt_tmp; }
nrv_module_mempool_info_t *nrv_module_get_pool_info(nrv_u8) { return &g_module_mempool_tmp; }

nrv_int nrv_mem_get_pool_data_block(nrv_u16, nrv_u8, nrv_u8, mem_data_block_t *data_blk) {
  data_blk->start_addr = g_stub_area;
  data_blk->len = sizeof(g_stub_area);
  return 0;
}

void *nrv_mem_create_rcv_buffer(nrv_u8, nrv_u8, nrv_u32) { return nullptr; }
void *__nrv_mem_get_rdma_rcv_buffer(void *, nrv_u32, nrv_u32) { return nullptr; }
void *nrv_page_size_memalign(nrv_u64, nrv_u64 *) { return nullptr; }
nrv_int *nrv_mem_small_pool_init(nrv_u8) { return &g_small_pool_stub; }
nrv_u64 get_osd_vozoriz_free_pool_size(void) { return 52428800; }

}  // namespace nrv_frm
