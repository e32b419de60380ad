// Debug commands of a running process: the type-15 request, its sub-command table, the type-16 answer
// and the type-27 answer for a sub-command without a handler. The dispatcher reads the sub-command from
// the body's first four bytes; commands to module 19 reach the whole table, commands to any other
// module only the memory commands. It neither keeps nor frees the request (the OM loop releases it); a
// handler that needs the request or its body later takes a reference first.
#pragma once

#include <stddef.h>

#include "nrv_message_block.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

#define NRV_CMD_CORE_DEBUG 15u
#define NRV_CMD_CORE_DEBUG_ACK 16u

enum en_nrv_cmd_core_debug_type : nrv_u32 {
  NRV_CMD_CORE_DEBUG_BEGIN = 0,
  NRV_CMD_CORE_DEBUG_FML_INFO = 1,
  NRV_CMD_CORE_DEBUG_LOG_LEVEL = 2,
  NRV_CMD_CORE_DEBUG_TRACE_LEVEL = 3,
  NRV_CMD_CORE_DEBUG_LOG_FLUSH = 4,
  NRV_CMD_CORE_DEBUG_MEM_LEAK_THRESHOLD = 5,
  NRV_CMD_CORE_IO_TRACE_SET_SWITCH = 6,
  NRV_CMD_CORE_IO_TRACE_GET_SWITCH = 7,
  NRV_CMD_CORE_IO_TRACE_PRINT = 8,
  NRV_CMD_CORE_IO_TRACE_QUERY_ID = 9,
  NRV_CMD_CORE_IO_TRACE_STATIC = 10,
  NRV_CMD_DEBUG_THREAD_DEAD_LOOP = 13,
  NRV_CMD_CORE_DEBUG_MEM_FMT_LEAK_NUM = 14,
  NRV_CMD_CORE_DEBUG_MEM_FMT_LEAK = 15,
  NRV_CMD_CORE_DEBUG_MEM_POOL_LEAK_NUM = 16,
  NRV_CMD_CORE_DEBUG_MEM_POOL_LEAK = 17,
  NRV_CMD_CORE_DEBUG_MEM_TRACE = 18,
  NRV_CMD_CORE_DEBUG_MEM_INFO = 19,
  NRV_CMD_DYNAMIC_MOD_PARA = 41,
  NRV_CMD_CORE_DEBUG_MEM_SET_FMT_ALLOC = 42,
  NRV_CMD_CORE_DEBUG_MEM_SET_POOL_ALLOC = 43,
  NRV_CMD_CORE_DEBUG_MEM_SET_MSG_ALLOC = 44,
  NRV_CMD_CORE_DEBUG_MEM_GET_ALLOC_PARA = 45,
  NRV_CMD_CORE_DEBUG_RENAME_LOG = 46,
  NRV_CMD_CORE_DEBUG_2PC_RUN = 47,
  NRV_CMD_CORE_DEBUG_END = 48,
};

#pragma pack(push, 1)
typedef struct nrv_om_debug_para {
  nrv_s32 para1;
  nrv_s32 para2;
  nrv_s32 para3;
  nrv_s32 para4;
} nrv_om_debug_para_t;

typedef struct nrv_om_debug_info {
  nrv_u32 sub_cmd;
  union {
    nrv_om_debug_para_t para;
    nrv_u64 unit;  // an address in the receiving process, never dereferenced as given
  } u;
} nrv_om_debug_info_t;

typedef struct nrv_usp_ack {
  nrv_u32 req_cmd;
  nrv_u8 reserved[60];
} nrv_usp_ack_t;

// The IO-trace commands' own records (the request's body, answered updated).
typedef struct nrv_om_io_trace_switch {
  nrv_u32 sub_cmd;
  nrv_s32 swit;
} nrv_om_io_trace_switch_t;

typedef struct nrv_om_io_trace_print {
  nrv_u32 sub_cmd;
  nrv_s32 handle_id;
} nrv_om_io_trace_print_t;

typedef struct nrv_om_io_trace_get_ids {
  nrv_u32 sub_cmd;
  nrv_u16 idle_handle_num;
  nrv_u16 using_handle_num;
  nrv_u32 diff_time_low;
  nrv_u32 diff_time_high;
} nrv_om_io_trace_get_ids_t;

typedef struct nrv_om_io_static_req {
  nrv_u32 sub_cmd;
  nrv_s32 static_count;
} nrv_om_io_static_req_t;
#pragma pack(pop)
static_assert(sizeof(nrv_om_io_trace_switch_t) == 8 && sizeof(nrv_om_io_trace_print_t) == 8 &&
                  sizeof(nrv_om_io_trace_get_ids_t) == 16 && sizeof(nrv_om_io_static_req_t) == 8,
              "IO-trace command records");
static_assert(sizeof(nrv_om_debug_info_t) == 20, "debug record is 20 bytes");
static_assert(sizeof(nrv_usp_ack_t) == 64, "unsupported answer is 64 bytes");

typedef void (*nrv_om_debug_handler_t)(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid);

void nrv_om_debug_proc(nrv_message_block_t *req_msg);
void om_unsupported_cmd_debug_proc(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid);
// Makes the dispatcher the framework's debug hook (the OM loop's and the timer module's type 15).
void nrv_om_debug_install(void);

// The reply convention. A type-16 answer addressed to the request's source node and module, from
// module 19; null (logged) when no block could be had.
nrv_message_block_t *nrv_om_debug_ack_alloc(const nrv_message_block_t *req, nrv_u8 net_point);
// A body of size bytes from module 19's memory; null (logged) when short.
void *nrv_om_debug_body_alloc(nrv_u32 size);
// Attaches body (owned by the answer from here on), sends through net_host_mid and releases the
// handler's reference. A null body sends the answer with no segment.
void nrv_om_debug_ack_send(nrv_message_block_t *ack, void *body, nrv_u32 len, nrv_u8 net_host_mid);
// Sends a u32 answer. sent; no_answer when no block could be had (a command still takes effect then);
// no_body when the block was had but not its body (released unsent: the command changes nothing).
enum class nrv_om_ack_result { sent, no_answer, no_body };
nrv_om_ack_result nrv_om_debug_ack_u32(const nrv_message_block_t *req, nrv_u32 value, nrv_u8 net_point,
                                       nrv_u8 net_host_mid);
// The request's body as a record of size bytes, or null (logged, not answered) when the body is short.
const void *nrv_om_debug_body(const nrv_message_block_t *req, size_t size);

// The handlers of this module's commands (log, trace, dead loop, memory).
void om_log_debug_log_level(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid);
void om_trace_debug_trace_level(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid);
void om_log_debug_flush(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid);
void om_mem_debug_leak_threshold(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid);
void om_debug_thread_dead_loop(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid);
void om_mem_debug_fmt_leak_num(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid);
void om_mem_debug_fmt_leak(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid);
void om_mem_debug_pool_leak_num(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid);
void om_mem_debug_pool_leak(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid);
void om_mem_debug_fmt_trace(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid);
void om_mem_debug_mem_info(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid);
void om_mem_debug_set_fmt_alloc(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid);
void om_mem_debug_set_pool_alloc(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid);
void om_mem_debug_set_msg_alloc(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid);
void om_mem_debug_get_alloc_para(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid);
void om_rename_tmp_file(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid);
// The IO-trace commands: switch (6, 7), print a handle (8), handle ids by age (9), statistics (10).
void om_io_trace_switch(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid);
void om_io_trace_switch_proc(nrv_om_io_trace_switch_t *p_swit);
void om_io_trace_handle_print(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid);
void om_io_trace_handle_query_id(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid);
void om_io_trace_static(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid);
nrv_s32 get_vbs_multi_thread_num(void);

// The module whose inner-heartbeat acknowledgements are ignored (a simulated hung module); 0 at start.
extern volatile nrv_u32 g_debug_inject_dead_mid_single;

}  // namespace nrv_frm
