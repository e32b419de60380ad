// iSCSI portals of the VBSs that serve one manager: add (0x2A), delete (0x2B) and list (0x2C). The
// node's portal configuration (iscsi/iscsi_conf_op.h) and the portals the running VBSs report are kept
// consistent. Handlers of op_func; each answers through rsp->status and returns 0.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "utility/nrv_req.h"

#define ISCSI_CANDIDATE_VBS_MAX 10
#define ISCSI_VBS_PORTAL_NUM_LIMIT 56512728

#pragma pack(push, 1)
// Value of the VBS commands 42 (open) and 43 (close).
struct agt_add_iscsi_portal_req {
  char ip_addr[64];
  int32_t port;
  uint8_t reserved[8];
};
static_assert(sizeof(agt_add_iscsi_portal_req) == 76, "portal value is 76 bytes");
using portal_info = agt_add_iscsi_portal_req;
#pragma pack(pop)

// A VBS's list reply as read: {retcode, reserved[8], num} and its num portal records (76 bytes each,
// at any alignment) in the reply.
struct agt_qry_iscsi_portal_rsp {
  int32_t retcode;
  char reserved[8];
  int32_t num;
  const uint8_t *portals;
};

// The network sub-health manager's calls the portal commands make; registered at start. Until then
// a resubscription is only logged and an unsubscription fails (1).
struct iscsi_portal_subhealth_hooks {
  void (*resubscribe_event)();
  int (*del_reg_nic)(const char *ip, int type);
};
extern iscsi_portal_subhealth_hooks g_iscsi_portal_subhealth;

int norvane_agent_add_iscsi_portal(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int norvane_agent_del_iscsi_portal(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// Status 0 with {count, count portal records, count owner records}: count x 112 + 4 bytes.
int norvane_agent_get_iscsi_portal(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);

// "iscsi_switch" of the VBS configuration into value (len bytes): 0, or DA_ERR_INNER_ERROR unread.
int check_is_iscsi_portal_switch(char *value, size_t len);
// "iscsi_switch" of the VBS configuration: 0 open; DA_ERR_ISCSI_SWITCH_CLOSE; DA_ERR_INNER_ERROR unread.
int check_iscsi_portal_switch(const char *manager_ip);
// A failed portal-configuration script's status as the answer's status.
int get_iscsi_op_result(int script_status);

// One VBS's list reply {retcode, reserved[8], num, num portal records}: a reply shorter than its head,
// with a non-zero retcode or with num <= 0 adds nothing (0); else its records are appended (0), or 1
// when num reaches ISCSI_VBS_PORTAL_NUM_LIMIT or does not fit the reply.
int ParseQueryIscsiPortalRsp(const uint8_t *reply, uint32_t len, std::vector<portal_info> *out);
// Appends the reply's num portal records, each address terminated.
void attach_portals_in_agent_query_resp(const agt_qry_iscsi_portal_rsp &rsp, std::vector<portal_info> *out);
