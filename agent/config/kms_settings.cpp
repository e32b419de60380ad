// "kms cfg info update" (3910): the key-management and identity-service settings of the block clients,
// written into the VBS configuration file, then the VBS processes re-read it.
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "config/oru_ini.h"
#include "config/oru_runtime_cfg.h"
#include "config/oru_sys_val.h"
#include "config/agent_ip.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

constexpr const char *kVbsSection = "NRV_MID_VBS";
constexpr uint32_t kKmsLenShortIp = BodyLayoutSize(kKmsCfgBody, 0);
constexpr uint32_t kKmsLenLongIp = BodyLayoutSize(kKmsCfgBody, 42);
static_assert(kKmsLenShortIp == 2020 && kKmsLenLongIp == 2068);

// Wipes a buffer in a way the compiler keeps.
void wipe(void *p, size_t n) {
  volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
  while (n-- > 0) *v++ = 0;
}

}  // namespace

int write_kms_cfg_to_file(kms_cfg_t *kms_cfg) {
  if (kms_cfg == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "kms cfg null");
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  char file[ORU_DIR_LEN] = {0};
  if (OruDumpVbsConfigFilePath(file, sizeof(file)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s failed.");
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  FILE *fp = fopen(file, "r");
  if (fp == nullptr) {
    ORU_LOG_ERRNO_FILE(errno, file);
    ORU_LOG(ORU_LOG_ERROR, "open vbs config file failed. file name = %s", file);
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  fclose(fp);
  char kms_port[8] = {0};
  char iam_port[8] = {0};
  snprintf(kms_port, sizeof(kms_port), "%d", kms_cfg->kms_port);
  snprintf(iam_port, sizeof(iam_port), "%d", kms_cfg->iam_port);
  const struct {
    const char *key;
    const char *value;
    const char *fail;
  } rows[] = {
      {"kms_scenario", kms_cfg->kms_scenario, "write cfg(%s) kms_scenario fail"},
      {"kms_type", kms_cfg->kms_type, "write cfg(%s) kms_type fail"},
      {"kms_address", kms_cfg->kms_address, "write cfg(%s) kms_address fail"},
      {"kms_port", kms_port, "write cfg(%s) kms_port fail"},
      {"iam_address", kms_cfg->iam_address, "write cfg(%s) iam_address fail"},
      {"iam_port", iam_port, "write cfg(%s) iam_port fail"},
      {"wqv_domain", kms_cfg->wqv_domain, "write cfg(%s) wqv_domain fail"},
      {"wqv_xrole", kms_cfg->wqv_xrole, "write cfg(%s)wqv_xrole fail"},
      {"wqv_account", kms_cfg->wqv_account, "write cfg(%s) wqv_account fail"},
      {"wqv_passwd", kms_cfg->wqv_passwd, "write cfg(%s) wqv_passwd fail"},
  };
  for (const auto &row : rows) {
    if (write_profile_string(kVbsSection, row.key, row.value, file) != 0) {
      char line[ORU_DIR_LEN + 64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      snprintf(line, sizeof(line), row.fail, file);
#pragma GCC diagnostic pop
      ORU_LOG(ORU_LOG_ERROR, "%s", line);
      return DA_ERR_WRITE_NORVANE_FILE;
    }
  }
  return 0;
}

int norvane_agent_kms_cfg_update(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr || p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para failed");
    return 1;
  }
  p_rsp->status = DA_FAIL;
  p_rsp->length = 0;
  int ip_len = get_ip_len_from_version(p_req->version);
  uint32_t least = ip_len == 16 ? kKmsLenShortIp : kKmsLenLongIp;
  if (p_req->length < least) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length:%u", p_req->length);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  kms_cfg_t cfg;
  memset(&cfg, 0, sizeof(cfg));
  memcpy(cfg.manager_ip, p_req->value, strnlen(reinterpret_cast<const char *>(p_req->value), sizeof(cfg.manager_ip) - 1));
  // The notification carries the whole address (an IPv6 text does not fit the record's 15 characters).
  char manager_ip[64] = {0};
  memcpy(manager_ip, p_req->value,
         strnlen(reinterpret_cast<const char *>(p_req->value), static_cast<size_t>(ip_len) < sizeof(manager_ip)
                                                                    ? static_cast<size_t>(ip_len)
                                                                    : sizeof(manager_ip) - 1));
  // The body's texts lie over the record from kms_scenario on; the ports are not in the body.
  static_assert(offsetof(kms_cfg_t, kms_scenario) + KMS_CFG_BODY_LEN <= offsetof(kms_cfg_t, kms_port));
  memcpy(reinterpret_cast<char *>(&cfg) + offsetof(kms_cfg_t, kms_scenario), p_req->value + ip_len, KMS_CFG_BODY_LEN);
  char *texts[] = {cfg.kms_scenario, cfg.kms_type,   cfg.kms_address, cfg.iam_address,
                   cfg.wqv_domain,   cfg.wqv_xrole, cfg.wqv_account, cfg.wqv_passwd};
  for (char *t : texts) t[KMS_CFG_TEXT_LEN - 1] = '\0';
  int ret = write_kms_cfg_to_file(&cfg);
  wipe(cfg.wqv_passwd, sizeof(cfg.wqv_passwd));
  p_rsp->status = ret;
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write cfg fail (ret=%d)", ret);
    return ret;
  }
  ORU_LOG(ORU_LOG_INFO, "dynamic_conf_notify_process_by_sig:is beginning sigusr2 :%d,ALL_POOL :%hu", ORU_NOTIFY_SIGNAL,
          AGENT_ALL_POOL);
  if (dynamic_conf_notify_process_by_sig(AGENT_ALL_POOL, manager_ip, CHANGE_CFG_VBS, ORU_NOTIFY_SIGNAL) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "notify process fail");
    p_rsp->status = DA_ERR_NOTIFY_PROCESS_FAIL;
    return DA_ERR_NOTIFY_PROCESS_FAIL;
  }
  return 0;
}
