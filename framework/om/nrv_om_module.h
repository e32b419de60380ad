// Module 19, the OM module: its registration, phase 0 (queue, the 600 ms log check, the buffered log,
// the alarm unit and the services it carries, the inner heartbeat, the agent heartbeat record, the TLV codec), the
// early start-up of a storage process and of a process using the framework as a library, the two
// init-finished flags, and the log flush task
// "om_log_flush" that serves flush requests once the system is up and answers the inner heartbeat's
// probes for module 19.
#pragma once

#include "nrv_message_block.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

void nrv_om_sys_init_finish(void);
nrv_bool nrv_om_is_sys_init_finished(void);
nrv_bool nrv_om_is_log_init_finished(void);

nrv_int om_m_root(void);
nrv_int om_m_init(nrv_u8 phase);
nrv_int om_m_init_phase0(void);
nrv_u32 om_m_calc_heap_size(void);
nrv_int nrv_om_log_flush_task_register(void);
// The early start-up of a storage process, before any module starts: signal handling, the file-id map,
// the log buffers and the temporary log file's path; -1 at the first failure.
nrv_int nrv_om_init_for_norvane(void);
// The same for a process that uses the framework as a library, without its modules: signal handling,
// the file-id map, the log buffers, the IO-trace pools of its node type and the TLV codec (no temporary
// log file path); -1 at the first failure ("fail to init tlv" logged for the codec).
nrv_int nrv_om_init_for_insight(void);

// The flush task's routine (never returns) and one pass of it: waits up to one second for a request
// unless one is pending, serves the requests read before the wait, then answers the probes.
int om_log_flush_schedule(void *arg);
void om_log_flush_pass(void);
// Hands an inner-heartbeat probe to the flush task (which answers it); takes its own reference; 0.
nrv_int nrv_om_log_msg_add(nrv_message_block_t *msg);
void om_log_msg_proc(void);

}  // namespace nrv_frm
