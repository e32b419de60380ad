// The process monitor thread: reads the heartbeat FIFOs of the supervised processes through an epoll
// set of its own, applies each record to its process record, and runs the per-cycle checks.
//
// Lock order: g_monitor_epoll_fd_mutex (held across the wait and the reading of the FIFOs), then one
// list mutex. Start and out-reason records are applied after the lock is released.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include <vector>

#include "component_monitor/component_types.h"
#include "process_monitor.h"

// Cycles that ran the OSD refresh; the refresh runs while below 100 (0 re-arms it, 100 suspends it).
extern int g_refresh_time;
extern long g_check_add_osd_from_mdc_time_pre;

// Per-cycle work of other parts of supervision. An empty hook does nothing.
struct monitor_cycle_hooks_t {
  void (*process_operation)();                // the per-type checks of one cycle
  void (*refresh_alarm_status_to_oma)(int c);  // every 600 s worth of cycles
  void (*check_and_release_ssd_no)();          // right after it
};
extern monitor_cycle_hooks_t g_monitor_cycle_hooks;

// The module step "ProcessMonitor": 0, or 1 when the monitor cannot be prepared.
int InitUvoProcessMonitor();
// Empty lists and a present conf/agentMonitor: 0, else 501013.
int init_monitor_process();
// Epoll set and listen FIFO: 0 or 1.
int da_monitor_epoll_init();
// Starts monitor_service on a thread of its own: 0 or 1.
int start_monitor_thread_service();
void *monitor_service(void *arg);

// A heartbeat record's name and para as terminated strings (a writer may fill every byte).
struct record_ids {
  char name[PROCESS_NAME_LEN];
  char para[PROCESS_PARA_LEN];
  explicit record_ids(const core_agent_msg_t *r) {
    snprintf(name, sizeof(name), "%.*s", static_cast<int>(sizeof(r->name)), r->name);
    snprintf(para, sizeof(para), "%.*s", static_cast<int>(sizeof(r->para)), r->para);
  }
};

// Drains the FIFOs of count ready events. Caller holds g_monitor_epoll_fd_mutex. Start and out-reason
// records are applied at once, or, with later given, appended to it for the caller to apply once it has
// released the lock. 0.
int da_check_process_status(const struct epoll_event *events, int count,
                            std::vector<core_agent_msg_t> *later = nullptr);
// One wait of at most 1 ms on the epoll set and the drain, under g_monitor_epoll_fd_mutex, then the
// start and out-reason records read, without it. The number of ready descriptors.
int monitor_wait_and_drain();
ssize_t read_fifo(int fd, void *record, size_t length);
void handle_start_and_out_heartbead(ssize_t *read_length, core_agent_msg_t *record);
void handle_monitor_heartbead(ssize_t read_length, const core_agent_msg_t *record, int fd);
// A start record applied to its process record: 0, 1 (no name) or 501013.
int da_process_heartbeat_monitor(const core_agent_msg_t *record);
void deal_with_broken_data(int fd);
// The record of name and para, exactly one, looked up without the list mutex (the caller holds it).
process_node_s *find_process_by_name_and_para_no_safe(const char *name, const char *para);
// End of a cycle: monitor_status -1 on every record. 0.
int da_prepare_for_sleep();
int get_refresh_timer();
// An OSD's out reason, from its out-reason record: file and list. 0 or 1.
int da_set_osd_out_reason(const core_agent_msg_t *record);

// Start results (the table of process_monitor.h).
// Stores a start record: 0, or 1 (no name, or the table is full and the record is dropped).
int da_set_process_start_heartbeat(const core_agent_msg_t *record);
// Takes the stored result of name/para out of the table: 0 with both codes (-1 and -1 when there is
// none yet), 1 for an empty name, DA_ERR_PARA for a null argument.
int da_get_process_start_heartbeat(const char *name, const char *para, int *retcode, int *detail_retcode);

// Test hooks: the pause before the thread starts (10,000 ms in the agent), and a wait for the
// thread's set-up to end (the init flag set); the cycles run since it started.
void TEST_set_monitor_start_pause_ms(int ms);
long TEST_monitor_cycles();
// Removes the stored result of name/para. 0, or 1 for an empty name.
int da_clean_process_start_heartbeat(const char *name, const char *para);
// The start result from the table, else from the process status script. 0, 1 or DA_ERR_PARA.
int get_process_start_return(const char *name, const char *para, int *retcode, int *detail_retcode);
// 1 when an OSD whose start is wanted reports it will not start by itself (retcode 1 or 3).
int check_osd_is_need_start(process_node_s *node, int retcode);
// An OSD that will not start by itself and must not be pulled: is_monitor 3, its alarm raised with the
// detail code. 0.
int process_ret_not_to_pull_and_alarm(process_node_s *node, int detail_retcode);
// One cycle of a starting process, under its list mutex: 0 settled or still waiting, 1 when it could
// not be evaluated, -1 when it must be started again (need_start_flag set).
int check_process_start_status(process_node_s *p_process);
