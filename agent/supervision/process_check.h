// One monitor cycle's judgement of a supervised process: fault counting with the process alarm, the
// kill of a process that stays silent, and the status-script checks of ZooKeeper, OPENSM and the
// "other" processes (which write no heartbeats). Monitor thread only, under the record's list mutex
// (ZooKeeper: on a copy the caller writes back).
#pragma once

#include "process_monitor.h"

#define KILL_PROCESS_PID_FILE "conf/kill_process_pid"
#define KILL_PROCESS_PID_SECTION "KILL_PROCESS_PID"

extern int g_zk_check_times;       // 5 at start
extern int g_zk_exception_type;    // 0 at start
extern bool g_osd_process_be_killed;

// 0 for a good cycle (timeouts above 0), -1 for a fault cycle.
int check_process_by_timeouts(process_node_s *p_process, int timeouts);
// VFS and KVS: the status into their client table.
void set_process_status(process_node_s *p_process, nrv_u8 status);
// Kills when the budget is spent (timeouts below 0, no start being judged) or a kill is pending.
void KillProcess(process_node_s *p_process);
void da_kill_process(process_node_s *p_process);
// 9 for the MDC and from the third attempt, else 6.
int GetKillLevel(const process_node_s *p_process);
// 0, or -1 when the caller should restart the process. A running ZooKeeper switches its disk's health
// check back on.
int check_zk_process(process_node_s *p_process);
int check_opensm_process(process_node_s *p_process);
int check_other_process(process_node_s *p_process);
// Judges one heartbeat-watched record (MDC, VFS, KVS, OSD) for this cycle: 1 when it cannot be
// judged, 0 healthy, not watched or still starting, else (as a rule -1) it must be started again.
int check_process(process_node_s *p_process);
