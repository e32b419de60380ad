// The data-service processes ("daz", "edsf", their infrastructure, the object-service components, the
// REST and LS servers, the EBS control processes): each comes with a control script that answers
// "start", "stop", "check_status" and "clear" in the agent's one-line form. The agent builds and
// installs a process's configuration, starts it and waits until its script reports it running, stops,
// clears and deletes it, and refreshes the object REST server's service types (0xfc0).
//
// Paths read from the process table or from a request are product paths: the white lists compare them
// as they stand; files are opened and scripts run under the sandbox root (NORVANE_ROOT).
//
// Threads: the entry points run on request threads and block them while they poll (minutes). Adds are
// serialised among themselves around the one scratch file.
#pragma once

#include <stddef.h>

#include "utility/request_layouts.h"
#include "rep/process_list.h"  // process_start_or_stop_req_t: reserved holds the control script path
#include "utility/nrv_req.h"
#include "utility/nrv_types.h"

#define DAZ_PROCESS_TABLE_FILE "/conf/daz_process_para_info.cfg"  // under the agent directory
#define DAZ_PROCESS_CFG_TMP "/conf/process_config_tmp"            // under the agent directory
#define DAZ_PROCESS_TYPE_NUM 12
#define DAZ_CFG_WHITE_LIST_NUM 40
#define DAZ_NEED_UPD_TIMEOUT_NUM 7
#define DAZ_STATUS_OVER_TIME 0x200C90A  // the object REST server did not come up after a refresh

extern const char *const g_dazProcessTypeArray[DAZ_PROCESS_TYPE_NUM];
extern const char *const g_config_file_white_list[DAZ_CFG_WHITE_LIST_NUM];
extern const char *const g_need_upd_timeout[DAZ_NEED_UPD_TIMEOUT_NUM];

// The wait between status checks; tests put in one that does not sleep (default nrv_millisecond).
extern void (*g_daz_poll_sleep_ms)(int ms);

#pragma pack(push, 1)
struct DAZ_service_delete_process_req_t {
  char component_type[64];
  nrv_u32 controlClusterId;
  char process_type[32];
  nrv_u8 onlyClearCfg;
  nrv_u8 reserved[64];
  nrv_s16 tlv_num;
};
struct refresh_daz_cluster_service_req_t {
  char serviceTypeKeyList[4][64];
  char serviceTypeValue[64];
  char cfgFile[256];
  char script[256];
  char action[64];
};
#pragma pack(pop)
static_assert(sizeof(DAZ_service_delete_process_req_t) == 167, "delete head is 167 bytes");
static_assert(offsetof(DAZ_service_delete_process_req_t, tlv_num) == 165, "record count at 165");
static_assert(sizeof(refresh_daz_cluster_service_req_t) == 896, "refresh body is 896 bytes");
static_assert(BodyLayoutSize(kDazRefreshBody, 0) == sizeof(refresh_daz_cluster_service_req_t) &&
              BodyFieldSize(kDazRefreshFields[0], 0) == sizeof(refresh_daz_cluster_service_req_t::serviceTypeKeyList) &&
              BodyFieldOffset(kDazRefreshBody, 1, 0) == offsetof(refresh_daz_cluster_service_req_t, serviceTypeValue) &&
              BodyFieldSize(kDazRefreshFields[1], 0) == sizeof(refresh_daz_cluster_service_req_t::serviceTypeValue) &&
              BodyFieldOffset(kDazRefreshBody, 2, 0) == offsetof(refresh_daz_cluster_service_req_t, cfgFile) &&
              BodyFieldSize(kDazRefreshFields[2], 0) == sizeof(refresh_daz_cluster_service_req_t::cfgFile) &&
              BodyFieldOffset(kDazRefreshBody, 3, 0) == offsetof(refresh_daz_cluster_service_req_t, script) &&
              BodyFieldSize(kDazRefreshFields[3], 0) == sizeof(refresh_daz_cluster_service_req_t::script) &&
              BodyFieldOffset(kDazRefreshBody, 4, 0) == offsetof(refresh_daz_cluster_service_req_t, action) &&
              BodyFieldSize(kDazRefreshFields[4], 0) == sizeof(refresh_daz_cluster_service_req_t::action));

// True when path (product form) is one of the configuration files a request may name.
bool daz_cfg_file_in_white_list(const char *path);

// The process table's T_processScriptPath / T_processConfigFile (service_type 1: "daz", else "edsf").
// 0 with a new text (free it), 1 when the key cannot be built or read.
int getDazScriptPath(const char *type, char **path);
int getDazCfgFilePath(char **path, int service_type);
// Any "<type>_<suffix>" entry of the process table; same contract.
int getDazProcessTableValue(const char *type, const char *suffix, char **value);

// Script primitives. Script paths in product form.
int daz_service_exec_script_start_process(const char *script, int *start_error_code);
// 0 running; 1 not running; 2 could not run or unreadable answer; 4 not ready.
inline constexpr int kDazStatusRunning = 0;
inline constexpr int kDazStatusNotRunning = 1;
inline constexpr int kDazStatusNoAnswer = 2;
inline constexpr int kDazStatusNotReady = 4;
int daz_service_exec_script_get_process_status(const char *script);
int daz_service_exec_script_stop_process(const char *script, const char *process_type);
int daz_service_exec_script_clear_process(const char *script);
int loop_check_process_status(const char *script);

// The lower layers (component commands, node clear) call these under the same names through the hooks
// the program sets (rep/daz_service_hooks.h, deploy/clear_seams.h); here they live in namespace daz.
namespace daz {
// Starts a data-service process and polls it until it runs (0xF92's restart): 0 started
// (start_error_code holds the script's code); non-zero failure.
int norvane_agent_start_daz_service_process(const char *process_type, const char *script, int *start_error_code);
// The component commands' data-service paths; each sets the response status and returns it (the delete
// and power paths return 1 for a missing body or answer).
int norvane_agent_add_daz_service_process(const uint8_t *body, nrv_u32 length, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_del_daz_service_process(const uint8_t *body, nrv_u32 length, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_stop_daz_service_process_power_off(const uint8_t *body, nrv_u32 length, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_start_daz_service_process_power_on(const uint8_t *body, nrv_u32 length, norvane_agent_rsp_hdr *p_rsp);

// Node clear: one process type of g_dazProcessTypeArray, or "all". 0 or 501002.
int clearDazProcess(const char *type);
}  // namespace daz

// 0xfc0 "daz cluster refresh service".
int norvane_agent_refresh_daz_cluster_service(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
