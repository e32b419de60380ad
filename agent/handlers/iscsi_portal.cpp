// iSCSI portal add, delete and listing.
#include "handlers/iscsi_portal.h"
#include "handlers/iscsi_portal_vbs.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "client_pool/agent_client_pool.h"
#include "client_pool/table_common.h"
#include "config/oru_conf_file.h"
#include "config/oru_ini.h"
#include "handlers/handler_util.h"
#include "handlers/maint_req_decode.h"
#include "iscsi/iscsi_conf_op.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {


void ResubscribeNotWired() { ORU_LOG(ORU_LOG_ERROR, "network sub-health resubscription is not available"); }
int DelRegNicNotWired(const char *, int) {
  ORU_LOG(ORU_LOG_ERROR, "network sub-health unsubscription is not available");
  return 1;
}

using handler_util::CFree;

// The portal-configuration operation with its answer.
struct ConfOp {
  iscsi_op_conf_req req;
  iscsi_op_conf_rsp rsp;
};

ConfOp MakeConfOp(int op, const add_iscsi_portal_req &portal, int vbs_id) {
  ConfOp c{};
  c.req.iscsi_op = op;
  memcpy(c.req.manager_ip, portal.manager_ip, sizeof(c.req.manager_ip) - 1);
  memcpy(c.req.iscsi_ip, portal.ip, sizeof(c.req.iscsi_ip) - 1);
  c.req.iscsi_port = portal.port;
  c.req.vbs_id = vbs_id;
  return c;
}

// The candidate VBSs, in the order the configuration gives them.
struct VbsIdInfo {
  int vbsNum;
  int vbsIds[ISCSI_CANDIDATE_VBS_MAX];
};

void RefreshVbsConf() {
  std::string file = client_pool::VbsConfigFile();
  if (file.empty() || refresh_file_to_usb(file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh vbs config file to usb failed");
  }
}

// Records the portal opened on vbs_id: the answer's status.
int addIscsiPortalByVbs(const add_iscsi_portal_req &portal, int vbs_id) {
  ORU_LOG(ORU_LOG_INFO, "add iscsi portal to vbs success. vbs_id: %d", vbs_id);
  ConfOp op = MakeConfOp(ISCSI_OP_ADD_PORTAL, portal, vbs_id);
  int ret = iscsi_config_op(&op.req, &op.rsp);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "add iscsi portal from conf file fail.");
    return get_iscsi_op_result(ret);
  }
  RefreshVbsConf();
  g_iscsi_portal_subhealth.resubscribe_event();
  ORU_LOG(ORU_LOG_INFO, "add iscsi portal to conf file success");
  return 0;
}

// Opens the portal on entry idx of the list: 0 with the VBS's result code in rsp->status, else 1.
int add_iscsi_portal_handle(const add_iscsi_portal_req &portal, const vbs_op_info_s_m &list, int idx,
                            norvane_agent_rsp_hdr *rsp) {
  return FillMsgForHandleIscsiPortal(ISCSI_VBS_OPEN_PORTAL, portal.ip, portal.port, list, idx, portal.manager_ip,
                                     rsp);
}

// Candidates in order, each tried on every healthy entry of its id: the answer's status.
int SelectVbs(const VbsIdInfo &ids, const vbs_op_info_s_m &list, const add_iscsi_portal_req &portal,
              norvane_agent_rsp_hdr *rsp) {
  for (int n = 0; n < ids.vbsNum; ++n) {
    const int id = ids.vbsIds[n];
    for (int i = 0; i < VbsEntries(list); ++i) {
      const vbs_sock_info_t &e = list.vbs_sock_info[i];
      if (e.vbs_id_port_info.vbs_nid != static_cast<uint32_t>(id) || e.vbs_status != 0) continue;
      if (add_iscsi_portal_handle(portal, list, i, rsp) == 0 && rsp->status == 0) return addIscsiPortalByVbs(portal, id);
      ORU_LOG(ORU_LOG_ERROR, "add iscsi portal fail. vbs_id: %d", id);
    }
  }
  ORU_LOG(ORU_LOG_ERROR, "add iscsi portal fail, all vbs return error or all vbs status is not ok.");
  return DA_ERR_VBS_PROCESS_ABNORMAL;
}

// The VBSs without an iSCSI target, as the configuration names them: decimal ids split at ',', the
// first ten. 0, or the script's failure.
int GetAllAvailableVbs(const add_iscsi_portal_req &portal, VbsIdInfo *ids) {
  ConfOp op = MakeConfOp(ISCSI_OP_GET_AVAILABLE_VBS, portal, 0);
  int ret = iscsi_config_op(&op.req, &op.rsp);
  if (ret != 0) return ret;
  ids->vbsNum = 0;
  std::string text(op.rsp.value);
  size_t start = 0;
  while (start <= text.size() && ids->vbsNum < ISCSI_CANDIDATE_VBS_MAX) {
    size_t comma = text.find(',', start);
    std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!piece.empty()) ids->vbsIds[ids->vbsNum++] = atoi(piece.c_str());
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return 0;
}

// Closes the portal on its owner vbs_id: 0 once the VBS was asked (its result code in rsp->status),
// else 1 with the reason in rsp->status.
int del_iscsi_portal_handle(const del_iscsi_portal_req &portal, int vbs_id, norvane_agent_rsp_hdr *rsp) {
  auto list = std::make_unique<vbs_op_info_s_m>();
  if (GetAllVbsByManageIp(portal.manager_ip, list.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get vbs info by manager ip fail.");
    rsp->status = DA_ERR_NO_AVALIABLE_VBS;
    return 1;
  }
  int idx = -1;
  for (int i = 0; i < VbsEntries(*list) && idx < 0; ++i) {
    if (list->vbs_sock_info[i].vbs_id_port_info.vbs_nid == static_cast<uint32_t>(vbs_id)) idx = i;
  }
  if (idx < 0) {
    rsp->status = DA_ERR_NO_AVALIABLE_VBS;
    return 1;
  }
  if (list->vbs_sock_info[idx].vbs_status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "iscsi bonding vbs status is not ok.");
    rsp->status = DA_ERR_NO_AVALIABLE_VBS;
    return 1;
  }
  return FillMsgForHandleIscsiPortal(ISCSI_VBS_CLOSE_PORTAL, portal.ip, portal.port, *list, idx, portal.manager_ip,
                                     rsp);
}

bool HasPort(const iscsi_portal_info *list, int n, int32_t port) {
  for (int i = 0; i < n; ++i) {
    if (list[i].port == port) return true;
  }
  return false;
}

// The answer's portal records, at most count of them.
struct IscsiAnswer {
  int count;
  std::vector<iscsi_portal_info> portals;
  void Append(const iscsi_portal_info &p, int32_t status) {
    if (static_cast<int>(portals.size()) >= count) {
      ORU_LOG(ORU_LOG_ERROR, "iscsi too more, meybe vbs response too more iscsi.");
      return;
    }
    portals.push_back(p);
    portals.back().status = status;
  }
};

// The VBS view as answer records: every reported portal with status 0.
std::vector<iscsi_portal_info> InitRspIscsiStatus(const std::vector<portal_info> &reported) {
  std::vector<iscsi_portal_info> view(reported.size());
  for (size_t i = 0; i < reported.size(); ++i) {
    memcpy(view[i].iscsi_ip, reported[i].ip_addr, sizeof(view[i].iscsi_ip));
    view[i].port = reported[i].port;
    view[i].status = 0;
    ORU_LOG(ORU_LOG_INFO, "iscsi ip = %s, port = %d", view[i].iscsi_ip, view[i].port);
  }
  return view;
}

// The configured portals as answer records: status 0 until a VBS view says otherwise.
void InitIscsiConfStatus(iscsi_portal_info *conf, int conf_num) {
  for (int i = 0; i < conf_num; ++i) conf[i].status = 0;
}

// Fewer VBS records than configured: the VBS records, then each configured portal no VBS reports (1).
void set_iscsi_rsp_part1(const std::vector<iscsi_portal_info> &vbs_view, const iscsi_portal_info *conf, int conf_num,
                         IscsiAnswer *out) {
  for (const iscsi_portal_info &p : vbs_view) out->Append(p, 0);
  for (int i = 0; i < conf_num; ++i) {
    if (!HasPort(vbs_view.data(), static_cast<int>(vbs_view.size()), conf[i].port)) out->Append(conf[i], 1);
  }
}

// More VBS records than configured: the configured portals, then each VBS record not configured (2).
void set_iscsi_rsp_part2(const std::vector<iscsi_portal_info> &vbs_view, const iscsi_portal_info *conf, int conf_num,
                         IscsiAnswer *out) {
  for (int i = 0; i < conf_num; ++i) out->Append(conf[i], 0);
  for (const iscsi_portal_info &p : vbs_view) {
    if (!HasPort(conf, conf_num, p.port)) out->Append(p, 2);
  }
}

// The larger view sets the count; the smaller one adds its unmatched ports.
IscsiAnswer set_iscsi_status(const std::vector<iscsi_portal_info> &vbs_view, iscsi_portal_info *conf, int conf_num) {
  const int vbs_num = static_cast<int>(vbs_view.size());
  ORU_LOG(ORU_LOG_INFO, "conf_iscsi_num = %d, p_vbs_rsp->num = %d.", conf_num, vbs_num);
  InitIscsiConfStatus(conf, conf_num);
  IscsiAnswer out{vbs_num >= conf_num ? vbs_num : conf_num, {}};
  if (vbs_num == conf_num) {
    for (const iscsi_portal_info &p : vbs_view) out.Append(p, 0);
  } else if (vbs_num < conf_num) {
    set_iscsi_rsp_part1(vbs_view, conf, conf_num, &out);
  } else {
    set_iscsi_rsp_part2(vbs_view, conf, conf_num, &out);
  }
  return out;
}

// The listing's answer from both views: {count, count portal records, count owner records}.
void get_iscsi_portal_handle_gen_resp(const std::vector<portal_info> &reported, iscsi_portal_info *conf,
                                      const iscsi_vbs_info *owners, int conf_num, norvane_agent_rsp_hdr *rsp) {
  const IscsiAnswer answer = set_iscsi_status(InitRspIscsiStatus(reported), conf, conf_num);
  const int count = answer.count;
  const size_t len = 4 + (sizeof(iscsi_portal_info) + sizeof(iscsi_vbs_info)) * static_cast<size_t>(count);
  auto *body = static_cast<uint8_t *>(calloc(1, len));
  if (body == nullptr) {
    rsp->status = DA_ERR_MALLOC_FAIL;
    return;
  }
  int32_t c = count;
  memcpy(body, &c, sizeof(c));
  if (!answer.portals.empty()) {
    memcpy(body + 4, answer.portals.data(), sizeof(iscsi_portal_info) * answer.portals.size());
  }
  memcpy(body + 4 + sizeof(iscsi_portal_info) * static_cast<size_t>(count), owners,
         sizeof(iscsi_vbs_info) * static_cast<size_t>(conf_num < count ? conf_num : count));
  rsp->value = body;
  rsp->length = static_cast<uint32_t>(len);
  rsp->status = 0;
}

}  // namespace

iscsi_portal_subhealth_hooks g_iscsi_portal_subhealth = {ResubscribeNotWired, DelRegNicNotWired};

int check_is_iscsi_portal_switch(char *value, size_t len) {
  std::string file = client_pool::VbsConfigFile();
  if (file.empty() ||
      read_profile_string("NRV_MID_ISCSI", "iscsi_switch", value, static_cast<int>(len), "", file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_WARN, "read config file fail,pls check");
    return DA_ERR_INNER_ERROR;
  }
  return 0;
}

int check_iscsi_portal_switch(const char *) {
  char value[48] = {0};
  int ret = check_is_iscsi_portal_switch(value, sizeof(value));
  if (ret != 0) return ret;
  if (strcmp(value, "open") != 0) {
    ORU_LOG(ORU_LOG_WARN, "iscsi switch close,pls check");
    return DA_ERR_ISCSI_SWITCH_CLOSE;
  }
  return 0;
}

int get_iscsi_op_result(int script_status) {
  switch (script_status) {
    case 2:
      return DA_ERR_VBS_ISCSI_IP_PORT_EXIST;
    case 3:
      return NRV_VBS_NO_EXIST_ISCSI_IP;
    case 4:
      return DA_ERR_IP_NOT_AVAILABLE;
    default:
      return DA_ERR_NO_VBS_WHICH_NOT_CONFIG_ISCSI;
  }
}

int norvane_agent_add_iscsi_portal(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_add_iscsi_portal start...");
  std::unique_ptr<add_iscsi_portal_req, CFree> portal(analyze_add_iscsi_portal(req));
  if (portal == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_add_iscsi_portal failed.");
    rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 0;
  }
  auto list = std::make_unique<vbs_op_info_s_m>();
  if (GetAllVbsByManageIp(portal->manager_ip, list.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[norvane_agent_add_iscsi_portal]can not find vbs by manager ip.");
    rsp->status = DA_ERR_NO_VBS_EXIST_FOR_UVI;
    return 0;
  }
  int ret = check_iscsi_portal_switch(portal->manager_ip);
  if (ret != 0) {
    rsp->status = ret;
    return 0;
  }
  VbsIdInfo ids{};
  ret = GetAllAvailableVbs(*portal, &ids);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "no vbs which have not config iscsi target.");
    rsp->status = get_iscsi_op_result(ret);
    return 0;
  }
  rsp->status = SelectVbs(ids, *list, *portal, rsp);
  return 0;
}

int norvane_agent_del_iscsi_portal(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_del_iscsi_portal start...");
  std::unique_ptr<del_iscsi_portal_req, CFree> portal(analyze_del_iscsi_portal(req));
  if (portal == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_del_iscsi_portal failed.");
    rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 0;
  }
  if (command_parameter_check(portal->ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "del iscsi ip %s error,parameter may leads to cmd intrusion", portal->ip);
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  if (command_parameter_check(portal->manager_ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "del iscsi manager_ip %s error,parameter may leads to cmd intrusion", portal->manager_ip);
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  ConfOp owner = MakeConfOp(ISCSI_OP_GET_VBS_ID, *portal, 0);
  if (iscsi_config_op(&owner.req, &owner.rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "there is not exist iscsi portal.");
    rsp->status = NRV_VBS_NO_EXIST_ISCSI_IP;
    return 0;
  }
  // "vbs_id=" and at most 10 digits.
  const char *value = owner.rsp.value;
  const char *digits = strncmp(value, "vbs_id=", 7) == 0 ? value + 7 : nullptr;
  size_t ndig = digits == nullptr ? 0 : strspn(digits, "0123456789");
  if (digits == nullptr || ndig == 0 || ndig > 10 || digits[ndig] != '\0') {
    ORU_LOG(ORU_LOG_ERROR, "get vbs_id fail.%s", value);
    rsp->status = DA_ERR_INAVALIABLE_PORTAL;
    return 0;
  }
  int vbs_id = static_cast<int>(strtoll(digits, nullptr, 10));
  // A refusal of the VBS still removes the record: the configuration must not name a portal the VBS
  // no longer holds open.
  if (del_iscsi_portal_handle(*portal, vbs_id, rsp) == 0) {
    ConfOp del = MakeConfOp(ISCSI_OP_DEL_PORTAL, *portal, vbs_id);
    if (iscsi_config_op(&del.req, &del.rsp) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "delete iscsi portal from conf file fail.");
      rsp->status = DA_ERR_DEL_ISCSI_PORTAL_TO_CONF;
    } else {
      RefreshVbsConf();
    }
  }
  if (g_iscsi_portal_subhealth.del_reg_nic(portal->ip, 0) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "delete iscsi portal from subhealth check fail.");
    rsp->status = DA_ERR_DEL_ISCSI_PORTAL_TO_CONF;
  }
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_del_iscsi_portal end...");
  return 0;
}

int norvane_agent_get_iscsi_portal(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_get_iscsi_portal start...");
  std::unique_ptr<qry_iscsi_portal_req, CFree> q(analyze_qry_iscsi_portal(req));
  if (q == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_qry_iscsi_portal failed.");
    rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 0;
  }
  int ret = check_iscsi_portal_switch(q->manager_ip);
  if (ret != 0) {
    rsp->status = ret;
    return 0;
  }
  iscsi_portal_info conf[ISCSI_CONF_PORTAL_MAX] = {};
  iscsi_vbs_info owners[ISCSI_CONF_PORTAL_MAX] = {};
  int conf_num = 0;
  ret = get_iscsi_info_from_conf(&conf_num, conf, q->manager_ip, owners);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get iscsi info from conf file fail.");
    rsp->status = ret;
    return 0;
  }
  auto list = std::make_unique<vbs_op_info_s_m>();
  if (GetAllVbsByManageIp(q->manager_ip, list.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get vbs info by manager ip fail.");
    rsp->status = DA_ERR_NO_AVALIABLE_VBS;
    return 0;
  }
  std::vector<portal_info> reported;
  ret = get_iscsi_portal_handle(*list, q->manager_ip, &reported);
  if (ret != 0) {
    rsp->status = ret;
    return 0;
  }
  if (reported.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "there is no vbs");
    rsp->status = DA_ERR_GET_ISCSI_FROM_VBS;
    return 0;
  }
  get_iscsi_portal_handle_gen_resp(reported, conf, owners, conf_num, rsp);
  return 0;
}
