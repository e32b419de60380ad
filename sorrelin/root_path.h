// Fixed paths of sorrelin and the sandbox root in front of them.
//
// The rule is the sandbox root's of libs/rootpath (the one library below the agent's that sorrelin links
// besides libs/safemem): with NORVANE_ROOT set and not empty, every fixed absolute path (and every device
// the scripts name) is taken under that folder; unset or empty, paths are used as they stand (the daemon
// refuses to start with it empty, and takes it by its real path: RootCheckStart). The variable is read at
// each call.
#pragma once

#include <stddef.h>

#include <string>
#include <string_view>

extern const char *g_agentRootDir;      // "/opt/kelvane/agent_safe"
extern const char *g_pScriptDir;        // "/opt/kelvane/persistence_layer"
extern const char *g_agentRootConfDir;  // "/opt/kelvane/agent/sorrelin/conf"

#define ROOT_PATH_LEN 256
#define ROOT_NODE_ROLE_FILE "/opt/network/network_config.ini"
#define ROOT_ZK_SLOT_INFO_FILE "/opt/kelvane/agent/conf/zk_slot_info"
#define ROOT_SMART_MAP_FILE "/opt/kelvane/agent/sorrelin/conf/uvo_disk_smart_info_maps.cfg"
#define ROOT_RUN_LOG_DIR "/run/log/sorrelin_log"
#define ROOT_RUN_LOG_FILE "/run/log/sorrelin_log/sorrelin.log"
#define ROOT_ALARM_LOG_FILE "/OLX/root_disk_check_alarm.log"
#define ROOT_SYSRQ_TRIGGER "/proc/sysrq-trigger"
#define ROOT_SYS_DISK_SCRIPT "agent_sys_disk.sh"
#define ROOT_DIDO_SCRIPT "norvane_dido_tool.sh"

// The sandbox root without a closing slash, "" for the real root.
std::string RootSandboxDir();
// True when NORVANE_ROOT names a sandbox root.
bool RootIsSandboxed();
// root + absPath into buf; 0, or 1 when it does not fit or an argument is missing (buf emptied).
int RootPathJoin(const char *absPath, char *buf, size_t size);
std::string RootRooted(std::string_view absPath);

// Path builders of the root helper's folders: 0 on success, 1 on failure (buffer too small, null argument).
int DumpOruRootScriptDirPath(char *buf, size_t size);
int DumpPersistenceScriptDirPath(char *buf, size_t size);
int DumpOruRootConfigPath(char *buf, size_t size);

// Test seam: the length in milliseconds of one second of the services' schedules (sleeps of 600 s,
// 3600 s, the daily count, the reboot pauses). 1000 unless a sandbox root is set and
// SORRELIN_SECOND_MS names a positive number, so a sandboxed run can go through a day in seconds.
unsigned RootSecondMs();
// Sleeps `seconds` of the services' schedule (see RootSecondMs).
void RootSleepSeconds(unsigned long long seconds);
