// Component script actions: each process type ships <install>/<pt>/script/<component>_<pt>.sh, run
// with an action word and the process id. Also the script time-out settings read at the service step.
//
// Every word taken from a file (install path, process type, para) reaches the script as exactly one
// argument; the script word itself stays bare, so the white list sees it. All actions block the
// calling thread for at most their time-out.
#pragma once

#include <string>

#include "component_monitor/component_types.h"

extern int g_component_start_timeout;
extern int g_component_setup_timeout;
extern int g_component_query_timeout;
extern int g_component_stop_timeout;
extern int g_component_clear_timeout;
extern int g_component_check_timeout;
extern int g_check_send_count;
extern int g_change_disk_recover_period;
// The monitor's review period and the synchronous start's check period, in milliseconds (settings
// "component_monitor_interval_ms", default 10000, and "component_start_check_interval_ms", default
// 2000, both 1..600000).
extern int g_component_monitor_interval_ms;
extern int g_component_start_check_interval_ms;

struct component_conf_entry_t {
  const char *key;
  int *value;
  int def;
  int min;
  int max;
};

// Sets every setting to its default, then reads conf/norvane_agent_conf.
void component_get_conf();
// Reads one bounded integer key of a flat key=value file into entry->value; a missing key or file, or
// a value outside [min, max], keeps the current value.
void get_rep_timeout_from_cfg(const char *file, const component_conf_entry_t *entry);

// <install>/<pt>/script/<component>_<pt>.sh under the sandbox root; empty when it does not fit 512.
std::string component_script_path(const process_logo &logo);

// 0 when the script came to a result (its code in *error_code); 1 otherwise; DA_ERR_PARA when the
// script is not white-listed.
int exec_script_for_action_with_error_code(const process_logo *logo, const char *action, int timeout,
                                           int *error_code);
// 0 only for result 0; 1 otherwise; DA_ERR_PARA when the script is not white-listed.
int exec_script_for_action(const process_logo *logo, const char *action, int timeout);
// 0 running, 1 not running, 2 no result, 4 service not ready.
int exec_script_get_process_run_status(const process_logo *logo);
// 0 when the status counts as a failure to carry out the action, else 1.
int is_uvo_shell_error(int status);

// Starts the process and waits (up to 90 checks) for its start record or its status. 0 with
// *error_code 0 when it came up.
int component_sync_start_process(const process_logo *logo, int *error_code);
int component_setup_process_with_error_code(const process_logo *logo, int *error_code);
int component_stop_process(const process_logo *logo);
int component_clear_process(const process_logo *logo);
int component_clear_process_data(const process_logo *logo);
// component_process_monitor.sh start_async <install> <component> <pt> <para>. 0 or 1.
int start_component_process_for_monitor(const process_logo *logo, int timeout);
// Stops, sets up and starts each listed process of a component cluster; 0, DA_ERR_READ_NORVANE_FILE
// or the first failure's code.
int component_restart_process(nrv_u32 controlClusterId, const char *component_type, const char *process_type,
                              const char *script_path);
// "<script> <action>" (60 s), the action one argument. The script's status, or 1.
int component_process_action(const char *action, const char *script);
