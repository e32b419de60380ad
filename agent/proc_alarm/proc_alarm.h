// The process alarm collection: every cycle the local MDC, the VBSs of the management address the
// heartbeat last gave and the running OSDs are asked for the alarms they hold; with the agent's own
// raised alarms they are handed to OM_SendAlarm, each once. One thread runs the cycles.
#pragma once

#include <stddef.h>

#include "client_pool/agent_sync_service.h"
#include "net/agent_net_msg.h"
#include "utility/nrv_types.h"

// A gathering function: (process name, time-out in 100-ms ticks, command code, collection, manager
// address) -> 0, or the code an error record of the row then carries.
typedef int (*get_alarm_func)(const char *process_name, nrv_u32 timeout, nrv_u32 type,
                              all_process_alarm_t *all_process_alarms, const char *manager_ip);

struct get_process_alarm_info {
  const char *process_name;
  nrv_u32 timeout;
  nrv_u32 type;
  get_alarm_func func;
};
inline constexpr size_t ALARM_ARRAY_NUM = 4;
extern const get_process_alarm_info g_alarm_array[ALARM_ARRAY_NUM];

// A monitored OSD as the alarm collection sees it: its list status and disk serial.
struct osd_monitor_info {
  int status;
  char para[64];
};

// The thread's entry: a cycle every alarm_collect_sleep_seconds while g_norvane_agent_loop_flag is set,
// beating watchdog slot AGENT_HEARTBEAT_GET_ALARM_T. Returns 0 (as a pointer) when the agent stops.
void *agent_heartbeat_get_alarm_thread(void *para);
// The step "AsyncThread" start: 0 when the thread runs, 1 when it could not be created.
int start_heartbeat_get_alarm_thread_service();

// One cycle: gathers, waits for every query sent, sends and frees. 0, or 1 when the collection could
// not be allocated (the cycle is skipped).
int agent_alarm_collect_cycle();
// The pause between cycles (120 s); tests shorten it.
void alarm_collect_set_sleep_seconds(unsigned seconds);

int get_service_alarm_info(const char *process_name, nrv_u32 timeout, nrv_u32 type, all_process_alarm_t *all,
                           const char *manager_ip);
int get_vbs_alarm_info(const char *process_name, nrv_u32 timeout, nrv_u32 type, all_process_alarm_t *all,
                       const char *manager_ip);
int get_osd_alarm_info(const char *process_name, nrv_u32 timeout, nrv_u32 type, all_process_alarm_t *all,
                       const char *manager_ip);

// Appends a record {status, name, para, no alarms} in the next slot. 0; DA_ERR_MALLOC_FAIL; 1 when the
// collection is full (the record is freed and logged).
int append_alarm_error_record(all_process_alarm_t *all, int status, const char *name, const char *para);
// Error record of one OSD whose query failed (logs "failed to send message!").
int put_new_alarm_to_all_alarm_list(all_process_alarm_t *all, int status, const char *esn);
// Builds the MDC query head (one 64-byte segment). 0, or DA_ERR_INNER_ERROR.
int SetAlarmMsgHead(nrv_message_head_t *msg_head, nrv_u32 type, nrv_u32 service_nid, const req_meta_data *req_meta,
                    const char *process_name);
void PrintAlarmInfo(const alarm_entry_t *alarm);
// The OSD process list as (status, para) pairs, under the list's lock.
int cp_info_from_monitor_list_with_lock(osd_monitor_info *out, int max, int *count);
