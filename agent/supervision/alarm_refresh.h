// The periodic re-send of the process alarms (every 600 s of monitor cycles): the state of every
// record whose service the cluster information says is deployed here, and clears for the services it
// says are not. Monitor thread; one list mutex at a time, held while sending.
#pragma once

#include "process_monitor.h"

// 1 when the OSD pool list cannot be read, else 0. period_count is not used.
int refresh_alarm_status_to_oma(int period_count);
// Raises again a standing alarm whose raise was not delivered, clears again a cleared one whose clear
// was not; a delivered state is not repeated.
void judge_alarm_status(process_node_s *p_tmp_process);
void refresh_alarm_process_list();
void refresh_resume_alarm();
