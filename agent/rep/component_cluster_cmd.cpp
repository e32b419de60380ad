/*
 * Carries out three kinds of request: an address list written into a configuration file and
 * followed by a restart, one written there or removed by a script, and a white-listed script run
 * with a given action. The handlers share one path: body_at_least checks the body and clears the
 * answer, the fixed part is copied into a local struct, names and strings are checked, and only
 * then is something written or run. Both writers send the requested path through
 * confined_config_file before they touch a file. A handler returns just 0 or 1; the detailed code
 * travels in the answer's status.
 */
#include "rep/component_cluster_cmd.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "component_monitor/component_script.h"
#include "config/oru_ini.h"
#include "handlers/agent_cluster_check.h"
#include "nrv_root.h"
#include "rep/component_names.h"
#include "rep/daz_service_hooks.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_cmd_check.h"
#include "utility/oru_log.h"

namespace {

constexpr nrv_u32 kZkHead = sizeof(component_flush_zk_url_req_t);  // 996
constexpr nrv_u32 kZkListAt = kZkHead + sizeof(nrv_u16);            // 998

// Cuts a text field at its last byte, so that a field filled to the brim can still be read as a C
// string. Taking the array by reference gives N the real field size; a plain pointer does not
// compile here.
template <size_t N>
void force_nul(char (&field)[N]) {
  field[N - 1] = '\0';
}

bool names_legal(const char *component_type, const char *process_type, norvane_agent_rsp_hdr *p_rsp) {
  if (check_service_name_legal(component_type, 64) != 0 || check_service_name_legal(process_type, 32) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "component_type or process_type illegal");
    p_rsp->status = DA_ERR_PARA;
    return false;
  }
  return true;
}

// Has to run before a handler copies its struct, since it proves that need bytes are there. It
// also sets status and length to 0, which a handler that succeeds without setting a status relies
// on, as the cm_ip_list one does.
bool body_at_least(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp, nrv_u32 need) {
  if (p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is wrong");
    p_rsp->status = DA_ERR_PARA;
    return false;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  if (p_req->length < need) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u", need, p_req->length);
    p_rsp->status = DA_ERR_PARA;
    return false;
  }
  return true;
}

// The folders the product keeps component and service-node-monitor configuration in: a folder named
// "config" somewhere under /opt/norvane (<install>/<process>/config, daz/<x>/config,
// infrastructure/olm/OLX/config).
constexpr const char *kProductTop = "/opt/norvane";
constexpr const char *kConfigFolder = "config";

// True when the resolved directory lies under the resolved product top and is a configuration folder.
bool in_config_folder(const std::string &dir, const std::string &top) {
  // The character after the prefix must be a slash: with top /opt/norvane (12 characters),
  // /opt/norvane2/config has the same prefix but a '2' at index 12 and is refused. The size test
  // comes first so that this index exists and a name follows the slash.
  if (dir.size() <= top.size() + 1 || dir.compare(0, top.size(), top) != 0 || dir[top.size()] != '/') return false;
  // The last folder name must match as a whole, so .../cm/notconfig does not pass for config.
  return dir.compare(dir.rfind('/') + 1, std::string::npos, kConfigFolder) == 0;
}

// The request's configuration file under the root, or "" (logged) when it names a file outside the
// product's configuration folders: a relative path, a ".." step, or a folder or file link leading out.
// The request names the file, and the agent writes it as root.
std::string confined_config_file(const char *config_path) {
  std::string_view path(config_path);
  // Only a whole ".." step counts, at the start, in the middle or at the end; a name that merely
  // contains two dots, such as cm..cfg, is left alone.
  bool dotdot = path == ".." || path.find("/../") != std::string_view::npos || path.substr(0, 3) == "../" ||
                (path.size() >= 3 && path.substr(path.size() - 3) == "/..");
  char top[PATH_MAX];
  std::string file = nrv_rooted(path);
  size_t slash = file.rfind('/');
  char dir[PATH_MAX];
  // The order matters: the size test guards front() and back(), and in_config_folder reads dir and
  // top only after both realpath calls have filled them. Just the folder is resolved, so the
  // folder must exist while the file itself may still be absent.
  bool ok = path.size() > 1 && path.front() == '/' && path.back() != '/' && !dotdot && slash != std::string::npos &&
            realpath(nrv_rooted(kProductTop).c_str(), top) != nullptr &&
            realpath(file.substr(0, slash).c_str(), dir) != nullptr && in_config_folder(dir, top);
  struct stat st {};
  // lstat looks at the link itself, where stat would report the file behind it. A link is accepted
  // only if its resolved target also lies in a configuration folder; one that leads nowhere fails
  // in realpath and is refused.
  if (ok && lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    ok = realpath(file.c_str(), target) != nullptr && in_config_folder(std::string(target, strrchr(target, '/')), top);
  }
  if (!ok) {
    ORU_LOG(ORU_LOG_ERROR, "config_path(%s) is not in the product's configuration folders", config_path);
    return {};
  }
  return file;
}

}  // namespace

// need_len must be at least the size of the head, because the copy below relies on it. The serial
// is compared before the list length is looked at, so a body of 996 bytes with a foreign serial
// answers DA_FAIL and not DA_ERR_PARA.
bool CheckFlushZkUrlRequest(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp,
                            component_flush_zk_url_req_t *head, nrv_u32 need_len) {
  if (!body_at_least(p_req, p_rsp, need_len)) return false;
  memcpy(head, p_req->value, sizeof(*head));
  if (!names_legal(head->component_type, head->process_type, p_rsp)) return false;
  force_nul(head->section);
  force_nul(head->cluster_sn);
  force_nul(head->script_path);
  force_nul(head->config_path);
  ORU_LOG(ORU_LOG_INFO, "to be flush process zk url. component_type=%s,process_name=%s,esn:%s", head->component_type,
          head->process_type, head->cluster_sn);
  if (norvane_agent_check_esn(head->cluster_sn) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "cluster sn is not the same(%s).", head->cluster_sn);
    p_rsp->status = DA_FAIL;
    return false;
  }
  // Equality is refused as well: 998 bytes hold the head and the length but no byte of a list.
  // Passing this also makes the caller's read of the length at byte 996 stay within the body.
  if (p_req->length <= kZkListAt) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong, need_len=%u real_len=%u", kZkListAt, p_req->length);
    p_rsp->status = DA_ERR_PARA;
    return false;
  }
  return true;
}

int norvane_agent_flush_zk_url_for_component(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr) return 1;
  component_flush_zk_url_req_t head{};
  if (!CheckFlushZkUrlRequest(p_req, p_rsp, &head, kZkHead)) return 1;
  nrv_u16 len = 0;
  // The length follows a packed head, so it is copied out bytewise instead of being read through a
  // cast pointer.
  memcpy(&len, p_req->value + kZkHead, sizeof(len));
  if (p_req->length < kZkListAt + len) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u", kZkListAt + len, p_req->length);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  if (len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "zk url len is wrong,zk_url_len=%u", len);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  // The list carries no NUL of its own and bytes may follow it, so the string is built from
  // exactly len bytes.
  const std::string url(reinterpret_cast<const char *>(p_req->value + kZkListAt), len);
  const std::string file = confined_config_file(head.config_path);
  if (file.empty()) {
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  // The list is written before the restart so that the processes come up with it in place. A
  // restart that fails afterwards does not take the written key back.
  if (write_profile_string(head.section, "zk_ip_list", url.c_str(), file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write_profile_string failed,key=%s,file=%s.", "zk_ip_list", head.config_path);
    p_rsp->status = DA_ERR_WRITE_NORVANE_FILE;
    return 1;
  }
  int ret = 0;
  if (strcmp(head.component_type, "daz") == 0) {
    ORU_LOG(ORU_LOG_INFO, "stop and start DAZ service.");
    int error_code = 0;
    ret = norvane_agent_start_daz_service_process(head.process_type, head.script_path, &error_code);
    ORU_LOG(ORU_LOG_INFO, "restart process. component_type=%s process_name=%s,ret:%d,error_code:%d",
            head.component_type, head.process_type, ret, error_code);
    // A non-zero error_code wins over the return value, so the answer carries the more specific
    // reason.
    ret = error_code != 0 ? error_code : ret;
  } else {
    ret = component_restart_process(head.controlClusterId, head.component_type, head.process_type, head.script_path);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "setup fail component_type=%s type=%s  error_code=%d", head.component_type,
              head.process_type, ret);
    }
  }
  p_rsp->status = ret;
  ORU_LOG(ORU_LOG_INFO, "flush zk url end, ret:%d", ret);
  return ret == 0 ? 0 : 1;
}

int norvane_agent_update_olm_cfg_for_cm_ip_list(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr) return 1;
  if (!body_at_least(p_req, p_rsp, BodyLayoutSize(kUpdateOlmCfgBody, 0))) return 1;
  component_update_olm_cfg_req_t req{};
  memcpy(&req, p_req->value, sizeof(req));
  if (!names_legal(req.component_type, req.process_type, p_rsp)) return 1;
  force_nul(req.section);
  force_nul(req.config_path);
  force_nul(req.cm_ip_list);
  // update_type is compared over its whole field: "add" followed by anything is no "add".
  char update_type[sizeof(req.update_type) + 1] = {0};
  memcpy(update_type, req.update_type, sizeof(req.update_type));
  // The path is checked only for "add", since "delete" uses neither the path nor the list. Any
  // other word, such as "Add", matches neither branch and answers 0 with nothing changed.
  if (strcmp(update_type, "add") == 0) {
    const std::string file = confined_config_file(req.config_path);
    if (file.empty()) {
      p_rsp->status = DA_ERR_PARA;
      return 1;
    }
    if (write_profile_string(req.section, "cm_ip_list", req.cm_ip_list, file.c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write_profile_string failed,key=%s,file=%s.", "cm_ip_list", req.config_path);
      p_rsp->status = DA_ERR_WRITE_NORVANE_FILE;
      return 1;
    }
  } else if (strcmp(update_type, "delete") == 0) {
    ORU_LOG(ORU_LOG_INFO, "start run cmd:%s", "update_olm_cfg.sh delete_cm_ip_list");
    shell_rsp rsp{};
    if (run_agent_script("update_olm_cfg.sh", "delete_cm_ip_list", {}, 600, &rsp) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "This command: %s execute fail", "update_olm_cfg.sh delete_cm_ip_list");
      p_rsp->status = DA_FAIL;
      return 1;
    }
  }
  ORU_LOG(ORU_LOG_INFO, "update olm cfg end, ret:%d", 0);
  return 0;
}

int norvane_agent_handle_process_cluster(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr) return 1;
  if (!body_at_least(p_req, p_rsp, BodyLayoutSize(kProcessClusterBody, 0))) return 1;
  component_check_process_cluster_req_t req{};
  memcpy(&req, p_req->value, sizeof(req));
  if (check_service_name_legal(req.process_type, 32) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "component_type or process_type illegal");
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  // One extra byte keeps all 256 characters of a full script field, so the white list judges
  // exactly the name that was sent and not a shortened one.
  char script[sizeof(req.script) + 1] = {0};
  char action[sizeof(req.action) + 1] = {0};
  memcpy(script, req.script, sizeof(req.script));
  memcpy(action, req.action, sizeof(req.action));
  if (!is_script_in_white_list(script)) {
    ORU_LOG(ORU_LOG_ERROR, "invalid script[%s] to be executed", script);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  int ret = component_process_action(action, script);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "hande fail type=%s script:%s,action:%s error_code=%d", req.process_type, script, action,
            ret);
  }
  p_rsp->status = ret;
  ORU_LOG(ORU_LOG_INFO, "component handle end, ret:%d", ret);
  return ret == 0 ? 0 : 1;
}
