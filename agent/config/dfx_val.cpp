// Statistics thresholds and the switches of a storage pool's OSD configuration file.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "conf_internal.h"
#include "config/oru_conf_var.h"
#include "config/oru_dfx.h"
#include "config/oru_ini.h"
#include "settings_files.h"
#include "utility/oru_log.h"
#include "utility/oru_log_fold.h"
#include "utility/oru_setting_number.h"
#include "utility/oru_util.h"

agent_dfx_val_t g_agent_dfx_val;

namespace {

// The number of key from lo on, or def when the key is missing (false). A value that is no whole number
// is read by its leading digits ("30s" is 30, "high" is 0), as these thresholds always were, with one
// line naming it as written and what was used. A number below lo (a negative period would wrap) or
// beyond an int keeps def, named the same way.
bool dfx_int(oru_conf::SettingsFiles &files, const std::string &path, const char *key, int def, int *out,
             long long lo = LLONG_MIN) {
  std::optional<std::string> v = files.value(path, key);
  if (!v) {
    *out = def;
    return false;
  }
  std::string note;
  if (!OruSettingTakeLeading(path.c_str(), key, *v, out, &note, {lo, LLONG_MAX})) {
    ORU_LOG(ORU_LOG_WARN, "%s, default %d used", note.c_str(), def);
    *out = def;
  } else if (!note.empty()) {
    ORU_LOG(ORU_LOG_WARN, "%s", note.c_str());
  }
  return true;
}

// The word after "key=" on a trimmed switch line, or false when the line is not that switch.
bool switch_word(const char *line, const char *key, char *word, size_t word_len) {
  size_t klen = strlen(key);
  if (strncmp(line, key, klen) != 0 || line[klen] != '=') return false;
  word[0] = '\0';
  char fmt[16];
  snprintf(fmt, sizeof(fmt), "%%%zus", word_len - 1);
  if (sscanf(line + klen + 1, fmt, word) != 1) word[0] = '\0';
  return true;
}

bool skip_line(const char *line) { return line[0] == '\0' || line[0] == ';' || line[0] == '#'; }

}  // namespace

int get_val_dfx_cpu(void *) {
  std::string path = oru_conf::rooted(oru_conf::kDfxConfFile);
  agent_dfx_val_t &d = g_agent_dfx_val;
  oru_conf::SettingsFiles files;  // the thresholds of one call come from one reading of the file
  OruLogFold values = ORU_LOG_FOLD(ORU_LOG_INFO, "", "; ");  // the values read, in one line
  if (!dfx_int(files, path, "cpu_mon_alarm", 90, &d.cpu_mon_alarm))
    ORU_LOG(ORU_LOG_ERROR, "Can't get cpu_mon_alarm from %s file", path.c_str());
  values.Add("get sys val,cpu_mon_alarm = %d", d.cpu_mon_alarm);
  if (!dfx_int(files, path, "cpu_mon_urgency_alarm", 99, &d.cpu_mon_urgency_alarm))
    ORU_LOG(ORU_LOG_ERROR, "Can't get cpu_mon_urgency_alarm from %s file", path.c_str());
  values.Add("get sys val,cpu_mon_urgency_alarm = %d", d.cpu_mon_urgency_alarm);
  if (!dfx_int(files, path, "cpu_mon_resume", 80, &d.cpu_mon_resume))
    ORU_LOG(ORU_LOG_ERROR, "Can't get cpu_mon_resume from %s file", path.c_str());
  values.Add("get sys val,cpu_mon_resume = %d", d.cpu_mon_resume);
  if (!dfx_int(files, path, "cpu_mon_interval", 30, &d.cpu_mon_interval, 0))
    ORU_LOG(ORU_LOG_ERROR, "Can't get cpu_mon_interval from %s file", path.c_str());
  values.Add("get sys val,cpu_mon_interval = %d", d.cpu_mon_interval);
  values.Write();
  if (d.cpu_mon_alarm < d.cpu_mon_resume) {
    ORU_LOG(ORU_LOG_ERROR, "cpu_mon_resume can not higher than cpu_mon_alarm ");
    d.cpu_mon_alarm = 90;
    d.cpu_mon_resume = 80;
  }
  if (d.cpu_mon_urgency_alarm < d.cpu_mon_alarm) {
    ORU_LOG(ORU_LOG_ERROR, "cpu_mon_urgency_alarm can not lower than cpu_mon_alarm");
    d.cpu_mon_alarm = 90;
    d.cpu_mon_urgency_alarm = 99;
  }
  return 0;
}

int get_val_dfx_net(void *) {
  std::string path = oru_conf::rooted(oru_conf::kDfxConfFile);
  agent_dfx_val_t &d = g_agent_dfx_val;
  oru_conf::SettingsFiles files;  // the thresholds of one call come from one reading of the file
  OruLogFold values = ORU_LOG_FOLD(ORU_LOG_INFO, "", "; ");  // the values read, in one line
  if (!dfx_int(files, path, "net_mon_alarm", 80, &d.net_mon_alarm))
    ORU_LOG(ORU_LOG_ERROR, "Can't get net_mon_alarm from %s file", path.c_str());
  values.Add("get sys val,net_mon_alarm = %d", d.net_mon_alarm);
  if (!dfx_int(files, path, "net_mon_resume", 80, &d.net_mon_resume))
    ORU_LOG(ORU_LOG_ERROR, "Can't get net_mon_resume from %s file", path.c_str());
  values.Add("get sys val,net_mon_resume = %d", d.net_mon_resume);
  if (!dfx_int(files, path, "net_mon_interval", 60, &d.net_mon_interval, 0))
    ORU_LOG(ORU_LOG_ERROR, "Can't get net_mon_interval from %s file", path.c_str());
  values.Add("get sys val,net_mon_interval = %d", d.net_mon_interval);
  values.Write();
  if (d.net_mon_alarm < d.net_mon_resume) {
    ORU_LOG(ORU_LOG_ERROR, "net_mon_resume can not higher than net_mon_alarm");
    d.net_mon_alarm = 80;
    d.net_mon_resume = 70;
  }
  return 0;
}

int get_val_verification_fw(nrv_u16 poolId, nrv_u8 *verification, nrv_u8 *maintainan) {
  if (verification == nullptr || maintainan == nullptr) return 1;
  char path[256];
  norvane_agent_get_osd_conf(poolId, path, sizeof(path));
  *verification = 0;
  *maintainan = 0;
  FILE *fp = fopen(path, "re");
  if (fp == nullptr) {
    ORU_LOG_ERRNO_FILE(errno, path);
    ORU_LOG(ORU_LOG_ERROR, "Open osd conf file error, file name = %s", path);
    return 1;
  }
  char line[128];
  char word[128];
  int counted = 0;
  while (counted < 2 && fgets(line, sizeof(line), fp) != nullptr) {
    nrv_strltrim_uvo(line, sizeof(line));
    if (skip_line(line)) continue;
    if (switch_word(line, "p_disk_verification", word, sizeof(word))) {
      if (strcmp(word, "true") == 0) {
        *verification = 1;
      } else if (strcmp(word, "false") == 0) {
        *verification = 0;
      } else {
        ORU_LOG(ORU_LOG_ERROR, "parameter value %s of p_disk_verification error!", word);
      }
      ++counted;
    } else if (switch_word(line, "p_disk_maintainance", word, sizeof(word))) {
      if (strcmp(word, "true") == 0) {
        *maintainan = 1;
      } else if (strcmp(word, "false") == 0) {
        *maintainan = 0;
      } else {
        ORU_LOG(ORU_LOG_ERROR, "parameter value %s of p_disk_maintainance error!", word);
      }
      ++counted;
    }
  }
  ORU_LOG(ORU_LOG_INFO, "g_disk_verification=%d, g_disk_maintainance=%d", *verification, *maintainan);
  fclose(fp);
  return 0;
}

int get_val_nvdimm_switch(nrv_u8 *nvdimm_switch, nrv_u16 poolId) {
  if (nvdimm_switch == nullptr) return 1;
  char path[256];
  norvane_agent_get_osd_conf(poolId, path, sizeof(path));
  FILE *fp = fopen(path, "re");
  if (fp == nullptr) {
    ORU_LOG_ERRNO_FILE(errno, path);
    ORU_LOG(ORU_LOG_ERROR, "Open osd_conf.cfg file error, file name = %s", path);
    return 1;
  }
  char line[1024];
  char word[128];
  while (fgets(line, sizeof(line), fp) != nullptr) {
    nrv_strltrim_uvo(line, sizeof(line));
    if (skip_line(line)) continue;
    if (!switch_word(line, "p_nvdimm_switch", word, sizeof(word))) continue;
    if (strcmp(word, "open") == 0) {
      *nvdimm_switch = 1;
    } else if (strcmp(word, "close") == 0) {
      *nvdimm_switch = 0;
    } else {
      ORU_LOG(ORU_LOG_ERROR, "parameter value %s of nvdimm switch error!", word);
      fclose(fp);
      return 1;
    }
  }
  ORU_LOG(ORU_LOG_INFO, "agent get nvdimm switch=%d", *nvdimm_switch);
  fclose(fp);
  return 0;
}
