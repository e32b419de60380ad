// One row of traits per command code: the pending queue intake puts it in, and whether its body holds
// a secret, it goes to the SDI queue on an SDI node, or it is left out of the audit log. The rows are
// the program's (agent/program/table_cmd_traits.cpp), handed over once at start after the dispatch
// tables; intake, the frame dumps and the audit log read them. A code without a row is an ordinary
// command: the synchronous queue, dumped, audited.
#pragma once

#include <stddef.h>
#include <stdint.h>

// In the order intake tries them.
enum class nrv_cmd_queue : uint8_t {
  sync = 0,     // g_pending_msg_que
  thread_pool,  // g_thread_pool_msg_que
  query,        // g_async_query_msg_que
  daz,          // g_pending_daz_msg_que
  pool,         // g_pending_pool_msg_que
  answer_now,   // answered on the event-loop thread
  relay,        // g_uvi_pending_msg_que, relayed to the management service
};

inline constexpr uint8_t NRV_CMD_SECRET_BODY = 1u << 0;  // passwords, keys, certificates: never dumped
inline constexpr uint8_t NRV_CMD_SDI = 1u << 1;          // the SDI queue on an SDI node
inline constexpr uint8_t NRV_CMD_NOT_AUDITED = 1u << 2;  // no audit line (service version 0 only)
// Routed to a queue though no dispatch table has its row: the node routes the code but defines no
// handler, so the queue answers it DA_ERR_NOT_SUPPORT_FUNCTION. Start-up refuses the flag on a code
// that has a row.
inline constexpr uint8_t NRV_CMD_NO_ROW = 1u << 3;

struct nrv_cmd_traits {
  uint16_t code;
  nrv_cmd_queue queue;
  uint8_t flags;
};

// Takes the rows (which must outlive the process's requests) and indexes them, after
// nrv_dispatch_install and before any request is read. 0; 1 (logged naming the code, the rows
// installed before stay) for two rows of one code, or a code routed to a queue other than the
// synchronous one without a row in the op_func, tool or async table (unless flagged NRV_CMD_NO_ROW, which in turn
// is refused on a code that has a row).
[[nodiscard]] int nrv_cmd_traits_install(const nrv_cmd_traits *rows, size_t n);

// The code's row; the ordinary row ({code, sync, 0}) when there is none.
nrv_cmd_traits nrv_cmd_traits_of(uint16_t code);
// False when the whole type word is left out of the audit log.
bool nrv_cmd_audited(uint32_t type);
