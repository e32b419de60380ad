// The node's iSCSI portal configuration, kept by the handle script's "iscsi_op" sub-commands: each
// configured portal belongs to one VBS and carries a WWN.
#pragma once

#include <stdint.h>

enum iscsi_conf_op_type {
  ISCSI_OP_GET_AVAILABLE_VBS = 0,  // get_avaliable_vbs <ip> <port>: VBS ids without a target, "," joined
  ISCSI_OP_ADD_PORTAL = 1,         // add_iscsi_portal <ip> <port> <vbs_id>
  ISCSI_OP_DEL_PORTAL = 2,         // del_iscsi_portal <ip> <port> <vbs_id>
  ISCSI_OP_GET_VBS_ID = 3,         // get_vbs_id <ip> <port>: "vbs_id=<id>"
  ISCSI_OP_QRY_ALL_PORTAL = 4,     // qry_all_portal: "<vbs_id>@<ip>@<port>@<wwn>" items, "," joined
};

struct iscsi_op_conf_req {
  int iscsi_op;
  char manager_ip[64];  // not passed to the script
  char iscsi_ip[64];
  int iscsi_port;
  int vbs_id;
};

struct iscsi_op_conf_rsp {
  int status;
  char value[1024];
};

#define ISCSI_CONF_PORTAL_MAX 20

#pragma pack(push, 1)
// Portal record of the listing answer (host byte order).
struct iscsi_portal_info {
  char iscsi_ip[64];
  int32_t port;
  int32_t status;  // 0 configured and reported, 1 configured only, 2 reported only
};
static_assert(sizeof(iscsi_portal_info) == 72, "portal record is 72 bytes");

struct iscsi_vbs_info {
  char wwn[32];
  int32_t vbs_id;
  int32_t reserved;
};
static_assert(sizeof(iscsi_vbs_info) == 40, "portal owner record is 40 bytes");
#pragma pack(pop)

// Runs one operation (600 s). 0 with rsp->status 0 and rsp->value the answer value; the script's
// non-zero status; 1 for null arguments, an unknown operation or an address that cannot be one argument.
int iscsi_config_op(const iscsi_op_conf_req *req, iscsi_op_conf_rsp *rsp);

// The configured portals (more than ISCSI_CONF_PORTAL_MAX are refused), entry i of portals and vbs
// describing portal i.
// 0 with *num set; NRV_VBS_NO_EXIST_ISCSI_IP (*num 0) when nothing is configured;
// DA_ERR_QRY_ISCSI_PORTAL_FROM_CONF for a malformed item; DA_ERR_RUN_SHELL when the script failed;
// DA_ERR_INNER_ERROR for null arguments.
int get_iscsi_info_from_conf(int *num, iscsi_portal_info *portals, const char *manager_ip, iscsi_vbs_info *vbs);

// Reads the qry_all_portal answer value (cut in place at ','): items "<vbs_id>@<ip>@<port>@<wwn>"
// (at most 31, 63, 31 and 31 characters). 0 with *num set; NRV_VBS_NO_EXIST_ISCSI_IP (*num 0) for
// the value "\0"; DA_ERR_QRY_ISCSI_PORTAL_FROM_CONF for a malformed item or more than max items.
int ParseIscsiConfPortals(char *value, int *num, iscsi_portal_info *portals, iscsi_vbs_info *vbs, int max);
