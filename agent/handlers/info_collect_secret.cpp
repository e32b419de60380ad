// The secrets of a collection: the encryption switch, the key pass phrase and the FTP password's
// private text. Nothing here logs a secret or puts one on a command line.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>

#include <string>

#include "handlers/info_collect.h"
#include "handlers/info_collect_internal.h"
#include "norvane_tesk.h"
#include "teska.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_setting_number.h"
#include "config/oru_conf_var.h"

namespace info_collect {

void Wipe3(void *buf, size_t len) {
  if (buf == nullptr) return;
  volatile unsigned char *p = static_cast<volatile unsigned char *>(buf);
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < len; ++i) p[i] = 0;
  }
}

std::string HandleScript() {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0) return "";
  return std::string(dir) + "norvane_agent_handle.sh";
}

}  // namespace info_collect

using info_collect::Wipe3;

namespace {

constexpr uint32_t kPassPhraseDomain = 50;
constexpr uint32_t kOldKeyDomain = 150;
constexpr size_t kCipherMax = 127;
constexpr size_t kMasterKeyLen = 128;
constexpr int kKeyScriptTimeout = 600;

// Runs a pass-phrase command with the run log's reply printing off, so neither the line nor the
// answer reaches a log. key (may be null): the master key, which goes to the script's standard input,
// never its command line (docs/scripts.md).
void RunQuiet(const std::string &cmd, shell_rsp *sh, const char *key = nullptr) {
  memset(sh, 0, sizeof *sh);
  pthread_mutex_lock(&g_log_print_lock);
  g_log_print = 0;
  if (key == nullptr) {
    shell_operate_secret_reply(cmd.c_str(), sh, kKeyScriptTimeout);
  } else {
    shell_operate_value_on_stdin(cmd.c_str(), key, &sh->status, sh->value, sizeof sh->value, kKeyScriptTimeout);
  }
  g_log_print = 1;
  pthread_mutex_unlock(&g_log_print_lock);
}

// The value of a pass-phrase answer into answer->value; 0, or 1 when it is empty.
int TakeValue(shell_rsp *sh, shell_rsp *answer) {
  size_t n = strnlen(sh->value, sizeof answer->value - 1);
  memcpy(answer->value, sh->value, n);
  answer->value[n] = '\0';
  Wipe3(sh, sizeof *sh);
  if (n == 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid shell return value");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "agent_info_collect_way_analysis end");
  return 0;
}

// The older scheme: the script derives the pass phrase from master key 0 of the old domain.
int PassPhraseFromMasterKey(shell_rsp *answer) {
  KL_MK_INFO_STRU info{};
  unsigned char key[kMasterKeyLen + 1] = {0};
  uint32_t key_len = kMasterKeyLen;
  int ret = NORVANE_TESK_GetMkInfo(kOldKeyDomain, 0, &info, key, &key_len);
  if (ret != 0 || key_len > kMasterKeyLen) {
    Wipe3(key, sizeof key);
    ORU_LOG(ORU_LOG_ERROR, "norvane tesk get mk info failed %llu", static_cast<unsigned long long>(ret));
    return 1;
  }
  size_t n = strnlen(reinterpret_cast<const char *>(key), key_len);
  key[n] = '\0';
  if (n == 0) {
    Wipe3(key, sizeof key);
    ORU_LOG(ORU_LOG_ERROR, "invalid shell return value");
    return 1;
  }
  // The key's argument is an empty word; the key itself goes on standard input.
  shell_rsp sh;
  RunQuiet(info_collect::HandleScript() + " get_info_collect_key_passwd ''", &sh, reinterpret_cast<const char *>(key));
  Wipe3(key, sizeof key);
  if (sh.status != 0) {
    Wipe3(&sh, sizeof sh);
    ORU_LOG(ORU_LOG_ERROR, "fail to run shell operate");
    return 1;
  }
  return TakeValue(&sh, answer);
}

}  // namespace

int get_rsa_switch() {
  char dir[ORU_DIR_LEN] = {0};
  std::string path;
  if (DumpOruConfigDirPath(dir, sizeof dir) == 0) path = std::string(dir) + "pmi.cfg";
  char *value = nullptr;
  if (path.empty() || get_conf_var(path.c_str(), "rsa_switch", &value) != 0 || value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to get rsa switch from %s", path.c_str());
    return 1;
  }
  // A value that is no whole number ("off") keeps encryption on rather than reading as 0.
  int number = 1;
  std::string refusal;
  if (!OruSettingTake(path.c_str(), "rsa_switch", value, &number, &refusal)) {
    ORU_LOG(ORU_LOG_WARN, "%s, default 1 used", refusal.c_str());
  }
  free(value);
  return number != 0 ? 1 : 0;
}

int agent_info_collect_way_analysis(shell_rsp *answer) {
  if (answer == nullptr) return 1;
  ORU_LOG(ORU_LOG_INFO, "agent_info_collect_way_analysis start");
  memset(answer, 0, sizeof *answer);
  shell_rsp sh;
  RunQuiet(info_collect::HandleScript() + " get_info_collect_key_passwd", &sh);
  if (sh.status != 0) {
    Wipe3(&sh, sizeof sh);
    ORU_LOG(ORU_LOG_ERROR, "fail to run shell operate");
    return 1;
  }
  char cipher[kCipherMax + 1] = {0};
  size_t clen = strnlen(sh.value, kCipherMax);
  memcpy(cipher, sh.value, clen);
  Wipe3(&sh, sizeof sh);
  if (clen == 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid shell return value");
    return 1;
  }
  char *plain = nullptr;
  uint32_t plain_len = 0;
  int ret = TESKA_Decrypt(kPassPhraseDomain, cipher, static_cast<uint32_t>(clen), &plain, &plain_len);
  Wipe3(cipher, sizeof cipher);
  if (ret == 0 && plain != nullptr) {
    size_t n = strnlen(plain, std::min<size_t>(plain_len, sizeof answer->value - 1));
    memcpy(answer->value, plain, n);
    answer->value[n] = '\0';
    Wipe3(plain, plain_len);
    free(plain);
    ORU_LOG(ORU_LOG_INFO, "agent_info_collect_way_analysis end");
    return 0;
  }
  if (plain != nullptr) {
    Wipe3(plain, plain_len);
    free(plain);
  }
  ORU_LOG(ORU_LOG_WARN, "tesk agent decrypt failed %d, try to use the old version of the key decryption", ret);
  if (PassPhraseFromMasterKey(answer) != 0) {
    Wipe3(answer, sizeof *answer);
    return 1;
  }
  return 0;
}

int GetFtpPwdFromJson(cJSON *json, char *buf, size_t size) {
  cJSON *pw = cJSON_GetObjectItemCaseSensitive(json, "ftpNorvanePasswd");
  if (!IsJsonStrInfoValid(pw)) return 1;
  size_t n = strlen(pw->valuestring);
  int ret = 1;
  if (buf != nullptr && n < size) {
    memcpy(buf, pw->valuestring, n + 1);
    ret = 0;
  }
  Wipe3(pw->valuestring, n);
  return ret;
}

int GetCollectionFtpParam(cJSON *json, char *priv, size_t size) {
  char pw[info_collect::kPrivateLen] = {0};
  int ret = GetFtpPwdFromJson(json, pw, sizeof pw);
  if (ret == 0 && get_rsa_switch() == 1) {
    shell_rsp phrase;
    if (agent_info_collect_way_analysis(&phrase) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get rsa passwordphrase failed.");
      ret = 1;
    } else {
      int n = snprintf(priv, size, "%s@@@%s", pw, phrase.value);
      if (n < 0 || static_cast<size_t>(n) >= size) {
        ORU_LOG(ORU_LOG_ERROR, "sprintf_s param failed(%d).", n);
        ret = 1;
      }
    }
    Wipe3(&phrase, sizeof phrase);
  } else if (ret == 0) {
    int n = snprintf(priv, size, "%s", pw);
    if (n < 0 || static_cast<size_t>(n) >= size) ret = 1;
  }
  Wipe3(pw, sizeof pw);
  if (ret != 0) Wipe3(priv, size);
  return ret;
}
