// The BMC account file and the commands that store, change and use the BMC password.
#include "handlers/bmc_account.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "config/oru_conf_var.h"
#include "teska.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

// The BMC's REST service: its fixed link-local address through the host's veth interface.
constexpr const char *kBmcRestEndpoint = "\"[fe80::9e7d:a3ff:fe28:6ffb%veth]\"";
constexpr const char *kRestScript = "norvane_send_rest_to_rest_server.sh";
constexpr int kChassisTimeout = 600;
constexpr int kModifyTimeout = 60;

void WipeAccount(void *buf, size_t len) {
  if (buf == nullptr) return;
  for (int i = 0; i < 3; ++i) explicit_bzero(buf, len);
}

// A decrypted password: wiped three times and freed when it goes.
class PlainText {
 public:
  PlainText() = default;
  ~PlainText() {
    WipeAccount(text_, len_);
    free(text_);
  }
  PlainText(const PlainText &) = delete;
  PlainText &operator=(const PlainText &) = delete;
  // Decrypts up to max characters of cipher in the BMC key domain; the TESKA code.
  int Decrypt(const char *cipher, size_t max) {
    uint32_t n = 0;
    int rc = TESKA_Decrypt(BMC_KEY_DOMAIN, cipher, static_cast<uint32_t>(strnlen(cipher, max)), &text_, &n);
    len_ = text_ != nullptr ? n : 0;
    return rc;
  }
  const char *c_str() const { return text_ != nullptr ? text_ : ""; }

 private:
  char *text_ = nullptr;
  uint32_t len_ = 0;
};

std::string AccountFilePath() {
  char dir[ORU_DIR_LEN];
  if (DumpOruConfigDirPath(dir, sizeof(dir)) != 0) return {};
  return std::string(dir) + BMC_ACCOUNT_FILE;
}

// A malloc'ed conf value freed on scope exit.
struct ConfValue {
  char *v = nullptr;
  ~ConfValue() { free(v); }
};

}  // namespace

int BmcErrorCause(int code) { return code >= BMC_CAUSE_MIN && code <= BMC_CAUSE_MAX ? code : BMC_CAUSE_DEFAULT; }

int SyncBmcNewPwd2Cfg(const char *username, const char *pwd) {
  ORU_LOG(ORU_LOG_INFO, "[sync_bmc_pwd] sync bmc new password to bmc_accout.cfg start.");
  if (username == nullptr || pwd == nullptr) return 1;
  // One line per key: a line break in a field would forge or hide a key of the file.
  if (strpbrk(username, "\r\n") != nullptr || strpbrk(pwd, "\r\n") != nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[sync_bmc_pwd] line break in the account or password, not written");
    return 1;
  }
  std::string path = AccountFilePath();
  if (path.empty()) return 1;
  std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    ORU_LOG(ORU_LOG_ERROR, "[sync_bmc_pwd] fail to open bmc_accout.cfg: errnoMsg[%s]", strerror(errno));
    return 1;
  }
  FILE *f = fdopen(fd, "w");
  if (f == nullptr) {
    close(fd);
    unlink(tmp.c_str());
    return 1;
  }
  bool ok = fprintf(f, "accout=%s\npassword=%s\nstatus=%d\n", username, pwd, 0) > 0;
  int err = errno;
  ok = fflush(f) == 0 && ok;
  if (!ok) err = errno;
  ok = fsync(fileno(f)) == 0 && ok;
  ok = fclose(f) == 0 && ok;
  if (!ok) {
    ORU_LOG(ORU_LOG_ERROR, "[sync_bmc_pwd] fail to write password to bmc_accout.cfg: errno[%d]", err);
    unlink(tmp.c_str());
    return 1;
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[sync_bmc_pwd] fail to write password to bmc_accout.cfg: errno[%d]", errno);
    unlink(tmp.c_str());
    return 1;
  }
  return 0;
}

int agent_get_bmc_accout_and_pwd(char *bmcAct, size_t actLen) {
  if (bmcAct == nullptr || actLen == 0) return 1;
  std::string path = AccountFilePath();
  ConfValue account, cipher;
  if (path.empty() || GetConfVarWithPound(path.c_str(), "accout", &account.v) != 0 || account.v == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "fail to get account from config[%s]!", path.c_str());
    return 1;
  }
  if (GetConfVarWithPound(path.c_str(), "password", &cipher.v) != 0 || cipher.v == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Fail to get password from config[%s]!", path.c_str());
    return 1;
  }
  PlainText plain;
  int rc = plain.Decrypt(cipher.v, BMC_PWD_LEN);
  if (rc != TESKA_OK) {
    ORU_LOG(ORU_LOG_ERROR, "tesk agent decrypt failed %d", rc);
    return 1;
  }
  int n = snprintf(bmcAct, actLen, "%s%c%s", account.v, BMC_ACCOUNT_SEP, plain.c_str());
  if (n < 0 || static_cast<size_t>(n) >= actLen) {
    WipeAccount(bmcAct, actLen);
    ORU_LOG(ORU_LOG_ERROR, "fail to revoke sprintf_s(): %d", n);
    return 1;
  }
  return 0;
}

int BuildAccountInfo(ModifyLumacPwdInfo *userInfo, char *accountInfo, int maxSize) {
  if (userInfo == nullptr || accountInfo == nullptr || maxSize <= 0) return 1;
  PlainText cur, next;
  int rc = cur.Decrypt(userInfo->curPwd, sizeof(userInfo->curPwd));
  if (rc != TESKA_OK) {
    ORU_LOG(ORU_LOG_ERROR, "[change_bmc_pwd] decrypt old password fail, retCode[%d]", rc);
    return 1;
  }
  rc = next.Decrypt(userInfo->newPwd, sizeof(userInfo->newPwd));
  if (rc != TESKA_OK) {
    ORU_LOG(ORU_LOG_ERROR, "[change_bmc_pwd] decrypt new password fail, retCode[%d]", rc);
    return 1;
  }
  int n = snprintf(accountInfo, static_cast<size_t>(maxSize), "%.*s%c%s%c%s", BMC_USER_LEN, userInfo->username,
                   BMC_ACCOUNT_SEP, cur.c_str(), BMC_ACCOUNT_SEP, next.c_str());
  if (n < 0 || n >= maxSize) {
    WipeAccount(accountInfo, static_cast<size_t>(maxSize));
    ORU_LOG(ORU_LOG_ERROR, "[change_bmc_pwd] sprintf_s account info error");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "[change_bmc_pwd] BuildAccountInfo end");
  return 0;
}

int RevokeModifyLumacPassword(ModifyLumacPwdInfo *userInfo, int *lumacErrCode) {
  char account[BMC_ACCOUNT_TEXT_LEN] = {0};
  int ret = BuildAccountInfo(userInfo, account, sizeof(account));
  if (ret != 0) {
    WipeAccount(account, sizeof(account));
    ORU_LOG(ORU_LOG_ERROR, "[modify_bmc_pwd] build lumac account info fail, ret[%d]", ret);
    return DA_ERR_INNER_ERROR;
  }
  char cmd[512];
  int n = snprintf(cmd, sizeof(cmd), "%s/script/%s bmc %s", g_uvi_agent_dir, kRestScript, "modifyLumacPwd");
  if (n < 0 || static_cast<size_t>(n) >= sizeof(cmd)) {
    WipeAccount(account, sizeof(account));
    return DA_ERR_INNER_ERROR;
  }
  shell_rsp rsp{};
  rsp.status = DA_ERR_RUN_SHELL;
  shell_operate_with_private_param(cmd, &rsp, kModifyTimeout, account, static_cast<int>(strlen(account)));
  WipeAccount(account, sizeof(account));
  if (rsp.status == 0) return DA_OK;
  if (lumacErrCode != nullptr) *lumacErrCode = rsp.status;
  ORU_LOG(ORU_LOG_ERROR, "[modify_bmc_pwd] modify bmc pwd fail, reason code: %d", rsp.status);
  return DA_ERR_LUMAC_INNER_ERROR;
}

int query_chassisId_from_redfish(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  (void)p_req;
  if (p_rsp == nullptr) return DA_ERR_PARA;
  p_rsp->status = DA_OK;
  p_rsp->length = 0;
  p_rsp->value = nullptr;
  auto *account = static_cast<char *>(calloc(1, BMC_CHASSIS_ACCOUNT_LEN));
  if (account == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "query_chassisId_from_redfish malloc failed");
    p_rsp->status = DA_ERR_INNER_ERROR;
    return p_rsp->status;
  }
  auto drop_account = [&account]() {
    WipeAccount(account, BMC_CHASSIS_ACCOUNT_LEN);
    free(account);
    account = nullptr;
  };
  if (agent_get_bmc_accout_and_pwd(account, BMC_CHASSIS_ACCOUNT_LEN) != 0) {
    drop_account();
    ORU_LOG(ORU_LOG_ERROR, "agent_get_bmc_accout_and_pwd failed");
    p_rsp->status = DA_ERR_GET_LUMAC_ACCOUNT_PASSWORD_FAILED;
    return p_rsp->status;
  }
  char dir[ORU_DIR_LEN];
  char cmd[1024];
  int n = DumpOruScriptDirPath(dir, sizeof(dir)) != 0
              ? -1
              : snprintf(cmd, sizeof(cmd), "%s%s %s %s", dir, kRestScript, kBmcRestEndpoint, "ChassisId");
  if (n < 0 || static_cast<size_t>(n) >= sizeof(cmd)) {
    drop_account();
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s fail");
    p_rsp->status = DA_ERR_INNER_ERROR;
    return p_rsp->status;
  }
  shell_rsp rsp{};
  rsp.status = DA_ERR_RUN_SHELL;
  shell_operate_with_private_param(cmd, &rsp, kChassisTimeout, account,
                                   static_cast<int>(strnlen(account, BMC_CHASSIS_ACCOUNT_LEN)));
  drop_account();
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get ChassisId failed, command :%s.", cmd);
    p_rsp->status = rsp.status;
    return p_rsp->status;
  }
  auto *body = static_cast<char *>(calloc(1, BMC_CHASSIS_RSP_LEN));
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "allocate memory for response value failed");
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return p_rsp->status;
  }
  snprintf(body, BMC_CHASSIS_RSP_LEN, "%d", atoi(rsp.value));
  p_rsp->value = reinterpret_cast<uint8_t *>(body);
  p_rsp->length = BMC_CHASSIS_RSP_LEN;
  return DA_OK;
}

int sync_bmc_new_password(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_INFO, "[sync_bmc_pwd] sync bmc new password start.");
  if (p_rsp == nullptr) return DA_ERR_PARA;
  p_rsp->length = 0;
  constexpr uint32_t kLen = BodyLayoutSize(kSyncBmcPwdBody, 0);
  if (p_req == nullptr || p_req->value == nullptr || p_req->length < kLen) {
    ORU_LOG(ORU_LOG_ERROR, "[sync_bmc_pwd] req->length=%d is less than %d or req->value is null",
            p_req != nullptr ? static_cast<int>(p_req->length) : 0, static_cast<int>(kLen));
    p_rsp->status = DA_ERR_PARA;
    return p_rsp->status;
  }
  char user[BMC_USER_LEN + 1] = {0};
  char cipher[BMC_PWD_LEN + 1] = {0};
  memcpy(user, p_req->value, BMC_USER_LEN);
  memcpy(cipher, p_req->value + BodyFieldOffset(kSyncBmcPwdBody, 1, 0), BMC_PWD_LEN);
  int ret = SyncBmcNewPwd2Cfg(user, cipher);
  WipeAccount(cipher, sizeof(cipher));
  if (ret != 0) {
    p_rsp->status = DA_ERR_INNER_ERROR;
    return p_rsp->status;
  }
  ORU_LOG(ORU_LOG_INFO, "[sync_bmc_pwd] sync bmc new password end.");
  p_rsp->status = DA_OK;
  return DA_OK;
}

int ModifyLumacPassword(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_INFO, "[modify_bmc_pwd] ModifyLumacPassword start.");
  if (p_rsp == nullptr) return DA_ERR_PARA;
  p_rsp->length = 0;
  p_rsp->value = nullptr;
  constexpr uint32_t kLen = BodyLayoutSize(kModifyLumacPwdBody, 0);
  if (p_req == nullptr || p_req->value == nullptr || p_req->length < kLen) {
    ORU_LOG(ORU_LOG_ERROR, "[modify_bmc_pwd] len(%d) < need(%d), or value is null",
            p_req != nullptr ? static_cast<int>(p_req->length) : 0, static_cast<int>(kLen));
    p_rsp->status = DA_ERR_PARA;
    return p_rsp->status;
  }
  auto *info = reinterpret_cast<ModifyLumacPwdInfo *>(p_req->value);
  info->username[BMC_USER_LEN - 1] = '\0';
  info->curPwd[BMC_PWD_LEN - 1] = '\0';
  info->newPwd[BMC_PWD_LEN - 1] = '\0';
  if (info->username[0] == '\0' || info->curPwd[0] == '\0' || info->newPwd[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "[modify_bmc_pwd] user info is empty");
    p_rsp->status = DA_ERR_PARA;
    return p_rsp->status;
  }
  int cause = 0;
  int ret = RevokeModifyLumacPassword(info, &cause);
  if (ret != DA_OK) {
    WipeAccount(p_req->value, p_req->length);
    p_rsp->status = ret;
    auto *body = static_cast<uint8_t *>(calloc(1, BMC_MODIFY_RSP_LEN));
    if (body == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "[modify_bmc_pwd] malloc error");
      p_rsp->status = DA_ERR_INNER_ERROR;
      return p_rsp->status;
    }
    nrv_s32 c = BmcErrorCause(cause);
    memcpy(body, &c, sizeof(c));
    p_rsp->value = body;
    p_rsp->length = BMC_MODIFY_RSP_LEN;
    return p_rsp->status;
  }
  ret = SyncBmcNewPwd2Cfg(info->username, info->newPwd);
  WipeAccount(p_req->value, p_req->length);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[modify_bmc_pwd] sync pwd fail");
    p_rsp->status = DA_ERR_INNER_ERROR;
    return p_rsp->status;
  }
  ORU_LOG(ORU_LOG_INFO, "[modify_bmc_pwd] modify pwd success");
  p_rsp->status = DA_OK;
  return DA_OK;
}
