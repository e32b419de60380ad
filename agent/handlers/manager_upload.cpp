// The upload of a node file to the management service.
#include "handlers/manager_upload.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "config/oru_sys_val.h"
#include "core/agent_manage_link.h"
#include "handlers/info_collect_internal.h"
#include "handlers/maint_bodies_decode.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {
constexpr int kUploadTimeout = 600;
}  // namespace

int norvane_agent_upload_file_to_manager(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return 0;
  ORU_LOG(ORU_LOG_INFO, "norvane agent start handle upload_file_to_manager start");
  rsp->status = 0;
  rsp->length = 0;
  rsp->value = nullptr;
  upload_file_info info;
  if (decode_upload_file_info(req, &info) != 0) {
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  const char *user = info.user;
  const char *filepath = info.filepath;
  ORU_LOG(ORU_LOG_INFO, "user=%s,filepath=%s\n", user, filepath);
  if (command_parameter_check(user) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "user %s parameter error,may leads to cmd intrusion", user);
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  if (command_parameter_check(filepath) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "filepath %s parameter error,may leads to cmd intrusion", filepath);
    rsp->status = DA_ERR_PARA;
    return 0;
  }

  // The password request carries the 21-byte user field as it came.
  uint8_t body[UPLOAD_FILE_USER_LEN];
  memcpy(body, req->value, sizeof body);
  norvane_agent_req_hdr ask{};
  ask.type = ORU_MANAGER_OP_GET_UPLOAD_PASSWD;
  ask.length = sizeof body;
  ask.version = 0;
  ask.value = body;
  norvane_agent_rsp_hdr answer{};
  int ret = send_req_to_manage(&ask, &answer);
  info_collect::Wipe3(body, sizeof body);
  char passwd[UPLOAD_FILE_PASSWD_MAX + 1] = {0};
  if (answer.value != nullptr) {
    memcpy(passwd, answer.value, strnlen(reinterpret_cast<const char *>(answer.value),
                                         std::min(answer.length, UPLOAD_FILE_PASSWD_MAX)));
    info_collect::Wipe3(answer.value, answer.length);
    free(answer.value);
  }
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "send req to uvi fail(%d)", ret);
    rsp->status = ret;
    return 0;
  }
  if (answer.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "uvi response result(%d)", answer.status);
    rsp->status = answer.status;
    info_collect::Wipe3(passwd, sizeof passwd);
    return 0;
  }
  if (answer.length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "uvi response without password");
    rsp->status = DA_FAIL;
    return 0;
  }
  ORU_LOG(ORU_LOG_INFO, "send to uvi success");
  std::string script = info_collect::HandleScript();
  std::string u = OruShellQuote(user);
  std::string f = OruShellQuote(filepath);
  std::string m = OruShellQuote(g_agent_sys_val.manager_ip);
  if (script.empty() || u.empty() || f.empty() || m.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "format upload command failed");
    info_collect::Wipe3(passwd, sizeof passwd);
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  std::string cmd = script + " upload_file_to_manager " + u + " " + f + " " + m;
  shell_rsp sh;
  memset(&sh, 0, sizeof sh);
  shell_operate_with_private_param(cmd.c_str(), &sh, kUploadTimeout, passwd, static_cast<int>(strlen(passwd)));
  info_collect::Wipe3(passwd, sizeof passwd);
  rsp->status = sh.status;
  if (sh.status == 0) ORU_LOG(ORU_LOG_INFO, "norvane_agent_upload_file_to_manager end,status=%d", sh.status);
  return 0;
}
