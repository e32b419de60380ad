// The component monitor service: a thread that reviews every monitored component process each
// g_component_monitor_interval_ms (10 s), judging it from its heartbeats (read on the main loop) or
// its status script, stopping silent processes, restarting stopped ones and raising or clearing their
// monitor alarms. A probe eventfd on the main loop tells whether heartbeats could be read at all.
#pragma once

#include <pthread.h>

#include <atomic>

#include "component_monitor/component_mon.h"

#define COMPONENT_DELETE_MAX 50
#define COMPONENT_LOST_FIFO_MAX 10
#define COMPONENT_LOAD_MAX 50
#define COMPONENT_ALARM_REFRESH_CYCLES 60

extern int g_main_heartbeart_fd;
extern std::atomic<nrv_u32> g_main_heartbeart_flag;
extern int g_hang_count_flag;
extern pthread_mutex_t g_avoid_pclint_lock;
extern std::atomic<bool> g_ds_ccdb_ok;
// Set when the replication CCDB server is taken off the node: its disk notices are to be resumed.
extern std::atomic<bool> g_ds_need_resume_rep_ccdb;

// The service step "ComponentService". 0, or 1 when the probe or the thread cannot be made.
int InitComponentService();
// The thread body; never returns.
void *component_monitor_service(void *arg);
// The heartbeat handler of every monitored FIFO-watched process (main-loop thread).
void hb_handler(process_logo *logo, core_agent_msg_t *hb);

int monitor_heart_beat_init();
void monitor_heart_beat_exit();
// Writes the probe (monitor thread).
void agent_triger_event_fd();
// Reads and resets the probe's answer into g_hang_count_flag.
void check_and_reset_heartbeat_flag();

// The start-up load of the process-monitor files. Ends the agent with status 0 when a FIFO cannot be
// made.
void refresh_component_monitor_process();
// One review of every record; deletions and lost FIFOs are handled after the registry lock is released.
void component_mon_operation();
// Marks every record not running for the next cycle.
void component_prepare_for_mon();
