// Process-monitor files (conf/componentConfig/agentMonitor_<type>_<clusterId>): which component
// processes the agent watches, kept across restarts; and the "@"-list writers of component list keys.
//
// Writers that read and then write a file (an entry add, a list append) are serialised per file, so
// concurrent adds both land. Files are ini files read and written through config/oru_ini.h.
#pragma once

#include <string>

#include "component_monitor/component_types.h"

// <agent>/conf/componentConfig/agentMonitor_<type>_<clusterId> under the sandbox root.
std::string component_mon_file(const char *component_type, nrv_u32 clusterId);

// Fills up to capacity logos of every process listed for the component type (identity, mon_type,
// install_path; thresholds left 0). 0; -1 bad arguments; DA_ERR_READ_NORVANE_FILE no install path;
// DA_ERR_PROCESS_MONITOR a needed key unreadable.
int read_process_mon_cfg(const char *component_type, process_logo *entries, int capacity, int *count);
// 0 with *is_monitor 0 ("True") or 1 (anything else); 1 when the process or its flag is not listed.
int get_process_mem_monitor_status(const process_logo *logo, int *is_monitor);
// Entry number of para (1..); -2 none; -3 no count key; -1 read error or para listed twice.
int get_feature_process_num(const char *para, const char *process_type, const char *section, const char *file);

// 0, -1 (no list) or the first failing entry's code.
int write_proces_mon_cfg(const process_logo *logos, int n);
// 0, 1 (file cannot be created) or DA_ERR_PROCESS_MONITOR.
int write_one_proc_mon_cfg(const process_logo *logo);
// 0, 1 (missing argument) or -1.
int add_feature_process_to_file(const char *section, const char *process_type, const char *para, const char *file);

// Adds word to the "@"-list of key unless it is there as a whole item. 0, or DA_ERR_PROCESS_MONITOR
// when the write fails or the list would pass 1,023 characters (it is never cut).
int write_component_info_additional(const char *section, const char *key, const char *word, const char *file);
int write_cfg_additional(const char *section, const char *key, const char *word, const char *file);
// 0 when word is a whole item of list (splitter-separated), 1 otherwise.
int check_whole_word_matching(const char *list, int list_length, const char *word, char splitter);

// component_list, <type>_id_list, <type>_<id>_process_type of component_cluster_info. 0 or 1.
int write_component_cluster_info(const char *component_type, nrv_u32 clusterId, const char *process_type);
// component_list and <type>_id_list of section "global" of file. 0 or 1.
int write_vol_conf_info_additional(const char *component_type, nrv_u32 clusterId, const char *file);

// Creates file empty with mode 0600 when missing. True when it exists afterwards.
bool try_to_create_file(const char *file);
