#include "om/nrv_om_debug_rows.h"

#include "om/nrv_om_alarm.h"
#include "om/nrv_om_dmp.h"

namespace nrv_frm {

namespace {

using S = nrv_om_debug_scope;

constexpr nrv_om_debug_row_t kDebugRows[] = {
    {NRV_CMD_CORE_DEBUG_FML_INFO, "NRV_CMD_CORE_DEBUG_FML_INFO", om_fml_query_info_ack, S::om},
    {NRV_CMD_CORE_DEBUG_LOG_LEVEL, "NRV_CMD_CORE_DEBUG_LOG_LEVEL", om_log_debug_log_level, S::om},
    {NRV_CMD_CORE_DEBUG_TRACE_LEVEL, "NRV_CMD_CORE_DEBUG_TRACE_LEVEL", om_trace_debug_trace_level, S::om},
    {NRV_CMD_CORE_DEBUG_LOG_FLUSH, "NRV_CMD_CORE_DEBUG_LOG_FLUSH", om_log_debug_flush, S::om},
    {NRV_CMD_CORE_DEBUG_MEM_LEAK_THRESHOLD, "NRV_CMD_CORE_DEBUG_MEM_LEAK_THRESHOLD", om_mem_debug_leak_threshold, S::om},
    {NRV_CMD_CORE_IO_TRACE_SET_SWITCH, "NRV_CMD_CORE_IO_TRACE_SET_SWITCH", om_io_trace_switch, S::om},
    {NRV_CMD_CORE_IO_TRACE_GET_SWITCH, "NRV_CMD_CORE_IO_TRACE_GET_SWITCH", om_io_trace_switch, S::om},
    {NRV_CMD_CORE_IO_TRACE_PRINT, "NRV_CMD_CORE_IO_TRACE_PRINT", om_io_trace_handle_print, S::om},
    {NRV_CMD_CORE_IO_TRACE_QUERY_ID, "NRV_CMD_CORE_IO_TRACE_QUERY_ID", om_io_trace_handle_query_id, S::om},
    {NRV_CMD_CORE_IO_TRACE_STATIC, "NRV_CMD_CORE_IO_TRACE_STATIC", om_io_trace_static, S::om},
    {NRV_CMD_DEBUG_THREAD_DEAD_LOOP, "NRV_CMD_DEBUG_THREAD_DEAD_LOOP", om_debug_thread_dead_loop, S::om},
    {NRV_CMD_DYNAMIC_MOD_PARA, "NRV_CMD_DYNAMIC_MOD_PARA", om_dynamic_mod_para, S::om},
    {NRV_CMD_CORE_DEBUG_RENAME_LOG, "NRV_CMD_CORE_DEBUG_RENAME_LOG", om_rename_tmp_file, S::om},
    {NRV_CMD_CORE_DEBUG_MEM_FMT_LEAK_NUM, "NRV_CMD_CORE_DEBUG_MEM_FMT_LEAK_NUM", om_mem_debug_fmt_leak_num, S::any},
    {NRV_CMD_CORE_DEBUG_MEM_FMT_LEAK, "NRV_CMD_CORE_DEBUG_MEM_FMT_LEAK", om_mem_debug_fmt_leak, S::any},
    {NRV_CMD_CORE_DEBUG_MEM_POOL_LEAK_NUM, "NRV_CMD_CORE_DEBUG_MEM_POOL_LEAK_NUM", om_mem_debug_pool_leak_num, S::any},
    {NRV_CMD_CORE_DEBUG_MEM_POOL_LEAK, "NRV_CMD_CORE_DEBUG_MEM_POOL_LEAK", om_mem_debug_pool_leak, S::any},
    {NRV_CMD_CORE_DEBUG_MEM_TRACE, "NRV_CMD_CORE_DEBUG_MEM_TRACE", om_mem_debug_fmt_trace, S::any},
    {NRV_CMD_CORE_DEBUG_MEM_INFO, "NRV_CMD_CORE_DEBUG_MEM_INFO", om_mem_debug_mem_info, S::any},
    {NRV_CMD_CORE_DEBUG_MEM_SET_FMT_ALLOC, "NRV_CMD_CORE_DEBUG_MEM_SET_FMT_ALLOC", om_mem_debug_set_fmt_alloc, S::any},
    {NRV_CMD_CORE_DEBUG_MEM_SET_POOL_ALLOC, "NRV_CMD_CORE_DEBUG_MEM_SET_POOL_ALLOC", om_mem_debug_set_pool_alloc, S::any},
    {NRV_CMD_CORE_DEBUG_MEM_SET_MSG_ALLOC, "NRV_CMD_CORE_DEBUG_MEM_SET_MSG_ALLOC", om_mem_debug_set_msg_alloc, S::any},
    {NRV_CMD_CORE_DEBUG_MEM_GET_ALLOC_PARA, "NRV_CMD_CORE_DEBUG_MEM_GET_ALLOC_PARA", om_mem_debug_get_alloc_para, S::any},
};

constexpr bool rows_unique() {
  for (size_t i = 0; i < std::size(kDebugRows); ++i)
    for (size_t j = i + 1; j < std::size(kDebugRows); ++j)
      if (kDebugRows[i].sub_cmd == kDebugRows[j].sub_cmd) return false;
  return true;
}
static_assert(rows_unique(), "a sub-command has one row");

}  // namespace

std::span<const nrv_om_debug_row_t> nrv_om_debug_rows(void) { return kDebugRows; }

}  // namespace nrv_frm
