// Forwarding of common commands (the codes conf/command_map lists) to a local storage process through
// the asynchronous channel: the manager IP leaves the body (VBS, VFS, KVS targets), room for the
// 98-byte head goes in front, a built-in conversion and the line's byte-order items run, and the
// channel answers the management connection. Code 0x395 is relayed to every VBS and answered here.
#pragma once

#include <stddef.h>

#include "utility/nrv_req.h"

#define COMMON_CMD_TICKS 1200  // channel ticks of 100 ms: 120 s
#define COMMON_CMD_NOTIFY_ALL_VBS 0x395

typedef int (*common_tran_f)(norvane_agent_req_hdr *req);
struct common_tran_fun_entry_t {
  int agent_code;
  const char *name;
  common_tran_f tran_f;
};

// 0 when the request went on (or, for 0x395, was answered and freed here); else the status for the
// caller to answer with: 1 null request, -1 no entry, 500001 unknown target, 0x3000003 (VBS, VFS,
// KVS preparation), 500013 (MDC preparation), or the channel's result. On failure the request stays
// with the caller.
int norvane_agent_common_cmd_handle(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data);
// Puts 98 zero bytes in front of the body: 0 / -1.
int common_cmd_malloc_msg_head(norvane_agent_req_hdr *req);
// The built-in conversion of the request's code (if any), then the line's items: 0 / -1.
int common_cmd_byte_order_handler(norvane_agent_req_hdr *req);
// The built-in conversion table; its row count in *num (null num: null).
const common_tran_fun_entry_t *GetTranFuntionsTable(size_t *num);
