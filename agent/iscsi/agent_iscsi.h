// The iSCSI settings of the node's VBSs: the iSCSI service and compatibility switches and the LUN ACL
// feature (stored in section NRV_MID_ISCSI of the VBS configuration file and sent to every VBS of the
// manager, the old value written back when none took it), and the uplink port rule of the network
// script. Handlers of the dispatch table: they set rsp status and return 0 or 1.
#pragma once

#include <stdint.h>

#include "client_pool/agent_client_pool.h"
#include "client_pool/agent_vbs_notice.h"
#include "utility/nrv_req.h"

#pragma pack(push, 1)
struct iscsi_switch_update_req_t {
  char switch_status[8];  // "open" or "close"
  uint8_t reserved[64];
};
struct iscsi_switch_update_rsp_t {
  int32_t ret_code;
  uint8_t reserved[64];
};
#pragma pack(pop)
static_assert(sizeof(iscsi_switch_update_req_t) == 72, "switch body is 72 bytes");
static_assert(sizeof(iscsi_switch_update_rsp_t) == 68, "switch answer is 68 bytes");

#define NRV_LUN_ACL_NONE_APPLIED 542016
#define NRV_LUN_ACL_PART_APPLIED 542017

// 0xAA and 0xB301.
int set_iscsi_switch(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// Every VBS of rec in turn: 0 when all took value; else the last failure's code (the old value is
// written back into key of file when none took it).
int notify_vbs_set_switch(const vbs_op_info_s_m *rec, const char *file, const char *new_value,
                          const char *old_value, uint32_t vbs_code, const char *key);
// One VBS: its return code, or the sender's failure, or 500000 for an answer short of 68 bytes.
int notify_vbs_switch_iscsi(const vbs_info_t *vbs, const char *value, uint32_t vbs_code);
// 0x67F and 0x681.
int set_lun_acl_feature_switch(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int notify_vbs_set_lun_acl_status(const vbs_op_info_s_m *rec, const char *file, const char *old_value,
                                  uint32_t vbs_code);
// One VBS: its return code; the sender's failure; DA_ERR_NET_RECV for an answer short of its code.
int notify_vbs_set_lun_acl_feature(const vbs_info_t *vbs, uint32_t vbs_code);
// 0x4D.
int config_uplink_port_rule(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int config_port_rule(const char *op_type, uint32_t vlan_id, const char *iscsi_ip);
// 45, 46, 47 -> 501045, 501046, 501047; anything else 501044.
int get_error_code(int script_status);
