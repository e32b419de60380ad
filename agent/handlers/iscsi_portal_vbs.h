// The iSCSI portal commands to the VBSs of one manager, apart from the request decoders (whose
// records share names with the VBS exchange's).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "client_pool/agent_client_pool.h"
#include "handlers/iscsi_portal.h"
#include "utility/nrv_req.h"

struct send_to_vbs_msg;

inline constexpr int ISCSI_VBS_OPEN_PORTAL = 42;
inline constexpr int ISCSI_VBS_CLOSE_PORTAL = 43;
inline constexpr int ISCSI_VBS_LIST_PORTALS = 44;

// A zeroed message to a VBS with room for valueSize zeroed bytes of value; null without memory.
send_to_vbs_msg *ConstructMsg2Vbs(size_t valueSize);
// Frees a message of ConstructMsg2Vbs with its reply (null accepted).
void DestructMsg2Vbs(send_to_vbs_msg *msg);

// The manager's VBS list, a private copy taken under the table's lock: 0, or the table's failure.
int GetAllVbsByManageIp(const char *manager_ip, vbs_op_info_s_m *list);
// The entries of a list to look at: vbs_num bounded to 0..CLIENT_POOL_MAX_INSTANCES.
int VbsEntries(const vbs_op_info_s_m &list);
// Command 42 or 43 for (ip, port) to entry idx of list: 0 with the VBS's result code in rsp->status;
// 1 when not exchanged (the reason in rsp->status).
int FillMsgForHandleIscsiPortal(int cmd, const char *ip, int32_t port, const vbs_op_info_s_m &list, int idx,
                                const char *manager_ip, norvane_agent_rsp_hdr *rsp);
// Command 44 to entry idx of list: 0 with the portals it reports appended to *out; 1 when not
// exchanged (the reason in *status); 2 when its count does not fit its reply.
int query_iscsi_portals(const vbs_op_info_s_m &list, int idx, const char *manager_ip, std::vector<portal_info> *out,
                        int *status);
// The portals each healthy VBS of list reports, appended to *out: 0; DA_ERR_MALLOC_FAIL; 1 for a count
// that does not fit its reply.
int get_iscsi_portal_handle(const vbs_op_info_s_m &list, const char *manager_ip, std::vector<portal_info> *out);
