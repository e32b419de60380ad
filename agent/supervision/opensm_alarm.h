// The process alarms of the OpenSM instances: one supervised "OPENSM" process per InfiniBand port,
// recorded by index ("ib0" to "ib3") in the flags at the head of norvane_cluster_status_info. The flags
// are written by the OpenSM handlers and read here on the supervision thread: every access goes
// through OpensmFlag / SetOpensmFlag.
#pragma once

#include "config/oru_cluster_info.h"

struct process_node_s;

#define OPENSM_INDEX_NUM 4

// The flag of index i (0 to 3) of norvane_cluster_status_info, read and written atomically.
int OpensmFlag(int i);
void SetOpensmFlag(int i, int status);
// "ib0".."ib3" for i in 0..3, else null.
const char *OpensmIndexName(int i);

// The NIC name of index name ib ("get_opensm_nic_name_by_index" of network_command.sh) into nic_name
// (len bytes, zeroed first). 0, or 1 when the script fails or the name does not fit.
int get_nic_name_by_ib_index(const char *ib, char *nic_name, int len);

// Judges the process alarm of a monitored "OPENSM" node once when its parameter begins with the NIC
// of a recorded index; a failed NIC look-up ends the refresh without judging.
void refresh_opensm_alarm_process(process_node_s *p_tmp_process);
// On an InfiniBand node, clears the "OPENSM" process alarm of every index without an instance, using
// the caller's scratch node (len bytes).
void recove_alarm_for_opensm(process_node_s *p_tmp_process, int len);
// Clears the alarm of one index when its flag is 0.
void recover_one_opensm_instance_alarm(process_node_s *p_tmp_process, const char *ib_index, nrv_s32 ib_status);
