// Changing a service driver's settings in place: keys written or deleted in the component's driver file,
// then the VBS of the manager and pool told by signal to reread them.
#include <string.h>

#include <string>

#include "config/oru_ini.h"
#include "rep/component_names.h"
#include "secretmask/secret_mask.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "vbs_driver/vbs_driver.h"

namespace {

constexpr int kClearTimeout = 10;
constexpr int kScriptTimeout = 600;
constexpr int kVbsProcessKind = 2;
constexpr int kRereadSignal = 12;

}  // namespace

int clear_splitter_cfg(uint16_t key_head_num, const char *key_heads, const char *section, const char *file) {
  if ((key_head_num > 0 && key_heads == nullptr) || section == nullptr || file == nullptr) return 1;
  for (uint16_t i = 0; i < key_head_num; ++i) {
    char head[SPLITTER_KEY_HEAD_LEN];
    memcpy(head, key_heads + static_cast<size_t>(i) * SPLITTER_KEY_HEAD_LEN, sizeof head);
    head[sizeof head - 1] = '\0';
    ORU_LOG(ORU_LOG_INFO, "cmd is multi_pool_oper.sh clear_driver_conf %s %s %s", file, head, section);
    shell_rsp sh{};
    if (run_agent_script("multi_pool_oper.sh", "clear_driver_conf", {file, head, section}, kClearTimeout, &sh) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "remove cfg fail");
      return 1;
    }
  }
  ORU_LOG(ORU_LOG_INFO, "clear splitter cfg successfully");
  return 0;
}

int delete_keyline_in_config(const char *file, const char *key, const char *section) {
  if (file == nullptr || key == nullptr || section == nullptr) return 1;
  shell_rsp sh{};
  if (run_agent_script("multi_pool_oper.sh", "remove_cfg_by_section", {file, key, section}, kScriptTimeout, &sh) !=
      0) {
    ORU_LOG(ORU_LOG_INFO, "command:multi_pool_oper.sh remove_cfg_by_section %s %s %s", file, key, section);
    return 1;
  }
  return 0;
}

int dynamic_notify_vbs_by_signal(const char *manager_ip, uint16_t pool_id) {
  if (manager_ip == nullptr) return 1;
  const std::string kind = std::to_string(kVbsProcessKind), sig = std::to_string(kRereadSignal),
                    pool = std::to_string(pool_id);
  shell_rsp sh{};
  if (run_agent_script("multi_pool_oper.sh", "notify_process", {manager_ip, kind, sig, pool}, kScriptTimeout, &sh) !=
      0) {
    ORU_LOG(ORU_LOG_INFO, "command:multi_pool_oper.sh notify_process %s %s %s %s", manager_ip, kind.c_str(),
            sig.c_str(), pool.c_str());
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "send kill -%d to vbs succeed.", kRereadSignal);
  return 0;
}

int change_splitter_cfg(const splitter_cfg_change *req) {
  if (req == nullptr) return DA_ERR_PARA;
  const splitter_cfg_change_req &h = req->head;
  std::string section = splitter_driver_section(h.component_name);
  if (section.empty()) return 1;
  std::string file = splitter_driver_file(h.component_name);
  if (file.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "generate splitter conf file failed");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "start to change splitter cfg,op_code=%d ,parameter_len=%hu", h.op_code, h.parameter_len);
  if (h.op_code == SPLITTER_OP_ADD) {
    // Key heads go to the script as arguments: screened as keys and values are.
    for (uint16_t i = 0; i < h.key_head_num; ++i) {
      char head[SPLITTER_KEY_HEAD_LEN];
      memcpy(head, req->key_heads + static_cast<size_t>(i) * SPLITTER_KEY_HEAD_LEN, sizeof head);
      head[sizeof head - 1] = '\0';
      if (command_parameter_check(head) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "key head %s parameter error,may leads to cmd intrusion", head);
        return 1;
      }
    }
    if (clear_splitter_cfg(h.key_head_num, req->key_heads, section.c_str(), file.c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "clear splitter cfg fail");
      return 1;
    }
  }
  uint32_t off = 0;
  while (off < h.parameter_len) {
    char key[PARAMETER_KEY_LEN];
    std::string value;
    if (next_splitter_record(req->parameter, h.parameter_len, &off, key, &value) != 0) return DA_ERR_PARA;
    const char *v = value.c_str();
    if (command_parameter_check(key) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "key %s parameter error,may leads to cmd intrusion", key);
      return 1;
    }
    if (command_parameter_check(v) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "value %s parameter error,may leads to cmd intrusion", nrv_secret_shown(key, v));
      return 1;
    }
    if (h.op_code == SPLITTER_OP_ADD) {
      if (write_profile_string(section.c_str(), key, v, file.c_str()) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "can't write param file. cofig_file=%s param_key=%s ", file.c_str(), key);
        return 1;
      }
    } else if (h.op_code == SPLITTER_OP_DELETE) {
      if (delete_keyline_in_config(file.c_str(), key, section.c_str()) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "can't delete param keyline file. cofig_file=%s param_key=%s ", file.c_str(), key);
        return 1;
      }
    }
    ORU_LOG(ORU_LOG_INFO, "update splitter cfg file succeed.key=%s,value=%s,op_code=%d ; 1:add,2:delete", key,
            nrv_secret_shown(key, v), h.op_code);
  }
  return 0;
}

int norvane_agent_change_splitter_cfg(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is wrong");
    if (rsp != nullptr) rsp->status = DA_ERR_PARA;
    return 1;
  }
  rsp->status = 0;
  rsp->length = 0;
  ORU_LOG(ORU_LOG_INFO, "start to notify vbs that splitter cfg changed.");
  splitter_cfg_change c;
  if (analyze_splitter_cfg_change(req, &c) != 0) {
    rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 1;
  }
  int ret = change_splitter_cfg(&c);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "install_server_package faild:write vbs config file faild.ret code(%d)", ret);
    rsp->status = DA_ERR_WRITE_SPLITTER_CFG_FILE;
    return 1;
  }
  if (dynamic_notify_vbs_by_signal(c.manager_ip, c.head.poolid) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "notify vbs that splitter cfg changed faild");
    rsp->status = DA_ERR_NOTIFY_PROCESS_FAIL;
    return 1;
  }
  rsp->status = 0;
  ORU_LOG(ORU_LOG_INFO, "notify vbs that splitter cfg changed succeed");
  return 0;
}
