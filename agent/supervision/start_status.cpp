// Start results the processes report in their start records, kept until the start is judged.
#include <string.h>

#include "monitor_thread.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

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
  char name[PROCESS_NAME_LEN];
  char para[PROCESS_PARA_LEN];
  snprintf(name, sizeof(name), "%.*s", static_cast<int>(sizeof(record->name)), record->name);
  snprintf(para, sizeof(para), "%.*s", static_cast<int>(sizeof(record->para)), record->para);
  if (name[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "invalid start heartbeat message");
    return 1;
  }
  std::lock_guard<std::mutex> g(g_process_status_tbl.proc_start_list_lock);
  int i = find_row(name, para);
  if (i < 0 && g_process_status_tbl.proc_start_num >= START_PROCESS_STATUS_NUM) {
    ORU_LOG(ORU_LOG_ERROR, "process table is full(num=%d), why?", g_process_status_tbl.proc_start_num);
    return 1;
  }
  if (i >= 0) {
    ORU_LOG(ORU_LOG_INFO, "find process(name=%s,para=%s, retcode=%d, detail_retcode=%d)", name, para, record->retcode,
            record->detail_retcode);
  } else {
    ORU_LOG(ORU_LOG_DEBUG, "can not find process(name=%s,para=%s, retcode=%d, detail_retcode=%d) in tbl, insert it",
            name, para, record->retcode, record->detail_retcode);
    i = g_process_status_tbl.proc_start_num++;
    start_process_status_ret_t &r = g_process_status_tbl.proc_start_list[i];
    memcpy(r.process_name, name, sizeof(name));
    memcpy(r.process_para, para, sizeof(para));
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
  int last = --g_process_status_tbl.proc_start_num;
  memmove(&rows[i], &rows[i + 1], sizeof(rows[0]) * static_cast<size_t>(last - i));
  memset(&rows[last], 0, sizeof(rows[0]));
  return 0;
}

// The evaluation of starts is not in this build: a start cannot be judged, and the record is left to
// the time-out accounting of its heartbeats.
int check_process_start_status(process_node_s *p_process) {
  ORU_LOG(ORU_LOG_ERROR, "start evaluation of process(%s,%s) not available in this build", p_process->process.name,
          p_process->process.para);
  return 1;
}
