#include "supervision/opensm_alarm.h"

#include <string.h>

#include <atomic>
#include <string>

#include "net_module/net_type.h"
#include "supervision/alarm_refresh.h"
#include "supervision/process_alarm.h"
#include "supervision/process_monitor.h"
#include "supervision/supervision_seams.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kOpensmTimeout = 600;
constexpr size_t kOpensmCmdLen = 512;
constexpr int kNicLen = 32;
constexpr const char *kIndexNames[OPENSM_INDEX_NUM] = {"ib0", "ib1", "ib2", "ib3"};

nrv_s32 *FlagField(int i) {
  norvane_cluster_info &c = norvane_cluster_status_info;
  nrv_s32 *flags[OPENSM_INDEX_NUM] = {&c.opensm_ib0_status, &c.opensm_ib1_status, &c.opensm_ib2_status,
                                      &c.opensm_ib3_status};
  return i >= 0 && i < OPENSM_INDEX_NUM ? flags[i] : nullptr;
}

}  // namespace

int OpensmFlag(int i) {
  nrv_s32 *f = FlagField(i);
  return f == nullptr ? 0 : std::atomic_ref<nrv_s32>(*f).load();
}

void SetOpensmFlag(int i, int status) {
  nrv_s32 *f = FlagField(i);
  if (f != nullptr) std::atomic_ref<nrv_s32>(*f).store(status);
}

const char *OpensmIndexName(int i) { return i >= 0 && i < OPENSM_INDEX_NUM ? kIndexNames[i] : nullptr; }

int get_nic_name_by_ib_index(const char *ib, char *nic_name, int len) {
  if (ib == nullptr || nic_name == nullptr || len <= 0) return 1;
  memset(nic_name, 0, static_cast<size_t>(len));
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return 1;
  std::string word = OruShellQuote(ib);
  std::string cmd = std::string(dir) + "network_command.sh get_opensm_nic_name_by_index " + word;
  if (word.empty() || cmd.size() >= kOpensmCmdLen) return 1;
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kOpensmTimeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "This command: %s execute fail", cmd.c_str());
    return 1;
  }
  size_t n = strnlen(rsp.value, sizeof(rsp.value));
  if (n >= static_cast<size_t>(len)) {
    ORU_LOG(ORU_LOG_ERROR, "memcpy_s failed : %d", 1);
    return 1;
  }
  memcpy(nic_name, rsp.value, n);
  return 0;
}

void refresh_opensm_alarm_process(process_node_s *p_tmp_process) {
  if (p_tmp_process == nullptr) return;
  bool any = false;
  for (int i = 0; i < OPENSM_INDEX_NUM; ++i) any = any || OpensmFlag(i) == 1;
  if (!any) return;
  for (int i = 0; i < OPENSM_INDEX_NUM; ++i) {
    if (OpensmFlag(i) != 1) continue;
    char nic[kNicLen] = {0};
    if (get_nic_name_by_ib_index(kIndexNames[i], nic, sizeof nic) != 0) return;
    size_t n = strlen(nic);
    if (n != 0 && strncmp(p_tmp_process->process.para, nic, n) == 0) {
      judge_alarm_status(p_tmp_process);
      return;
    }
  }
}

void recover_one_opensm_instance_alarm(process_node_s *p_tmp_process, const char *ib_index, nrv_s32 ib_status) {
  if (p_tmp_process == nullptr || ib_index == nullptr || ib_status != 0) return;
  *p_tmp_process = process_node_s{};
  char nic[kNicLen] = {0};
  const char *para = get_nic_name_by_ib_index(ib_index, nic, sizeof nic) == 0 ? nic : ib_index;
  if (strlen("OPENSM") >= sizeof p_tmp_process->process.name || strlen(para) >= sizeof p_tmp_process->process.para) {
    ORU_LOG(ORU_LOG_ERROR, "memcpy_s failed : %d", 1);
    return;
  }
  strcpy(p_tmp_process->process.name, "OPENSM");
  strcpy(p_tmp_process->process.para, para);
  alarm_send(p_tmp_process, 1);
}

void recove_alarm_for_opensm(process_node_s *p_tmp_process, int len) {
  if (p_tmp_process == nullptr || len < static_cast<int>(sizeof(process_node_s)) || !is_ib_net()) return;
  for (int i = 0; i < OPENSM_INDEX_NUM; ++i) recover_one_opensm_instance_alarm(p_tmp_process, kIndexNames[i], OpensmFlag(i));
}
