// Certificate updates: the agent's own TLS material ("IAM/api gateway certificate update", 3911) and
// an installed component service's ("service certificate update", 3924). A script unpacks the package;
// the key password is stored enciphered by the key-management agent library, never passed to a script
// or logged.
#include <string.h>
#include <unistd.h>

#include <string>

#include "config/oru_runtime_cfg.h"
#include "core/agent_high_risk.h"
#include "config/agent_ip.h"
#include "core/agent_tls.h"
#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {

constexpr int kScriptTimeout = 600;
constexpr size_t kPlaceCmdLen = 512;
constexpr size_t kServiceCmdLen = 1024;
constexpr const char *kServicePasswdFile = "rep_ssl_passwd";

void wipe(void *p, size_t n) {
  volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
  while (n-- > 0) *v++ = 0;
}

// Runs "<script dir><script> <word>..." with every word as one argument; 0 when it answered 0.
int run_cert_script(const char *script, std::initializer_list<std::string> words, size_t cmd_len) {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return 1;
  std::string cmd = std::string(dir) + script;
  for (const std::string &w : words) {
    std::string q = OruShellQuote(w);
    if (q.empty()) return 1;
    cmd += ' ';
    cmd += q;
  }
  if (cmd.size() >= cmd_len) {
    ORU_LOG(ORU_LOG_ERROR, "command too long (%zu)", cmd.size());
    return 1;
  }
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kScriptTimeout);
  return rsp.status == 0 ? 0 : 1;
}

bool file_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

int cert_update_unzip_file(char *zip_path) {
  if (zip_path == nullptr || command_parameter_check(zip_path) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "zip_path is invalid");
    return 1;
  }
  std::string path = nrv_rooted(zip_path);
  if (!file_exists(path)) {
    ORU_LOG(ORU_LOG_ERROR, "file %s not exist.", zip_path);
    return 1;
  }
  if (run_cert_script("place_cert.sh", {path}, kPlaceCmdLen) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "unzip file error");
    return 1;
  }
  return 0;
}

int cert_update_uvo_ssl_self(const char *cert_encryped_passwd) {
  if (cert_encryped_passwd == nullptr || strnlen(cert_encryped_passwd, CERT_PASSWD_LEN) == 0) {
    ORU_LOG(ORU_LOG_ERROR, "cer type:UVO_SSL_SELF, passwd length is 0.");
    return 1;
  }
  if (update_uvo_password_file(cert_encryped_passwd) != 0) return 1;
  return reload_certificate_file(1) == 0 ? 0 : 1;
}

int cert_update_action(cert_t *cert) {
  if (cert == nullptr) return 1;
  switch (cert->type) {
    case UVO_SSL_ROOT:
      return reload_certificate_file(1) == 0 ? 0 : 1;
    case UVO_SSL_SELF: {
      // The field need not be terminated: work on a terminated copy and wipe it after.
      char passwd[CERT_PASSWD_LEN + 1] = {0};
      memcpy(passwd, cert->cert_encryped_passwd, CERT_PASSWD_LEN);
      int ret = cert_update_uvo_ssl_self(passwd);
      wipe(passwd, sizeof(passwd));
      return ret;
    }
    default:
      ORU_LOG(ORU_LOG_WARN, "unrecognized type:%d", static_cast<int>(cert->type));
      return 0;
  }
}

int norvane_agent_cert_update(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr || p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para failed");
    if (p_rsp != nullptr) p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  p_rsp->status = DA_ERR_CERT_UPDATE_FAIL;
  p_rsp->length = 0;
  p_rsp->value = nullptr;
  int ip_len = static_cast<int>(BodyFieldSize(kCertUpdateFields[0], p_req->version));
  int need_len = static_cast<int>(BodyLayoutSize(kCertUpdateBody, p_req->version));
  if (p_req->length != static_cast<uint32_t>(need_len)) {
    ORU_LOG(ORU_LOG_ERROR, "req length not match cert_info,req->len:%u, need_len:%d", p_req->length, need_len);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  cert_update_info_t info;
  memset(&info, 0, sizeof(info));
  memcpy(info.manager_ip, p_req->value, strnlen(reinterpret_cast<const char *>(p_req->value), ip_len - 1));
  constexpr size_t kAfterIp = sizeof(cert_update_info_t) - sizeof(info.manager_ip);
  static_assert(kAfterIp == 1036);
  memcpy(reinterpret_cast<char *>(&info) + sizeof(info.manager_ip), p_req->value + ip_len, kAfterIp);
  info.manager_ip[sizeof(info.manager_ip) - 1] = '\0';
  info.zip_path[sizeof(info.zip_path) - 1] = '\0';

  int status = DA_ERR_CERT_UPDATE_FAIL;
  if (cert_update_unzip_file(info.zip_path) == 0) {
    if (info.cert_num > CERT_NUM) {
      ORU_LOG(ORU_LOG_ERROR, "req length(%u) not match cert_info", info.cert_num);
      status = DA_ERR_PARA;
    } else {
      status = 0;
      for (nrv_u32 i = 0; i < info.cert_num; ++i) {
        if (cert_update_action(&info.certs[i]) != 0) {
          status = DA_ERR_CERT_UPDATE_FAIL;
          break;
        }
      }
    }
  }
  wipe(info.certs, sizeof(info.certs));
  p_rsp->status = status;
  return status == 0 ? 0 : 1;
}

int cert_update_unzip_service_file(cert_update_service_info_t *info) {
  if (info == nullptr) return 1;
  std::string zip = nrv_rooted(info->zip_path);
  if (!file_exists(zip)) {
    ORU_LOG(ORU_LOG_ERROR, "file %s not exist.", info->zip_path);
    return 1;
  }
  std::string install = nrv_rooted(info->install_path);
  if (run_cert_script("service_cert.sh", {zip, install}, kServiceCmdLen) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "unzip file error");
    return 1;
  }
  if (set_service_paths_authority(info->service_type, install.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set_service_paths_authority fail");
    return 1;
  }
  return 0;
}

int cert_update_service_action(cert_update_service_info_t *info) {
  if (info == nullptr) return 1;
  std::string path = nrv_rooted(std::string(info->install_path) + "/" + kServicePasswdFile);
  if (path.size() >= CERT_PATH_LEN + 64) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s fail.");
    return 1;
  }
  if (strnlen(info->cert_encryped_passwd, CERT_PASSWD_LEN) == 0) {
    ORU_LOG(ORU_LOG_ERROR, "cer type:cert_service_passwd, passwd length is 0.");
    return 1;
  }
  if (update_service_password_file(info->cert_encryped_passwd, static_cast<int>(info->domain_id), path.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "update_service_password_file faild.");
    return 1;
  }
  if (set_service_paths_authority(info->service_type, path.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set_service_paths_authority fail");
    return 1;
  }
  return 0;
}

int norvane_service_cert_update(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (check_input_para(p_req, p_rsp) != 0 || p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is wrong");
    if (p_rsp != nullptr) p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  p_rsp->status = DA_ERR_CERT_UPDATE_FAIL;
  p_rsp->length = 0;
  p_rsp->value = nullptr;
  if (p_req->length != BodyLayoutSize(kServiceCertUpdateBody, p_req->version)) {
    ORU_LOG(ORU_LOG_ERROR, "req length not match cert_info");
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  auto *info = reinterpret_cast<cert_update_service_info_t *>(p_req->value);
  info->zip_path[sizeof(info->zip_path) - 1] = '\0';
  info->install_path[sizeof(info->install_path) - 1] = '\0';
  info->cert_encryped_passwd[sizeof(info->cert_encryped_passwd) - 1] = '\0';
  info->service_type[sizeof(info->service_type) - 1] = '\0';
  int status = 0;
  if (check_service_install_path(info->install_path, sizeof(info->install_path)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check install path fail");
    status = DA_ERR_PARA;
  } else if (cert_update_unzip_service_file(info) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "unzip cert package faild");
    status = DA_ERR_UNZIP_CERT_PACKAGE;
  } else if (cert_update_service_action(info) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "update cert faild");
    status = DA_ERR_UPDATE_SERVICE_CERT;
  }
  // The body is the transport's, but the password in it is done with.
  wipe(info->cert_encryped_passwd, sizeof(info->cert_encryped_passwd));
  p_rsp->status = status;
  return status == 0 ? 0 : 1;
}
