// The statistics service: one thread that every 9 seconds gathers the node's I/O statistics into the
// statistics state (stat_state.h): the watched disks' values, the pool and node-wide volume sums. It
// starts and restarts the handle script's collectors (iostat, vmstat, memory) and owns the setter of
// their sampling interval ("sys_pms_interval").
//
// Times run on the agent's schedule clock (utility/nrv_schedule_clock.h): the 20-second first wait,
// the 9-second rhythm and the extra wait after a restart.
#pragma once

#include "utility/nrv_types.h"

#define STAT_TMP_DIR "/opt/kelvane/agent/tmp"
#define STAT_VMSTAT_FILE "/opt/kelvane/agent/tmp/vmstat.out"
#define STAT_MEMSTAT_FILE "/opt/kelvane/agent/tmp/memstat.out"
#define STAT_CYCLE_MS 9000u
#define STAT_FIRST_WAIT_MS 20000u
#define STAT_RESTART_CYCLES 250u

// Zeroes the watch lists and runs the host checks of the iostat layout: 0.
int agent_stat_comm_init();
// Service step "StartstatService": the performance-statistics initialisation (its result only
// logged), then the thread; nothing on a compute-only DPC node. 0, or 1 when the thread cannot start.
int StartStatThreadService();
void *agent_stat_service(void *arg);

// Collectors: 1 when a start (or the iostat check) failed, else 0. A start clears the interval flag.
int start_agent_stat_comm();
void start_iostat_stat_comm();
int stop_agent_stat_comm();
// 0 when the tmp folder and iostat.out, memstat.out, vmstat.out exist; 3 otherwise (a missing folder
// is made, mode 0700).
int agent_check_stat_out_file_exist();

// One collection cycle, counted in *stat_num: 0, or 1 when a step failed.
int get_agent_statinfo(nrv_u32 *stat_num);
int write_stat_info_tomemory();
// Wall-clock milliseconds; update_flag 1 also writes them into g_sztime.
void get_agent_time(nrv_u64 *now_ms, int update_flag);
// Sleeps ms milliseconds of the schedule clock.
void sleep_millseconds(nrv_u64 ms);

// The interval setter of the system-parameter command: 0; 1 when an argument is missing; 501035
// (DA_ERR_SET_SYS_PARA) for a value that is not only decimal digits or not within 60 to 1800, a failed
// set_sys_para or backup copy (the new interval then stays in memory).
int start_to_set_sys_pms_interval(const char *sys_key, const char *sys_value);
// The collectors' sampling interval in seconds (atomic).
int stat_sleep_time();

// The loop's rules, apart for tests. The next sleep after a cycle that ran from start_ms to end_ms
// (wall clock): 9000 minus the cycle's schedule milliseconds, 0 after a longer cycle or a clock set
// back.
nrv_u64 stat_next_sleep_ms(nrv_u64 start_ms, nrv_u64 end_ms);
// Whether the collectors are restarted after a cycle.
bool stat_need_restart(nrv_u32 cycles, int changed, int interval_flag, int file_check);
// One turn of the loop after its sleep (cycle, objects, file check, restart): the next sleep.
nrv_u64 stat_service_cycle(nrv_u32 *cycles, int *result);

// Tests: the cycles between restarts (0 restores 250); stops and joins the thread started by
// StartStatThreadService and the port monitor it started.
void stat_service_TEST_set_restart_cycles(nrv_u32 cycles);
void stat_service_TEST_stop();
