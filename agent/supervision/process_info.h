// Copies of the supervised processes for the progress queries and the agent's statistics, and the
// text dump of every list. Any thread; each list is read under its own mutex, one at a time.
#pragma once

#include <stdio.h>

#include <vector>

#include "process_monitor.h"

// The processes of one type ("ZK", "MDC", "OSD", "VBS", "VFS", "KVS", "OPENSM", "JBODMNG" for the
// other list) or of all ("ALL") that belong to manager_ip, appended to out. 0, DA_ERR_PARA for a null
// output, or the first failing type's status.
int get_process_info_by_manager_ip(std::vector<process_s> *out, const char *manager_ip, const char *process_name);
int get_process_info(std::vector<process_s> *out, const char *process_name, const char *manager_ip);
// VBS entries of the manager: name "VBS", para the node id, status 0 when the VBS answers. 0.
int get_vbs_process_info(std::vector<process_s> *out, const char *manager_ip);
// A copy of every record of the seven lists, whatever its state. 0 or DA_ERR_PARA.
int get_all_process_info(std::vector<process_s> *out);
// Header, one line per record (lists in the order ZK, OSD, VFS, KVS, MDC, OPENSM, other), trailer.
// 0, DA_ERR_INNER_ERROR (no clock) or DA_ERR_WRITE_NORVANE_FILE (a line not written).
int dump_monitor_info_to_file(FILE *stream);
