// The collection and backup handlers: JSON checks, one argument per member, secrets on stdin only.
#include "handlers/info_collect.h"

#include <stdio.h>
#include <string.h>

#include <cjson/cJSON.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "config/oru_sys_val.h"
#include "handlers/cluster_info_entries.h"
#include "handlers/info_collect_internal.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

using info_collect::Wipe3;

namespace {

constexpr int kCollectTimeout = 600;

constexpr const char *kAllowedRegs[] = {"kl_manual_backup_metadata_", "norvane_autoback"};

struct bakup_metadata_path {
  const char *back_path;
};
constexpr bakup_metadata_path backup_metadata_paths[] = {
    {"/opt/kelvane/persistence_layer/agent/zk/data/mdcMetadataBackup/"},
    {"/opt/norvane/vbs/backup/"},
    {"/opt/norvane/vfs/vfs_metadata_backup/"},
    {"/opt/norvane/ccdb/ccdb_metadata_backup/"},
    {"/opt/norvane/zk/zk_metadata_backup/"},
    {"/opt/norvane/ccdbx/ccdbx_metadata_backup/"},
};
constexpr const char *kBackupSources[] = {"/manager_metadata/", "/"};

// The parsed body; the password is wiped before the tree is freed, whatever the path.
struct JsonDeleter {
  void operator()(cJSON *json) const {
    cJSON *pw = cJSON_GetObjectItemCaseSensitive(json, "ftpNorvanePasswd");
    if (cJSON_IsString(pw) && pw->valuestring != nullptr) Wipe3(pw->valuestring, strlen(pw->valuestring));
    cJSON_Delete(json);
  }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// A private text wiped when it goes out of scope.
struct Private {
  char text[info_collect::kPrivateLen] = {0};
  ~Private() { Wipe3(text, sizeof text); }
};

const char *Str(const cJSON *json, const char *name) {
  const cJSON *m = cJSON_GetObjectItemCaseSensitive(json, name);
  return IsJsonStrInfoValid(m) ? m->valuestring : nullptr;
}

bool AllStrings(const cJSON *json, std::initializer_list<const char *> names) {
  for (const char *n : names) {
    if (Str(json, n) == nullptr) return false;
  }
  return true;
}

// "<handle script> <sub-command> <member>... [version]", each member one quoted argument; empty when a
// member is refused or the folder is unknown.
std::string CommandLine(const char *sub, const cJSON *json, std::initializer_list<const char *> members,
                        int version) {
  std::string cmd = info_collect::HandleScript();
  if (cmd.empty()) return "";
  cmd += ' ';
  cmd += sub;
  for (const char *m : members) {
    std::string q = OruShellQuote(Str(json, m));
    if (q.empty()) return "";
    cmd += ' ';
    cmd += q;
  }
  if (version >= 0) cmd += " " + std::to_string(version);
  return cmd;
}

// The body parsed as JSON within its length; null with the answer's status set when there is no body
// (`no_body_line` logged) or it is not JSON.
Json ParseBody(const norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp, const char *no_body_line) {
  if (req == nullptr || req->value == nullptr || req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s", no_body_line);
    rsp->status = DA_ERR_PARA;
    return nullptr;
  }
  Json json(cJSON_ParseWithLength(reinterpret_cast<const char *>(req->value), req->length));
  if (!json) {
    ORU_LOG(ORU_LOG_ERROR, "malloc pJson failed");
    rsp->status = DA_ERR_MALLOC_FAIL;
  }
  return json;
}

// Runs the script with the private text on its standard input: the script's status.
int RunWithPrivate(const std::string &cmd, Private *priv) {
  shell_rsp sh;
  memset(&sh, 0, sizeof sh);
  shell_operate_with_private_param(cmd.c_str(), &sh, kCollectTimeout, priv->text,
                                   static_cast<int>(strlen(priv->text)));
  Wipe3(priv->text, sizeof priv->text);
  return sh.status;
}

}  // namespace

bool IsJsonStrInfoValid(const cJSON *member) {
  if (member == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Json obj is NULL.");
    return false;
  }
  if (!cJSON_IsString(member)) {
    ORU_LOG(ORU_LOG_ERROR, "Json type is not string.");
    return false;
  }
  if (member->valuestring == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Json valuestring is NULL.");
    return false;
  }
  return true;
}

bool IsUviIpValid(const cJSON *member) {
  if (!IsJsonStrInfoValid(member)) return false;
  const char *ip = member->valuestring;
  if (ip[0] != '\0' && (strcmp(ip, g_agent_sys_val.manager_ip) == 0 || get_vbs_cluster_info_by_manager_ip(ip) != nullptr)) {
    return true;
  }
  ORU_LOG(ORU_LOG_ERROR, "invalid uviip %s", ip);
  return false;
}

bool verify_reg_in_collect_file_req(const char *reg) {
  if (reg != nullptr && reg[0] != '\0') {
    for (const char *allowed : kAllowedRegs) {
      if (strstr(reg, allowed) != nullptr) return true;
    }
  }
  ORU_LOG(ORU_LOG_ERROR, "invalid reg %s not match allowed reg", reg == nullptr ? "" : reg);
  return false;
}

bool verify_metadata_path_in_collect_file_req(const char *src) {
  if (src != nullptr) {
    for (const bakup_metadata_path &p : backup_metadata_paths) {
      if (strcmp(src, p.back_path) == 0) return true;
    }
  }
  ORU_LOG(ORU_LOG_ERROR, "invalid src %s not match allowed path", src == nullptr ? "" : src);
  return false;
}

bool IsMetadataPathValid(const cJSON *member) {
  return IsJsonStrInfoValid(member) && verify_metadata_path_in_collect_file_req(member->valuestring);
}

bool IsCollectFileJsonValid(const cJSON *json) {
  if (!AllStrings(json, {"uviIp", "ftp_norvane", "reg", "src", "dst"})) return false;
  if (!IsUviIpValid(cJSON_GetObjectItemCaseSensitive(json, "uviIp"))) return false;
  if (!verify_reg_in_collect_file_req(Str(json, "reg"))) {
    ORU_LOG(ORU_LOG_ERROR, "invalid reg %s not match allowed reg", Str(json, "reg"));
    return false;
  }
  if (!IsMetadataPathValid(cJSON_GetObjectItemCaseSensitive(json, "src"))) {
    ORU_LOG(ORU_LOG_ERROR, "invalid src %s not match allowed path", Str(json, "src"));
    return false;
  }
  return true;
}

bool IsCollectViewLogJsonValid(const cJSON *json) {
  return AllStrings(json, {"uviIp", "ftp_norvane", "reg", "src", "dst"});
}

bool IsGetBackupJsonInfoValid(const cJSON *json) {
  if (!AllStrings(json, {"uviIp", "ftp_norvane", "fileName", "src", "dst"})) return false;
  if (!IsUviIpValid(cJSON_GetObjectItemCaseSensitive(json, "uviIp"))) return false;
  const char *src = Str(json, "src");
  for (const char *allowed : kBackupSources) {
    if (strncmp(src, allowed, 256) == 0) return true;
  }
  ORU_LOG(ORU_LOG_ERROR, "invalid src %s not match allowed path", src);
  return false;
}

int agent_file_collect(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return 0;
  rsp->status = 0;
  rsp->length = 0;
  ORU_LOG(ORU_LOG_INFO, "agent_log_collect start");
  Json json = ParseBody(req, rsp, "invalid req no msg");
  if (!json) return 0;
  if (!IsCollectFileJsonValid(json.get())) {
    ORU_LOG(ORU_LOG_ERROR, "json obj is invalid.");
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  if (!IsJsonStrInfoValid(cJSON_GetObjectItemCaseSensitive(json.get(), "ftpNorvanePasswd"))) {
    ORU_LOG(ORU_LOG_ERROR, "json obj(ftpNorvane*) is invalid.");
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  Private priv;
  std::string cmd = CommandLine("agent_file_collect", json.get(), {"uviIp", "ftp_norvane", "reg", "src", "dst"},
                                req->version);
  if (cmd.empty() || GetCollectionFtpParam(json.get(), priv.text, sizeof priv.text) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s failed.");
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  rsp->status = RunWithPrivate(cmd, &priv);
  ORU_LOG(ORU_LOG_INFO, "agent_file_collect end,status=%d.", rsp->status);
  return 0;
}

int agent_view_log_collect(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return 0;
  ORU_LOG(ORU_LOG_INFO, "agent_log_collect start");
  rsp->status = 0;
  rsp->length = 0;
  Json json = ParseBody(req, rsp, "parameter is invalid");
  if (!json) return 0;
  if (!IsCollectViewLogJsonValid(json.get())) {
    ORU_LOG(ORU_LOG_ERROR, "json obj is invalid.");
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  if (!IsJsonStrInfoValid(cJSON_GetObjectItemCaseSensitive(json.get(), "ftpNorvanePasswd"))) {
    ORU_LOG(ORU_LOG_ERROR, "json obj(ftpNorvane*) is invalid.");
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  Private priv;
  std::string cmd = CommandLine("agent_view_log_collect", json.get(),
                                {"uviIp", "ftp_norvane", "reg", "src", "dst"}, req->version);
  if (cmd.empty()) ORU_LOG(ORU_LOG_ERROR, "sprintf_s command failed.");
  if (cmd.empty() || GetCollectionFtpParam(json.get(), priv.text, sizeof priv.text) != 0) {
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  json.reset();
  int status = RunWithPrivate(cmd, &priv);
  if (status != 0) rsp->status = status;
  ORU_LOG(ORU_LOG_INFO, "agent_file_collect end, status=%d", rsp->status);
  return 0;
}

int agent_private_log_collect(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return 0;
  ORU_LOG(ORU_LOG_INFO, "agent_private_log_collect start");
  rsp->status = 0;
  rsp->length = 0;
  Json json = ParseBody(req, rsp, "parameter is invalid");
  if (!json) return 0;
  if (Str(json.get(), "ftpNorvanePasswd") == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get ftp password from json object failed");
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  if (!AllStrings(json.get(), {"uviIp", "ftp_norvane", "serviceType", "moduleName", "label", "dst"})) {
    ORU_LOG(ORU_LOG_ERROR, "get string items from json object failed");
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  std::string cmd = CommandLine("agent_private_log_collect", json.get(),
                                {"uviIp", "ftp_norvane", "serviceType", "moduleName", "label", "dst"}, req->version);
  if (cmd.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "sprintf_s command failed(%d).", -1);
    rsp->status = DA_FAIL;
    return 0;
  }
  Private priv;
  if (GetCollectionFtpParam(json.get(), priv.text, sizeof priv.text) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get private log ftp param failed(%d).", 1);
    rsp->status = DA_FAIL;
    return 0;
  }
  int status = RunWithPrivate(cmd, &priv);
  if (status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "excute script(%s) failed(%d).", "agent_private_log_collect", status);
    rsp->status = status;
    return 0;
  }
  ORU_LOG(ORU_LOG_INFO, "agent_private_log_collect end,status=%d", rsp->status);
  return 0;
}

int agent_get_backup_from_uvi(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return 0;
  ORU_LOG(ORU_LOG_INFO, "agent_get_backup_from_uvi start");
  rsp->status = 0;
  rsp->length = 0;
  Json json = ParseBody(req, rsp, "invalid req no msg");
  if (!json) return 0;
  if (!IsGetBackupJsonInfoValid(json.get())) {
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  std::string cmd =
      CommandLine("get_uvi_backup_file", json.get(), {"uviIp", "ftp_norvane", "fileName", "src", "dst"}, -1);
  Private priv;
  if (cmd.empty() || GetFtpPwdFromJson(json.get(), priv.text, sizeof priv.text) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Get json obj(ftpNorvanePwd) failed.");
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  json.reset();
  rsp->status = RunWithPrivate(cmd, &priv);
  ORU_LOG(ORU_LOG_INFO, "agent_get_backup_from_uvi end,status=%d", rsp->status);
  return 0;
}
