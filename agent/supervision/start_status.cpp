// Start results the processes report in their start records, kept until the start is judged.
#include <string.h>

#include <stdlib.h>
#include <time.h>

#include <initializer_list>
#include <string>

#include "heartbeat_fifo.h"
#include "monitor_ops.h"
#include "monitor_thread.h"
#include "osd_health.h"
#include "process_alarm.h"
#include "script_line.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_error_definition.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {

constexpr int kStatusTimeout = 600;
constexpr int kStartWaitCycles = 11;
constexpr int START_RET_UNKNOWN = 4;
constexpr int START_RET_MDC_NOT_RUNNING = 5;

// Removes row i, moving the later rows up. Caller holds the table lock.
void remove_row(int i) {
  start_process_status_ret_t *rows = g_process_status_tbl.proc_start_list;
  int last = --g_process_status_tbl.proc_start_num;
  memmove(&rows[i], &rows[i + 1], sizeof(rows[0]) * static_cast<size_t>(last - i));
  memset(&rows[last], 0, sizeof(rows[0]));
}

// Row index of name/para, or -1. Caller holds the table lock.
int find_row(const char *name, const char *para) {
  for (int i = 0; i < g_process_status_tbl.proc_start_num; ++i) {
    const start_process_status_ret_t &r = g_process_status_tbl.proc_start_list[i];
    if (strncmp(r.process_name, name, PROCESS_NAME_LEN) == 0 && strncmp(r.process_para, para, PROCESS_PARA_LEN) == 0) {
      return i;
    }
  }
  return -1;
}

}  // namespace

int da_set_process_start_heartbeat(const core_agent_msg_t *record) {
  const record_ids ids(record);
  const char *name = ids.name;
  const char *para = ids.para;
  if (name[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "invalid start heartbeat message");
    return 1;
  }
  if (!creates_fifo(name)) {
    ORU_LOG(ORU_LOG_ERROR, "invalid message, p_hb_req->name(%s)", name);
    return 1;
  }
  std::lock_guard<std::mutex> g(g_process_status_tbl.proc_start_list_lock);
  int i = find_row(name, para);
  if (i < 0 && g_process_status_tbl.proc_start_num >= START_PROCESS_STATUS_NUM) {
    ORU_LOG(ORU_LOG_ERROR, "process table is full(num=%d), why?", g_process_status_tbl.proc_start_num);
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "receive %s process(para=%s) start heartbeat retcode=%d, detail_retcode=%d", name, para,
          record->retcode, record->detail_retcode);
  if (i >= 0) {
    ORU_LOG(ORU_LOG_INFO, "find process(name=%s,para=%s, retcode=%d, detail_retcode=%d)", name, para, record->retcode,
            record->detail_retcode);
  } else {
    ORU_LOG(ORU_LOG_DEBUG, "can not find process(name=%s,para=%s, retcode=%d, detail_retcode=%d) in tbl, insert it",
            name, para, record->retcode, record->detail_retcode);
    i = g_process_status_tbl.proc_start_num++;
    start_process_status_ret_t &r = g_process_status_tbl.proc_start_list[i];
    memcpy(r.process_name, ids.name, sizeof(ids.name));
    memcpy(r.process_para, ids.para, sizeof(ids.para));
  }
  start_process_status_ret_t &r = g_process_status_tbl.proc_start_list[i];
  r.cur_status = 1;
  r.retcode = record->retcode;
  r.detail_retcode = record->detail_retcode;
  return 0;
}

int da_get_process_start_heartbeat(const char *name, const char *para, int *retcode, int *detail_retcode) {
  if (name == nullptr || para == nullptr || retcode == nullptr || detail_retcode == nullptr) return DA_ERR_PARA;
  *retcode = -1;
  *detail_retcode = -1;
  if (name[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "invalid start heartbeat message");
    return 1;
  }
  // Copied and removed under one hold: a start record stored in between would otherwise be lost.
  std::lock_guard<std::mutex> g(g_process_status_tbl.proc_start_list_lock);
  int i = find_row(name, para);
  if (i < 0) {
    ORU_LOG(ORU_LOG_DEBUG, "no find %s process(para=%s) start heartbeat yet", name, para);
    return 0;
  }
  start_process_status_ret_t *rows = g_process_status_tbl.proc_start_list;
  if (rows[i].cur_status == 0) {
    ORU_LOG(ORU_LOG_INFO, "no receive %s process(para=%s) start heartbeat yet", name, para);
    return 0;
  }
  *retcode = rows[i].retcode;
  *detail_retcode = rows[i].detail_retcode;
  ORU_LOG(ORU_LOG_INFO, "UVO get %s process(para=%s) start heartbeat retcode=%d, detail_retcode=%d", name, para,
          *retcode, *detail_retcode);
  remove_row(i);
  return 0;
}

int da_clean_process_start_heartbeat(const char *name, const char *para) {
  if (name == nullptr || para == nullptr || name[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "invalid start heartbeat message");
    return 1;
  }
  std::lock_guard<std::mutex> g(g_process_status_tbl.proc_start_list_lock);
  int i = find_row(name, para);
  if (i >= 0) remove_row(i);
  return 0;
}

int get_process_start_return(const char *name, const char *para, int *retcode, int *detail_retcode) {
  if (name == nullptr || para == nullptr || retcode == nullptr || detail_retcode == nullptr) return DA_ERR_PARA;
  std::string action;
  if (strcmp(name, "MDC") == 0) {
    action = "mdc_status";
  } else if (strcmp(name, "OSD") == 0 || strcmp(name, "VFS") == 0 || strcmp(name, "KVS") == 0) {
    char lower[PROCESS_NAME_LEN] = {0};
    (void)string_upper_to_lower(name, lower, sizeof(lower));
    action = std::string(lower) + "_status";
  } else {
    ORU_LOG(ORU_LOG_ERROR, "not expect process name: %s", name);
    return 1;
  }
  if (da_get_process_start_heartbeat(name, para, retcode, detail_retcode) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to run da_get_process_start_heartbeat");
    return 1;
  }
  if (*retcode != -1) {
    ORU_LOG(ORU_LOG_DEBUG, "receive process %s(para=%s) start heartbeat, retcode=%d, detail_retcode=%d", name, para,
            *retcode, *detail_retcode);
    return 0;
  }
  std::string cmd = strcmp(name, "MDC") == 0
                        ? script_line("norvane_agent_handle_monitor_process.sh", {"monitor_process", action})
                        : script_line("norvane_agent_handle_monitor_process.sh", {"monitor_process", action, para});
  ORU_LOG(ORU_LOG_INFO, "run command begin. command=%s", cmd.c_str());
  shell_rsp rsp{};
  if (cmd.empty()) {
    rsp.status = 1;
  } else {
    shell_operate(cmd.c_str(), &rsp, kStatusTimeout);
  }
  ORU_LOG(ORU_LOG_INFO, "run command end. status=%d", rsp.status);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to run cmd: %s", cmd.c_str());
    return 1;
  }
  if (atoi(rsp.value) > 0) {
    *retcode = -1;
    *detail_retcode = -1;
    ORU_LOG(ORU_LOG_INFO, "process %s(para=%s) is starting......, but no receive start heartbeat", name, para);
  } else {
    *retcode = strcmp(name, "MDC") == 0 ? START_RET_MDC_NOT_RUNNING : INIT_ERR_AGENT_RESPAWN;
    *detail_retcode = *retcode;
    ORU_LOG(ORU_LOG_ERROR, "check process %s(para=%s) start abort", name, para);
  }
  return 0;
}

namespace {

void start_again(process_s &p) {
  p.start_wait_times = 0;
  p.monitor_status = -1;
  p.need_start_flag = 1;
}

// An OSD without out reason gets the unknown-fault one, in memory and in the file.
void mark_osd_unknown_fault(process_node_s *node) {
  if (node->process.out_reason == 0) (void)update_monitor_process(node, "out_reason", NRV_ERROR_AIO_DM_UNKNOW_FAULT);
}

int noNeedToPullHandle(process_node_s *node) {
  process_s &p = node->process;
  p.start_flag = 0;
  p.start_wait_times = 0;
  if (strcmp(p.name, "OSD") == 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s(%s) tell agent need not monitor it again", p.name, p.para);
    p.is_monitor = 1;
    p.is_alarm = 0;
    p.status = 0;
    p.pid = 0;
    p.fault_times = 0;
    p.not_ready_start_time = 0;
    p.alarm_happen_time = static_cast<int>(time(nullptr));
    p.need_start_flag = 0;
    process_send_alarm(node, 1);
    mark_osd_unknown_fault(node);
    return 0;
  }
  if (strcmp(p.name, "VFS") == 0 || strcmp(p.name, "MDC") == 0 || strcmp(p.name, "KVS") == 0) {
    ORU_LOG(ORU_LOG_INFO, "Process:%s-%s tell agent need not monitor it again(retcode=%d)", p.name, p.para, 1);
    p.is_monitor = 1;
    p.send_alarm_status = ALARM_CLEAR_SENT;
    p.need_start_flag = 0;
    return 0;
  }
  return -1;
}

}  // namespace

int process_ret_not_to_pull_and_alarm(process_node_s *node, int detail_retcode) {
  process_s &p = node->process;
  p.start_flag = 0;
  p.start_wait_times = 0;
  if (strcmp(p.name, "OSD") == 0) {
    ORU_LOG(ORU_LOG_ERROR, "OSD(%s) tell agent need not monitor it again, but need send process alarm", p.para);
    p.is_monitor = 3;
    p.is_alarm = 1;
    p.fault_times = 0;
    p.times = 0;
    p.detail_retcode = detail_retcode;
    p.alarm_happen_time = static_cast<int>(time(nullptr));
    p.need_start_flag = 0;
    switch (detail_retcode) {
      case NRV_ERROR_AIO_DM_NVDIMM_CRITICAL:
      case NRV_ERROR_AIO_DM_NVDIMM_MAJOR:
      case NRV_ERROR_AIO_DM_CACHE_DISK_RW_FAILED:
      case NRV_ERROR_AIO_DM_MAIN_DISK_RW_FAILED:
      case NRV_ERROR_MDC_NOTIFY_NOT_START:
        p.send_alarm_status = ALARM_RAISE_SENT;
        break;
      default:
        process_send_alarm(node, 0);
    }
    if (detail_retcode == NRV_ERROR_MDC_NOTIFY_NOT_START) mark_osd_unknown_fault(node);
    return 0;
  }
  if (strcmp(p.name, "VFS") == 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s(%s) tell agent need not monitor it again(retcode=3)", p.name, p.para);
    p.is_monitor = 1;
    p.send_alarm_status = ALARM_CLEAR_SENT;
    p.need_start_flag = 0;
    return 0;
  }
  return -1;
}
namespace {

int noPullSuccessHandle(process_node_s *node) {
  process_s &p = node->process;
  if (p.timeouts > 0) {
    p.start_flag = 0;
    p.start_wait_times = 0;
    p.monitor_status = 0;
    p.need_start_flag = 0;
    ORU_LOG(ORU_LOG_ERROR, "receive process %s(%s) heartbeat, process is OK", p.name, p.para);
    return 0;
  }
  if (p.start_wait_times <= kStartWaitCycles) {
    ORU_LOG(ORU_LOG_WARN, "%s-%s: check wait start times=%d", p.name, p.para, p.start_wait_times);
    ++p.start_wait_times;
    p.need_start_flag = 0;
    return 0;
  }
  p.start_flag = 0;
  start_again(p);
  ORU_LOG(ORU_LOG_ERROR, "%s(%s) start overtime, now set start flag init", p.name, p.para);
  return -1;
}

// -1 failed, 0 not in the cluster, 1 in it.
int agent_query_mdc_in_cluster() {
  std::string cmd = script_line("norvane_agent_handle.sh", {"query_mdc_in_cluster"});
  shell_rsp rsp{};
  if (cmd.empty()) return -1;
  shell_operate(cmd.c_str(), &rsp, kStatusTimeout);
  ORU_LOG(ORU_LOG_INFO, "Query local mdc in cluster result=%d.(-1:fail, 0:not in cluster, 1:in cluster)", rsp.status);
  return rsp.status;
}

}  // namespace

int check_osd_is_need_start(process_node_s *node, int retcode) {
  process_s &p = node->process;
  if (strcmp(p.name, "OSD") == 0 && p.need_start_flag != 0 &&
      (retcode == INIT_ERR_AGENT_NOT_RESPAWN || retcode == INIT_ERR_AGENT_NOT_RESPAWN_SEND_WARN)) {
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "no need start");
  return 0;
}

int check_process_start_status(process_node_s *p_process) {
  process_s &p = p_process->process;
  int retcode = -1, detail = -1;
  if (get_process_start_return(p.name, p.para, &retcode, &detail) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get start return of process %s(%s) failed", p.name, p.para);
    p.need_start_flag = 0;
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "%s-%s: check status is retcode=%d, detail_retcode=%d, need_start_flag=%d", p.name, p.para,
          retcode, detail, p.need_start_flag);
  if (check_osd_is_need_start(p_process, retcode) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "process info is update, %s(%s) need start, retcode=%d, detail_retcode=%d", p.name, p.para,
            retcode, detail);
    start_again(p);
    return -1;
  }
  if (strcmp(p.name, "OSD") == 0) (void)check_and_save_detail_retcode(p_process, detail);
  switch (retcode) {
    case INIT_OK_AGENT_RESPAWN:
      (void)da_clean_process_start_heartbeat(p.name, p.para);
      p.start_flag = 0;
      p.start_wait_times = 0;
      p.timeouts = 1;
      p.monitor_status = 0;
      p.not_ready_start_time = 0;
      p.need_start_flag = 0;
      return 0;
    case INIT_ERR_AGENT_NOT_RESPAWN:
      return noNeedToPullHandle(p_process);
    case INIT_ERR_AGENT_NOT_RESPAWN_SEND_WARN:
      return process_ret_not_to_pull_and_alarm(p_process, detail);
    case -1:
      return noPullSuccessHandle(p_process);
    default:
      break;
  }
  if (retcode == START_RET_UNKNOWN) {
    ORU_LOG(ORU_LOG_INFO, "Process start ret: unknown state(%d).", retcode);
    if (strcmp(p.name, "MDC") == 0) {
      ORU_LOG(ORU_LOG_INFO, "MDC doesn't known if it is in the cluster.");
      if (agent_query_mdc_in_cluster() == 0) {
        ORU_LOG(ORU_LOG_INFO, "MDC not in cluster. Agent need not monitor it again.");
        p.is_monitor = 1;
        p.send_alarm_status = ALARM_CLEAR_SENT;
        p.need_start_flag = 0;
        return 0;
      }
    }
  }
  ORU_LOG(ORU_LOG_ERROR, "process check not ok, %s(%s) start fail, retcode=%d, detail_retcode=%d", p.name, p.para,
          retcode, detail);
  start_again(p);
  return -1;
}

