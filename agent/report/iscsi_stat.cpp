/*
 * Runs a shell script for per-pool iSCSI sums and folds its answer into two totals, the pool's row
 * in g_pool_stat_info and the node entry in g_cluster_stat_info. The text goes from the script
 * into a zeroed heap buffer, is cut at '@' into entries, and each entry that parses completely is
 * added to both totals. IsUpgrading() decides where the on/off switch is read and whether the
 * script runs with su. Adding is cumulative, so handing over the same answer twice counts it
 * twice.
 */
#include "report/iscsi_stat.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "handlers/agent_upgrade.h"
#include "report/stat_parse.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr size_t kTimeoutS = 30;
constexpr size_t kSwitchAnswerLen = 1024;
constexpr const char *kSection = "NRV_MID_ISCSI";

std::atomic<int> g_last_switch{-1};  // isVbsIscsiOpen: -1 none seen, else 0 / 1

// Empty when the directory cannot be had; callers test for that before building a command. The
// name is appended without a separator, so the directory must end in a slash.
std::string IscsiScript() {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0) return "";
  return std::string(dir) + "norvane_stat_iscsi.sh";
}

std::string VbsConfigFile() {
  char path[ORU_DIR_LEN] = {0};
  return OruDumpVbsConfigFilePath(path, sizeof path) == 0 ? path : "";
}

bool IsOpen(const char *text) { return strcasecmp(text, "open") == 0; }

// One key of the VBS file's iSCSI section: true when it reads "open" in any case.
bool ReadSwitch(const std::string &file, const char *key) {
  char value[64] = {0};
  // An empty path skips the read and gives -1, so a missing path and a failed read end in the same
  // logged "off".
  int rc = file.empty() ? -1 : read_profile_string(kSection, key, value, sizeof value, "", file.c_str());
  if (rc != 0) {
    if (strcmp(key, "iscsi_switch") == 0) {
      ORU_LOG(ORU_LOG_ERROR, "get iscsi switch from vbs config failed: %d, config file: %s", rc, file.c_str());
    } else {
      ORU_LOG(ORU_LOG_ERROR, "get iscsi iostat switch from vbs config failed: %d, config file: %s", rc, file.c_str());
    }
    return false;
  }
  return IsOpen(value);
}

}  // namespace

bool OruPerfStatIsVbsIscsiSwitchOpenInUpgradeMode() {
  std::string script = IscsiScript();
  std::string file = OruShellQuote(VbsConfigFile());
  char value[kSwitchAnswerLen] = {0};
  int rc = script.empty() || file.empty()
               ? DA_ERR_INNER_ERROR
               : OruExecShellWithSu(kTimeoutS, value, sizeof value, "%s get_iscsi_switch %s", script.c_str(),
                                    file.c_str());
  if (rc != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get vbs iscsi switch by shell failed %d", rc);
    return false;
  }
  return IsOpen(value);
}

bool OruPerfStatIsVbsIscsiSwitchOpenOutsideUpgradeMode() {
  std::string file = VbsConfigFile();
  // Both keys must read open. When the first is off, the second is neither read nor logged.
  return ReadSwitch(file, "iscsi_switch") && ReadSwitch(file, "iscsi_iostat_switch");
}

bool OruPerfStatIsVbsIscsiSwitchOpen() {
  bool open = IsUpgrading() != 0 ? OruPerfStatIsVbsIscsiSwitchOpenInUpgradeMode()
                                 : OruPerfStatIsVbsIscsiSwitchOpenOutsideUpgradeMode();
  // exchange stores the new state and returns the old one in a single step. The initial -1 equals
  // neither 0 nor 1, so the first call logs too.
  if (g_last_switch.exchange(open ? 1 : 0) != (open ? 1 : 0)) {
    ORU_LOG(ORU_LOG_INFO, "the value of vbs iscsi switch is %s", open ? "open" : "close");
  }
  return open;
}

void iscsi_stat_TEST_reset() { g_last_switch = -1; }

int OruPerfStatGetIscsiStat(char *buf, size_t size) {
  std::string script = IscsiScript();
  if (buf == nullptr || size == 0 || script.empty()) return DA_ERR_PARA;
  if (IsUpgrading() != 0) return OruExecShellWithSu(kTimeoutS, buf, size, "%s get_iscsi_iostat", script.c_str());
  return OruExecShellWithoutSu(kTimeoutS, buf, size, "%s get_iscsi_iostat", script.c_str());
}

int AttachIscsiIostatToResult(nrv_u16 pool_id, const quato_info *sums) {
  pool_statistics &t = g_pool_stat_info;
  // The search stops at the pool's row, or at pool_num when the pool has none yet.
  int at = 0;
  while (at < t.pool_num && t.iostat_info[at].pool_id != pool_id) ++at;
  if (at == t.pool_num) {
    // Leaving here, before the sums are added, keeps a refused pool out of the node entry as well.
    if (at >= STAT_POOL_MAX) {
      ORU_LOG(ORU_LOG_ERROR, "too many pools more than %u", static_cast<unsigned>(STAT_POOL_MAX));
      return 1;
    }
    // The slot may hold figures from earlier use, and the additions below need to start from zero.
    t.iostat_info[at] = quato_info{};
    t.iostat_info[at].pool_id = pool_id;
    ++t.pool_num;
    g_stat_comm_list.pool_change_flag = 1;
  }
  // The await figures are summed like the rest, not averaged. Two entries for one pool with r_iops
  // 100 and 50 leave 150 in its row.
  for (quato_info *q : {&t.iostat_info[at], &g_cluster_stat_info.iostat_info}) {
    q->volume_num += sums->volume_num;
    q->r_iops += sums->r_iops;
    q->w_iops += sums->w_iops;
    q->r_mbps += sums->r_mbps;
    q->w_mbps += sums->w_mbps;
    q->r_await += sums->r_await;
    q->w_await += sums->w_await;
    q->await += sums->await;
  }
  return 0;
}

void stat_add_iscsi_answer(std::string_view value) {
  // An answer of nothing but white space finds npos and becomes empty; "null\n" shrinks to the
  // four characters tested next.
  size_t end = value.find_last_not_of(" \t\r\n");
  value = value.substr(0, end == std::string_view::npos ? 0 : end + 1);
  // The size is tested first because a view has no terminator and strncasecmp may read four bytes.
  if (value.size() == 4 && strncasecmp(value.data(), "null", 4) == 0) {
    ORU_LOG(ORU_LOG_DEBUG, "the iscsi pool id list is null");
    return;
  }
  for (std::string_view entry : stat_split(value, '@')) {
    quato_info sums{};
    int read = stat_parse_iscsi_entry(entry, &sums);
    // Nine is the pool id plus the eight figures added per pool. An entry with any other count is
    // dropped whole, and the loop goes on with the next.
    if (read != 9) {
      ORU_LOG(ORU_LOG_ERROR, "Failed to parse pool stat info %d, str: %.*s.", read,
              static_cast<int>(std::min<size_t>(entry.size(), 256)), entry.data());
      continue;
    }
    int rc = AttachIscsiIostatToResult(sums.pool_id, &sums);
    if (rc != 0) ORU_LOG(ORU_LOG_ERROR, "Failed to attach pool stat info: %d.", rc);
  }
}

int start_to_handle_iscsi_volume_info() {
  std::unique_ptr<char[]> buf(new (std::nothrow) char[STAT_ISCSI_ANSWER_LEN]());
  if (!buf) {
    ORU_LOG(ORU_LOG_ERROR, "malloc error");
    return DA_ERR_MALLOC_FAIL;
  }
  int rc = OruPerfStatGetIscsiStat(buf.get(), STAT_ISCSI_ANSWER_LEN);
  // Tested before the general failure check, which would turn this ordinary outcome into -1.
  if (rc == 2) {
    ORU_LOG(ORU_LOG_INFO, "no pool have iscsi volume IO");
    return 2;
  }
  if (rc != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_iscsi_pool_list failed");
    return -1;
  }
  // strnlen keeps the scan inside the buffer even if the answer fills it without a terminator.
  stat_add_iscsi_answer(std::string_view(buf.get(), strnlen(buf.get(), STAT_ISCSI_ANSWER_LEN)));
  return 0;
}
