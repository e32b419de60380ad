// Component service names, install paths and the actions of component_process_monitor.sh that the
// agent runs on configuration files.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "utility/nrv_types.h"
#include "utility/oru_shell.h"

#define COMPONENT_CONFIG_DIR "/opt/kelvane/agent/conf/componentConfig"
#define COMPONENT_DEPLOY_FILE COMPONENT_CONFIG_DIR "/component_deploy.cfg"
#define COMPONENT_INFO_FILE COMPONENT_CONFIG_DIR "/componentInfo"
#define COMPONENT_CLUSTER_INFO_FILE COMPONENT_CONFIG_DIR "/component_cluster_info"

// Non-zero when c is not one of A-Z, a-z, 0-9 and '_' (bytes 0x80 and above are illegal).
int check_char_in_service_name(char c);
// 0 when name holds a NUL within its first n bytes and every byte before it is legal (an empty name
// is legal); 1 otherwise.
int check_service_name_legal(const char *name, int n);

// 0 with "installDir" of section "<type>_cluster" of component_deploy.cfg in buf (product form, cut
// to size - 1); 1 when the deployment file is missing or unreadable; 2 when the type has no
// installDir; DA_ERR_PARA for a missing argument or size <= 0.
int get_component_install_path(const char *component_type, char *buf, int size);

// Runs "component_process_monitor.sh <action> <args...>" from the agent's script folder, each argument
// as exactly one shell word. The script's status, or 1 when the line cannot be formed (over 1023
// characters or an argument the quoting refuses); nothing is run then. `what` names the line in the
// failure log ("remove", "refresh", ...).
int component_monitor_script(const char *what, const char *action, std::initializer_list<std::string_view> args,
                             int timeout, shell_rsp *rsp = nullptr);

// "<install>/<process_type>/config/<process_type>.cfg" under the sandbox root: a process type's
// configuration file.
std::string process_cfg_file(const char *install, const char *process_type);

// Runs "<script> <action> <args...>" from the agent's script folder: the action word bare, each argument
// as exactly one shell word. The script's status in rsp->status and as the result; 1 (nothing run) when
// the script folder is unknown or an argument cannot be quoted.
int run_agent_script(const char *script, const char *action, std::initializer_list<std::string_view> args,
                     int timeout, shell_rsp *rsp);

// Tells the monitor script that file changed ("refresh_cfg", 10 s); failures are only logged.
void refresh_config_file(const char *file);
// Removes file through the monitor script ("clear_process_cfg", 30 s). 0 or 1.
int remove_file(const char *file);
