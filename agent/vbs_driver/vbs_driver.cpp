// Installing, updating and removing a component's service driver, and the tool's notice of it.
#include "vbs_driver/vbs_driver.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "client_pool/agent_client_pool.h"
#include "client_pool/agent_vbs_notice.h"
#include "component_monitor/mon_cfg.h"
#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "nrv_root.h"
#include "rep/component_names.h"
#include "secretmask/secret_mask.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kRemoveTypeTimeout = 300;
constexpr int kUpdateVbsCfgTimeout = 60;

void SetEmpty(norvane_agent_rsp_hdr *rsp, int32_t status) {
  rsp->status = status;
  rsp->length = 0;
}

// The removal of the component from the deployed driver list, every word one argument.
int RemoveDriverType(const char *component_name) {
  char dir[ORU_DIR_LEN] = {0};
  char deploy[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0 || DumpOruConfComponentDeployFilePath(deploy, sizeof deploy) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "generate command failed");
    return 1;
  }
  std::string file = OruShellQuote(deploy), name = OruShellQuote(component_name);
  if (file.empty() || name.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "generate command failed");
    return 1;
  }
  std::string cmd = std::string(dir) + "norvane_agent_handle.sh delete_service_driver_type " + file +
                    " service_driver_type " + name;
  shell_rsp sh{};
  shell_operate_by_component(cmd.c_str(), &sh, kRemoveTypeTimeout);
  if (sh.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "install service package failed, response status=%d, value=%s", sh.status, sh.value);
    return 1;
  }
  return 0;
}

}  // namespace

std::string splitter_driver_file(const char *component_name) {
  if (component_name == nullptr || component_name[0] == '\0') return "";
  return nrv_rooted(std::string(ORU_VBS_DIR) + "/conf/" + component_name + "_driver.cfg");
}

std::string splitter_driver_section(const char *component_name) {
  char upper[32] = {0};
  if (component_name == nullptr || string_lower_to_upper(component_name, upper, sizeof upper) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "string_lower_to_upper failed.");
    return "";
  }
  return std::string("NRV_") + upper + "_DRIVER";
}

namespace {

void MakeDriverMsg(send_to_vbs_msg *msg, void *data) {
  msg->len = sizeof(update_driver_info);
  msg->value = data;
}

}  // namespace

int make_update_message_to_vbs(const update_driver_info *driver_infos, const vbs_info_t *vbs_info,
                               const char *manager_ip, norvane_agent_rsp_hdr *rsp, int req_type) {
  if (rsp == nullptr || driver_infos == nullptr || vbs_info == nullptr || manager_ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "request parameter is null.");
    return 1;
  }
  if (req_type == 0) {
    ORU_LOG(ORU_LOG_ERROR, "request cmd code error.");
    rsp->status = DA_ERR_TYPE;
    return 1;
  }
  // The message only reads the information: it is sent as received.
  return make_message_to_vbs(const_cast<update_driver_info *>(driver_infos), MakeDriverMsg, vbs_info, manager_ip, rsp,
                             req_type);
}

int notify_vbs_update_driver(const update_driver_info *driver_infos, const char *manager_ip,
                             norvane_agent_rsp_hdr *rsp, int req_type) {
  if (driver_infos == nullptr || manager_ip == nullptr || rsp == nullptr) return 1;
  vbs_op_info_s_m copy{};
  if (copy_single_vbs_op_info_by_manager_ip_with_mutex(manager_ip, &copy) != 0) {
    ORU_LOG(ORU_LOG_INFO, "add driver info succeed but no vbs now!");
    rsp->status = 0;
    return 0;
  }
  const int num = copy.vbs_num > CLIENT_POOL_MAX_INSTANCES ? CLIENT_POOL_MAX_INSTANCES : copy.vbs_num;
  int done = 0;
  for (int i = 0; i < num; ++i) {
    const vbs_sock_info_t &e = copy.vbs_sock_info[i];
    if (e.vbs_status != 0) {
      ORU_LOG(ORU_LOG_ERROR, "there is UNOK vbs,not allow to update driver");
      rsp->status = DA_ERR_VBS_STATUS_ABNORMAL;
      break;
    }
    vbs_info_t info{};
    info.vbs_nid = e.vbs_id_port_info.vbs_nid;
    info.vbs_port = e.vbs_id_port_info.vbs_port;
    snprintf(info.storage_ip, sizeof info.storage_ip, "%s", copy.vbs_ip);
    if (make_update_message_to_vbs(driver_infos, &info, copy.manager_ip, rsp, req_type) != 0 || rsp->status != 0) {
      break;
    }
    ++done;
  }
  if (done < num) {
    ORU_LOG(ORU_LOG_ERROR, "not all vbs have received the message,there are %d vbs,but success vbs num is %d", num,
            done);
    return 1;
  }
  rsp->status = 0;
  return 0;
}

int write_splitter_config_file_driver(const notify_vbs_update_driver_req_v51 *parsed) {
  if (parsed == nullptr) return DA_ERR_PARA;
  const update_driver_header_v51 &h = parsed->notify_header;
  std::string section = splitter_driver_section(h.component_name);
  if (section.empty()) return 1;
  ORU_LOG(ORU_LOG_INFO, "start to write splitter config");
  std::string file = splitter_driver_file(h.component_name);
  if (file.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "generate splitter conf file path failed");
    return 1;
  }
  const int op = h.driver_infos.op_type;
  ORU_LOG(ORU_LOG_INFO, "splitter_conf_file=%s,op_type=%d,1:install,2:unistall,3:update", file.c_str(), op);
  if (remove_file(file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "remove %s failed", file.c_str());
    return 1;
  }
  if (op == DRIVER_OP_UNINSTALL) {
    ORU_LOG(ORU_LOG_INFO, "%s has been removed", file.c_str());
    return RemoveDriverType(h.component_name);
  }
  char deploy[ORU_DIR_LEN] = {0};
  if (DumpOruConfComponentDeployFilePath(deploy, sizeof deploy) == 0) {
    (void)write_cfg_additional("GLOBAL", "service_driver_type", h.component_name, deploy);
  }
  const auto *base = reinterpret_cast<const uint8_t *>(parsed->splitter_parameter);
  uint32_t off = 0;
  while (off + PARAMETER_HEAD_LEN <= parsed->splitter_parameter_len) {
    const auto *p = reinterpret_cast<const parameter *>(base + off);
    ORU_LOG(ORU_LOG_INFO, "write splitter config : key=%s,value=%s", p->key, nrv_secret_shown(p->key, p->value));
    if (write_profile_string(section.c_str(), p->key, p->value, file.c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write file=%s key=%s value=%s fail", file.c_str(), p->key,
              nrv_secret_shown(p->key, p->value));
      return 1;
    }
    off += PARAMETER_HEAD_LEN + p->value_len;
    if (off > parsed->splitter_parameter_len) break;
  }
  ORU_LOG(ORU_LOG_INFO, "write splitter config file succeed");
  return 0;
}

int change_vbs_config_file_driver(const update_driver_info *d, const char * /*manager_ip*/) {
  if (d == nullptr) return 1;
  char info_file[ORU_DIR_LEN] = {0};
  if (DumpOruConfServiceDriverInfoFilePath(info_file, sizeof info_file) != 0 ||
      write_profile_string("DRIVER_INFO", d->driver_key, d->drivers_path, info_file) != 0 ||
      write_profile_string("DRIVER_INFO", d->driver_cfg_key, d->drivers_cfg_path, info_file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "can't write driver info to file. cofig_file=%s driver_info=%s ", info_file, d->driver_key);
    return 1;
  }
  char vbs_cfg[512] = {0};
  if (OruDumpVbsConfigFilePath(vbs_cfg, sizeof vbs_cfg) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "generate vbs config file path failed");
    return 1;
  }
  const std::string op = std::to_string(d->op_type);
  shell_rsp sh{};
  if (run_agent_script("norvane_agent_handle.sh", "update_vbs_cfg",
                       {op, d->driver_key, d->drivers_path, d->driver_cfg_key, d->drivers_cfg_path, vbs_cfg},
                       kUpdateVbsCfgTimeout, &sh) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "update vbs config file failed:update driver path");
    return 1;
  }
  return 0;
}

int norvane_agent_install_update_driver(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is wrong");
    if (rsp != nullptr) rsp->status = DA_ERR_PARA;
    return 1;
  }
  SetEmpty(rsp, 0);
  ORU_LOG(ORU_LOG_INFO, "start to notify vbs update driver");
  notify_vbs_update_driver_req_v51 *parsed = analyze_vbs_update_driver(req);
  if (parsed == nullptr) {
    ORU_LOG(ORU_LOG_ERROR,
            "norvane_agent_install_update_driver faild.because of analyze_vbs_update_driver returned NULL.");
    rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 1;
  }
  const update_driver_header_v51 &h = parsed->notify_header;
  auto notify = [&] {
    if (notify_vbs_update_driver(&h.driver_infos, h.manager_ip, rsp, 0xF44) == 0) return true;
    ORU_LOG(ORU_LOG_ERROR, "notify vbs update driver faild,vbs don't agree to update");
    if (rsp->status == 0) rsp->status = DRIVER_ERR_VBS_REFUSED;
    return false;
  };
  auto vbs_cfg = [&] {
    int ret = change_vbs_config_file_driver(&h.driver_infos, h.manager_ip);
    if (ret == 0) return true;
    ORU_LOG(ORU_LOG_ERROR, "install_server_package faild:write vbs config file faild.ret code(%d)", ret);
    rsp->status = DRIVER_ERR_WRITE_VBS_CFG;
    return false;
  };
  auto driver_cfg = [&] {
    int ret = write_splitter_config_file_driver(parsed);
    if (ret == 0) return true;
    ORU_LOG(ORU_LOG_ERROR, "install_server_package fail:write splitter config file faild.ret code(%d)", ret);
    rsp->status = DA_ERR_WRITE_SPLITTER_CFG_FILE;
    return false;
  };
  // A removal tells the VBSs first, so that none still uses the driver whose settings go away.
  const bool ok = h.driver_infos.op_type == DRIVER_OP_UNINSTALL ? notify() && vbs_cfg() && driver_cfg()
                                                                 : driver_cfg() && notify() && vbs_cfg();
  free_update_driver_parameter(parsed);
  return ok ? 0 : 1;
}

int norvane_agent_notify_vbs_update_driver(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent start handle notify_vbs_update_driver");
  if (req == nullptr || rsp == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is wrong");
    if (rsp != nullptr) rsp->status = DA_ERR_PARA;
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "notify_vbs_update_driver, cmdCode=%x, length=%u", static_cast<unsigned>(req->type),
          req->length);
  char manager_ip[64] = {0};
  update_driver_info info;
  if (analyze_vbs_driver_notice(req, manager_ip, &info) != 0) return 1;
  SetEmpty(rsp, 0);
  if (notify_vbs_update_driver(&info, manager_ip, rsp, 0xF44) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "notify_vbs_update_driver failed");
    return 1;
  }
  return 0;
}
