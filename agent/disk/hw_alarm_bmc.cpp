/*
 * Obtains this node's blade number from the BMC, using an account and password read from a
 * configuration file. get_srv_node_id drives the path: it returns the cached number if there is
 * one, else get_bmc_account_password fills two stack buffers, bmc_private_param joins them into a
 * third, and a script gets that text apart from its command line. The buffers are wiped along the
 * way, once the next step no longer needs them. A valid answer is stored in g_blade_id, so later
 * calls touch neither the file nor the BMC.
 */
#include "disk/hw_alarm_bmc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "config/oru_conf_var.h"
#include "teska.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr const char *kAccountFile = "bmc_accout.cfg";
constexpr uint32_t kKeyDomain = 50;
constexpr char kSep = '\x1f';
constexpr size_t kCredLen = 256;
constexpr int kBladeTimeout = 600;

std::atomic<int> g_blade_id{-1};  // 1 or 2 once read

// A value of the key reader: wiped three times and freed when it goes.
struct SecretValue {
  char *v = nullptr;
  ~SecretValue() {
    // The wipe has to come before free, and strlen needs a terminated string. A copy would share v
    // and free it twice, so a value stays in the scope that filled it.
    if (v != nullptr) bmc_wipe(v, strlen(v));
    free(v);
  }
};

std::string account_file() {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruConfigDirPath(dir, sizeof dir) != 0) return {};
  return std::string(dir) + kAccountFile;
}

}  // namespace

void bmc_wipe(void *buf, size_t len) {
  if (buf == nullptr || len == 0) return;
  // explicit_bzero, because a compiler may drop a memset on a buffer that is not read again.
  for (int i = 0; i < 3; ++i) explicit_bzero(buf, len);
}

int get_bmc_account(char *account_buf, size_t account_buf_size) {
  if (account_buf == nullptr || account_buf_size == 0) {
    ORU_LOG(ORU_LOG_ERROR, "null account buf");
    return DA_ERR_PARA;
  }
  memset(account_buf, 0, account_buf_size);
  std::string path = account_file();
  SecretValue value;
  int rc = path.empty() ? 1 : GetConfVarWithPound(path.c_str(), "accout", &value.v);
  if (rc != 0 || value.v == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get bmc account from [%s] failed %d", path.c_str(), rc);
    return 1;
  }
  size_t len = strlen(value.v);
  // Equal is already too long: 256 bytes hold 255 characters and the terminator.
  if (len >= account_buf_size) {
    ORU_LOG(ORU_LOG_ERROR, "the buffer is too short to save the account [%d/%d]", static_cast<int>(len),
            static_cast<int>(account_buf_size));
    return 1;
  }
  memcpy(account_buf, value.v, len + 1);
  return 0;
}

int get_bmc_password(char *pwd_buf, size_t pwd_buf_size) {
  if (pwd_buf == nullptr || pwd_buf_size == 0) {
    ORU_LOG(ORU_LOG_ERROR, "null password buf");
    return DA_ERR_PARA;
  }
  memset(pwd_buf, 0, pwd_buf_size);
  std::string path = account_file();
  SecretValue cipher;
  int rc = path.empty() ? 1 : GetConfVarWithPound(path.c_str(), "password", &cipher.v);
  if (rc != 0 || cipher.v == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get bmc password from [%s] failed %d", path.c_str(), rc);
    return 1;
  }
  SecretValue plain;
  uint32_t plain_len = 0;
  rc = TESKA_Decrypt(kKeyDomain, cipher.v, static_cast<uint32_t>(strlen(cipher.v)), &plain.v, &plain_len);
  if (rc != 0 || plain.v == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "decrypt bmc password by tesk agent failed %d", rc);
    return 1;
  }
  if (plain_len >= pwd_buf_size) {
    ORU_LOG(ORU_LOG_ERROR, "the buffer is too short to save the password [%d/%d]", static_cast<int>(plain_len),
            static_cast<int>(pwd_buf_size));
    return 1;
  }
  // Copied by the length the decryption reports, so the terminator is added here.
  memcpy(pwd_buf, plain.v, plain_len);
  pwd_buf[plain_len] = '\0';
  return 0;
}

int get_bmc_account_password(char *account_buf, size_t account_buf_size, char *pwd_buf, size_t pwd_buf_size) {
  int rc = get_bmc_account(account_buf, account_buf_size);
  if (rc != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get bmc account failed %d", rc);
    // Any other code means a null or zero-sized buffer, which has nothing to wipe.
    if (rc == 1) bmc_wipe(account_buf, account_buf_size);
    return 1;
  }
  rc = get_bmc_password(pwd_buf, pwd_buf_size);
  if (rc != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get bmc password failed %d", rc);
    bmc_wipe(account_buf, account_buf_size);
    if (rc == 1) bmc_wipe(pwd_buf, pwd_buf_size);
    return 1;
  }
  return 0;
}

int bmc_private_param(const char *account, char *password, size_t password_size, char *param, size_t size) {
  int n = snprintf(param, size, "%s%c%s", account, kSep, password);
  // Wiped before the length check, so both outcomes leave the password cleared. The account is
  // const and stays for the caller to wipe.
  bmc_wipe(password, password_size);
  // snprintf returns the length the whole text needs: 5 + 1 + 10 = 16 fits a size of 17 but not
  // one of 16.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    bmc_wipe(param, size);
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s fail");
    return 1;
  }
  return 0;
}

int get_srv_node_id(int *id) {
  if (id == nullptr) return 1;
  int cached = g_blade_id.load();
  // The cache holds the BMC's own number, so 1 gives 0 and 2 gives 1.
  if (cached >= 0) {
    *id = cached - 1;
    return 0;
  }
  char account[kCredLen];
  char password[kCredLen];
  if (get_bmc_account_password(account, sizeof account, password, sizeof password) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get bmc account failed %d", 1);
    bmc_wipe(account, sizeof account);
    bmc_wipe(password, sizeof password);
    return 1;
  }
  char param[kCredLen];
  int rc = bmc_private_param(account, password, sizeof password, param, sizeof param);
  bmc_wipe(account, sizeof account);
  if (rc != 0) return 1;
  char dir[ORU_DIR_LEN] = {0};
  std::string cmd = DumpOruScriptDirPath(dir, sizeof dir) == 0
                        ? std::string(dir) + "norvane_agent_alarm.sh get_blade_id_from_redfish"
                        : std::string();
  shell_rsp rsp{};
  // A missing script directory becomes an error status instead of a return, so param is still
  // wiped below.
  if (cmd.empty()) {
    rsp.status = DA_ERR_INNER_ERROR;
  } else {
    shell_operate_with_private_param(cmd.c_str(), &rsp, kBladeTimeout, param, static_cast<int>(sizeof param));
  }
  bmc_wipe(param, sizeof param);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get expander info failed %d", rsp.status);
    return 1;
  }
  char *end = nullptr;
  long blade = strtol(rsp.value, &end, 10);
  // end equal to the start means no digits. Text after the number is accepted: a 2 followed by a
  // newline gives blade 2 and *id 1.
  if (end == rsp.value || (blade != 1 && blade != 2)) {
    ORU_LOG(ORU_LOG_ERROR, "invalid node id %s", rsp.value);
    return 1;
  }
  g_blade_id.store(static_cast<int>(blade));
  *id = static_cast<int>(blade) - 1;
  ORU_LOG(ORU_LOG_INFO, "get node id success %d - 1 = %d", static_cast<int>(blade), *id);
  return 0;
}

void TEST_reset_srv_node_id() { g_blade_id.store(-1); }
