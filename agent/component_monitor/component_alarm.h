// The monitor alarm of a component process: id from "service_alarm_id" of the process's configuration
// file, raised after repeated faults, cleared after repeated running reviews, retried after a failed
// send and re-sent every 60 reviews. Nothing is sent while the node manager address is loop-back.
#pragma once

#include "component_monitor/component_mon.h"
#include "fml/fml.h"

// type 0 raise, 1 clear, with the record's stored time; sets send_alarm_status.
void send_mon_alarm(component_process *record, int type);
// The same stamped now.
void send_mon_alarm_now(component_process *record, int type);
// For a process without record (a refused synchronous start); the send status is discarded.
void send_mon_alarm_now_by_logo(const process_logo *logo, int type);
// Re-sends every record's state (registry lock taken here).
void refresh_component_alarm_status_to_oma();
// Raises once fault_times reaches 6.
void process_fault_operation(component_process *record);
// Counts a running review; clears after the 6th.
void process_resume_operation(component_process *record);
// 0 filled; 2 no alarm id.
int init_component_mon_alarm(const component_process *record, int type, FML_ALARM_STRU *alarm);
