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

struct storage_param;
#define OSD_POOL_SLOT_MAP_LEN 128
#define OSD_POOL_MAX_SLOT 512
// The OSD records of a pool whose OSDs run: their alarm state sent again.
void refresh_alarm_osd_pool_process(const storage_param *pool);
// Marks in slot_array (OSD_POOL_SLOT_MAP_LEN entries, index slot - osd_min_slot) the slots that hold an
// OSD record of the pool; the number marked.
int get_osd_pool_valid_slot(const storage_param *pool, int *slot_array);
// Clears the OSD alarm of every slot of the pool's range without a record (a stopped pool: every slot,
// when its range stays within 512).
void refresh_resume_alarm_osd_pool(const storage_param *pool, const int *slot_array);
