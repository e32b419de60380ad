// The iSCSI service and compatibility switches and the LUN ACL feature of the VBSs of a manager.
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "client_pool/agent_vbs_cmd.h"
#include "client_pool/table_common.h"
#include "config/agent_ip.h"
#include "config/oru_conf_file.h"
#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "utility/request_layouts.h"
#include "iscsi/agent_iscsi.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

constexpr const char *kSection = "NRV_MID_ISCSI";
constexpr uint32_t kIscsiSwitch = 0xAA;
constexpr int kUnreadable = 501010;
// Both switches take one body, the switch word after the address.
static_assert(BodyLayoutSize(kIscsiSwitchBody, 0) == BodyLayoutSize(kIscsiCompatSwitchBody, 0) &&
              BodyLayoutSize(kIscsiSwitchBody, 42) == BodyLayoutSize(kIscsiCompatSwitchBody, 42) &&
              kIscsiSwitchFields[0].address && kIscsiSwitchFields[1].size == sizeof(uint16_t));

vbs_info_t InfoOf(const vbs_op_info_s_m *rec, int i) {
  vbs_info_t info{};
  info.vbs_nid = rec->vbs_sock_info[i].vbs_id_port_info.vbs_nid;
  info.vbs_port = rec->vbs_sock_info[i].vbs_id_port_info.vbs_port;
  snprintf(info.manager_ip, sizeof(info.manager_ip), "%s", rec->manager_ip);
  snprintf(info.storage_ip, sizeof(info.storage_ip), "%s", rec->vbs_ip);
  return info;
}

int Entries(const vbs_op_info_s_m *rec) {
  return rec->vbs_num > CLIENT_POOL_MAX_INSTANCES ? CLIENT_POOL_MAX_INSTANCES : rec->vbs_num;
}

void WriteBack(const char *file, const char *key, const char *value) {
  if (write_profile_string(kSection, key, value, file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write cfg fail,value=%s,file=%s", value, file);
  }
}

// The manager's VBS record copied: 0, or the status to answer with.
int CopyRecord(const char *manager_ip, vbs_op_info_s_m *rec) {
  if (copy_single_vbs_op_info_by_manager_ip_with_mutex(manager_ip, rec) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "no have vbs,uvi ip(%s)", manager_ip);
    return DA_ERR_NO_AVALIABLE_VBS;
  }
  return 0;
}

}  // namespace

int notify_vbs_switch_iscsi(const vbs_info_t *vbs, const char *value, uint32_t vbs_code) {
  if (vbs == nullptr || value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_vbs or switch_flag is null");
    return DA_ERR_PARA;
  }
  iscsi_switch_update_req_t body{};
  snprintf(body.switch_status, sizeof(body.switch_status), "%s", value);
  send_to_vbs_msg msg{};
  msg.cmd = static_cast<int>(vbs_code);
  msg.len = sizeof(body);
  msg.value = &body;
  msg.vbs_info = *vbs;
  norvane_agent_rsp_hdr rsp{0, 0, nullptr};
  int ret = send_message_to_named_vbs(&msg, &rsp);
  if (ret != 0) {
    free(msg.p_recv);
    ORU_LOG(ORU_LOG_ERROR, "send message to vbs fail(vbs_nid=%u,port=%u,ip=%s)", vbs->vbs_nid, vbs->vbs_port,
            vbs->storage_ip);
    return ret;
  }
  if (msg.recv_len < sizeof(iscsi_switch_update_rsp_t)) {
    ORU_LOG(ORU_LOG_ERROR, "msg len wrong,need_len=%zu real_len=%u.", sizeof(iscsi_switch_update_rsp_t),
            msg.recv_len);
    free(msg.p_recv);
    return DA_ERR_INNER_ERROR;
  }
  int32_t code;
  memcpy(&code, msg.p_recv, sizeof(code));
  free(msg.p_recv);
  if (code != 0) ORU_LOG(ORU_LOG_ERROR, "notify vbs to switch iscsi failed, retcode=%d.", code);
  return code;
}

int notify_vbs_set_switch(const vbs_op_info_s_m *rec, const char *file, const char *new_value,
                          const char *old_value, uint32_t vbs_code, const char *key) {
  int last = 0;
  int ok = 0;
  int num = Entries(rec);
  for (int i = 0; i < num; ++i) {
    vbs_info_t info = InfoOf(rec, i);
    int ret = notify_vbs_switch_iscsi(&info, new_value, vbs_code);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "fail vbs info:vbs_nid=%u, vbs_port=%u, retcode=%d", info.vbs_nid, info.vbs_port, ret);
      last = ret;
      continue;
    }
    ++ok;
  }
  if (ok == num) return 0;
  if (ok > 0) {
    ORU_LOG(ORU_LOG_ERROR, "notify vbs switch iscsi partly fail");
    return last;
  }
  WriteBack(file, key, old_value);
  ORU_LOG(ORU_LOG_ERROR, "notify vbs switch iscsi all fail");
  return last;
}

int set_iscsi_switch(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input request msg or response msg is NULL");
    return 1;
  }
  uint32_t ip_len = static_cast<uint32_t>(get_ip_len_from_version(req->version));
  const uint32_t need = BodyLayoutSize(kIscsiSwitchBody, req->version);
  if (req->length < need) {
    ORU_LOG(ORU_LOG_ERROR, "check request msg length failed, msg_length=%u, need length:%u", req->length, need);
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  rsp->status = 0;
  ORU_LOG(ORU_LOG_INFO, "request msg cmd code:0x%x, length:%u", req->type, req->length);
  std::string manager_ip(reinterpret_cast<const char *>(req->value), strnlen(reinterpret_cast<const char *>(req->value),
                                                                              ip_len < 64 ? ip_len : 63));
  vbs_op_info_s_m rec;
  int status = CopyRecord(manager_ip.c_str(), &rec);
  if (status != 0) {
    rsp->status = status;
    return 1;
  }
  uint16_t raw;
  memcpy(&raw, req->value + ip_len, sizeof(raw));
  raw = ntohs(raw);
  bool service = (static_cast<uint32_t>(req->type) & 0xFFFF) == kIscsiSwitch;
  const char *value = service ? (raw == 0 ? "open" : "close") : (raw == 0 ? "close" : "open");
  ORU_LOG(ORU_LOG_INFO, "switch=%s", value);
  const char *key = service ? "iscsi_switch" : "iscsi_compatibility_switch";
  uint32_t vbs_code = service ? 0x29000325 : 0x290003A0;
  std::string file = client_pool::VbsConfigFile();
  char old_value[48] = {0};
  // The write-back rule needs the value it would restore: an unreadable key is refused, as for LUN ACL.
  if (read_profile_string(kSection, key, old_value, sizeof(old_value), "", file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "cannot read %s from vbs config file", key);
    rsp->status = kUnreadable;
    return 1;
  }
  if (strcmp(old_value, value) != 0 && write_profile_string(kSection, key, value, file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "cannot write %s %s into vbs config file", key, value);
    rsp->status = DA_ERR_WRITE_NORVANE_FILE;
    return 1;
  }
  status = notify_vbs_set_switch(&rec, file.c_str(), value, old_value, vbs_code, key);
  if (status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set %s failed.", key);
    rsp->status = status;
    return 1;
  }
  if (refresh_file_to_usb(file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh vbs config file to usb failed");
    rsp->status = DA_ERR_WRITE_NORVANE_FILE;
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "norvane agent set iscsi service/compatibility switch end");
  return 0;
}

int notify_vbs_set_lun_acl_feature(const vbs_info_t *vbs, uint32_t vbs_code) {
  if (vbs == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_vbs or switch_flag is null");
    return DA_ERR_PARA;
  }
  send_to_vbs_msg msg{};
  msg.cmd = static_cast<int>(vbs_code);
  norvane_agent_rsp_hdr rsp{0, 0, nullptr};
  int ret = send_message_to_named_vbs_module(&msg, &rsp, vbs);
  if (ret != 0) {
    free(msg.p_recv);
    ORU_LOG(ORU_LOG_ERROR, "send message to vbs fail(vbs_nid=%u,port=%u,ip=%s)", vbs->vbs_nid, vbs->vbs_port,
            vbs->storage_ip);
    return ret;
  }
  // An answer without its whole return code is that VBS's failure.
  if (msg.recv_len < sizeof(int32_t)) {
    free(msg.p_recv);
    ORU_LOG(ORU_LOG_ERROR, "lun acl answer of %u bytes has no return code", msg.recv_len);
    return DA_ERR_NET_RECV;
  }
  int32_t code;
  memcpy(&code, msg.p_recv, sizeof(code));
  free(msg.p_recv);
  ORU_LOG(ORU_LOG_INFO, "VBS return retcode is %d: ", code);
  return code;
}

int notify_vbs_set_lun_acl_status(const vbs_op_info_s_m *rec, const char *file, const char *old_value,
                                  uint32_t vbs_code) {
  int ok = 0;
  int num = Entries(rec);
  for (int i = 0; i < num; ++i) {
    vbs_info_t info = InfoOf(rec, i);
    if (notify_vbs_set_lun_acl_feature(&info, vbs_code) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "fail vbs info:vbs_nid=%u,vbs_port=%u", info.vbs_nid, info.vbs_port);
      continue;
    }
    ++ok;
  }
  if (num > 0 && ok == num) return 0;
  if (ok > 0) {
    ORU_LOG(ORU_LOG_ERROR, "notify vbs lun acl partly fail");
    return NRV_LUN_ACL_PART_APPLIED;
  }
  WriteBack(file, "lun_acl_feature", old_value);
  ORU_LOG(ORU_LOG_ERROR, "notify vbs lun acl all fail");
  return NRV_LUN_ACL_NONE_APPLIED;
}

int set_lun_acl_feature_switch(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent set lun acl feature operation -- set iscsi switch -- start");
  if (req == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input request msg or response msg is NULL");
    return 1;
  }
  rsp->status = 0;
  ORU_LOG(ORU_LOG_INFO, "request msg cmd code:0x%x, length:%u", req->type, req->length);
  constexpr uint32_t kNeed = BodyLayoutSize(kLunAclOpenBody, 0);
  static_assert(kNeed == BodyLayoutSize(kLunAclCloseBody, 0));
  if (req->value == nullptr || req->length < kNeed) {
    ORU_LOG(ORU_LOG_ERROR, "check request msg length failed, msg_length=%u, need length:%d", req->length,
            static_cast<int>(kNeed));
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  std::string manager_ip(reinterpret_cast<const char *>(req->value),
                         strnlen(reinterpret_cast<const char *>(req->value), 63));
  vbs_op_info_s_m rec;
  int status = CopyRecord(manager_ip.c_str(), &rec);
  if (status != 0) {
    rsp->status = status;
    return 1;
  }
  std::string file = client_pool::VbsConfigFile();
  char old_value[48] = {0};
  if (read_profile_string(kSection, "lun_acl_feature", old_value, sizeof(old_value), "0", file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "cannot read lun acl from vbs config file");
    rsp->status = kUnreadable;
    return 1;
  }
  bool open = (static_cast<uint32_t>(req->type) & 0xFFFF) == 0x67F;
  const char *value = open ? "enable" : "disable";
  uint32_t vbs_code = get_cmd(static_cast<uint32_t>(req->type));
  if (vbs_code == 0) {
    ORU_LOG(ORU_LOG_ERROR, "can't get vbs cmd");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  if (strcmp(old_value, value) != 0) {
    if (write_profile_string(kSection, "lun_acl_feature", value, file.c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "cannot write lun acl %s into vbs config file", value);
      rsp->status = DA_ERR_WRITE_NORVANE_FILE;
      return 1;
    }
  } else {
    ORU_LOG(ORU_LOG_INFO, "lun acl info %s is same with %s in config file", value, old_value);
  }
  rsp->status = notify_vbs_set_lun_acl_status(&rec, file.c_str(), old_value, vbs_code);
  if (rsp->status != NRV_LUN_ACL_NONE_APPLIED && refresh_file_to_usb(file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh vbs config file to usb failed");
    rsp->status = DA_ERR_WRITE_NORVANE_FILE;
  }
  ORU_LOG(ORU_LOG_INFO, "norvane agent set lun acl switch end");
  return 0;
}
