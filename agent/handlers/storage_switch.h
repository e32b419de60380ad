// Write protection, capacity and alarm thresholds, the shield flag, and the switches of the node's
// storage data path (DIDO, SPDK, NVMe driver, TRIM, forced write-back, instance, plog client). Most
// switches are read or set through the handle script; a read switch is answered as a 4-byte number in
// host order.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "utility/request_layouts.h"
#include "utility/nrv_types.h"

struct norvane_agent_req_hdr;
struct norvane_agent_rsp_hdr;

#define ESN_ARRAY_MAX 96
#define SWITCH_ESN_LEN 64
#define ALARM_THRESHOLD_MAX 1024

#pragma pack(push, 1)
struct esn_info {
  char esn[SWITCH_ESN_LEN];  // not terminated by the sender: readers bound it to 63 characters
};
struct alarm_threshold {
  char key[128];
  char value[128];
};
#pragma pack(pop)
static_assert(sizeof(alarm_threshold) == 256, "alarm threshold entry is 256 bytes");
static_assert(BodyLayoutSize(kAlarmThresholdBody, 0) == sizeof(nrv_u32) &&
              BodyRecordSize(kAlarmThresholdBody, 0) == sizeof(alarm_threshold) &&
              BodyFieldSize(kAlarmThresholdRecord[0], 0) == sizeof(alarm_threshold::key) &&
              BodyFieldSize(kAlarmThresholdRecord[1], 0) == sizeof(alarm_threshold::value) &&
              offsetof(alarm_threshold, value) == sizeof(alarm_threshold::key));
// The ESN lists: a u16 count, then esn_info records; 0xF114 takes one esn_info alone.
static_assert(BodyLayoutSize(kTrimSwitchNewBody, 0) == sizeof(nrv_u16) &&
              BodyLayoutSize(kForceWbSwitchBody, 0) == sizeof(nrv_u16) &&
              BodyRecordSize(kTrimSwitchNewBody, 0) == sizeof(esn_info) &&
              BodyRecordSize(kForceWbSwitchBody, 0) == sizeof(esn_info) &&
              BodyFieldSize(kEsnListRecord[0], 0) == sizeof(esn_info::esn) &&
              BodyLayoutSize(kTrimSwitchBody, 0) == sizeof(esn_info) && sizeof(esn_info) == SWITCH_ESN_LEN);
static_assert(BodyLayoutSize(kInstanceSwitchBody, 0) == sizeof(nrv_u16) &&
              BodyRecordSize(kInstanceSwitchBody, 0) == sizeof(esn_info) &&
              BodyFieldSize(kGetSpdkSwitchFields[0], 0) == sizeof(nrv_u32) &&
              BodyFieldSize(kGetSpdkSwitchFields[1], 0) == sizeof(nrv_u16) &&
              BodyRecordSize(kGetSpdkSwitchBody, 0) == sizeof(esn_info));
static_assert(BodyLayoutSize(kWriteProtectBody, 0) == 4 * sizeof(nrv_u32) && kWriteProtectBody.count == 4 &&
              BodyLayoutSize(kCapacityThresholdBody, 0) == 48 &&
              BodyLayoutSize(kShieldFlagBody, 0) == sizeof(nrv_u16) &&
              BodyLayoutSize(kDidoSwitchBody, 0) == sizeof(nrv_s32) &&
              BodyLayoutSize(kSpdkSwitchBody, 0) == sizeof(nrv_u32));

// Services of folders beside this one, registered by the program at start.
struct storage_switch_hooks {
  // Clears the raised network-port utilisation alarms (report): 0, else non-zero.
  int (*net_stat_send_resume_alarm)() = nullptr;
  // Sets g_uvi_stop_osd_service (supervision).
  void (*set_stop_osd_service)(int value) = nullptr;
};
extern storage_switch_hooks g_storage_switch_hooks;

// The ESNs as quoted words joined by single blanks, in list order; "" for none or an ESN that cannot
// be passed.
std::string GetEsnsStr(const std::vector<std::string> &esns);
// 0xb28/0xb27 list: 0 with the ESNs, else DA_FAIL.
int AnalyzeReqEsnInfo(const norvane_agent_req_hdr *req, std::vector<std::string> *esns);
// 0x924: 0 with the query word and the ESNs (query_type 0 only), else DA_FAIL.
int analyze_spdk_request(const norvane_agent_req_hdr *req, const char **query_type, std::vector<std::string> *esns);
// 0xf115: 0 with one ESN or a list; DA_ERR_PARA for a short body or over 96 ESNs; DA_FAIL for none.
int AnalyzeGetInstanceRequest(const norvane_agent_req_hdr *req, std::vector<std::string> *esns);
// Loads or unloads the disk inquiry modules for a DIDO switch value: 0, else DA_ERR_KO_LOAD.
int set_dido_switch_close_dido(int dido_switch);

// Synchronous handlers.
int norvane_agent_set_write_protect_policy(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);  // 0xff0
int norvane_agent_set_capacity_threshold(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);    // 0xf61
int norvane_agent_set_alarm_threshold(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);       // 0x912
int norvane_agent_set_shield_flag(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);           // 0xa300
int norvane_agent_set_dido_switch(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);           // 0xfb0
int norvane_agent_get_nvme_driver(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);           // 0xf94
int norvane_agent_get_spdk_switch(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);           // 0x924
int norvane_agent_set_spdk_switch(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);           // 0x925
int norvane_agent_get_trim_switch_new(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);       // 0xb28
int norvane_agent_get_forceWb_switch(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);        // 0xb27
int norvaneAgentGetTrimSwitch(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);               // 0xf114
int norvaneAgentGetInstanceSwitch(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);           // 0xf115
int query_plog_client_process(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);               // 0xb177
