#include "osd_health.h"

#include <string.h>

#include "config/oru_conf_file.h"
#include "monitor_ops.h"
#include "out_reason.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"

osd_health_hooks g_osd_health_hooks;

int update_fault_recover_info(process_node_s *node) {
  if (node == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input parameter null.");
    return 1;
  }
  process_s &p = node->process;
  const int last = p.out_reason;
  ORU_LOG(ORU_LOG_INFO, "start to update_fault_recover_info, save last out_reason=%d", last);
  if (update_monitor_process(node, "auto_in_times", p.auto_in_times + 1) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "update_monitor_process failed, disk_sn is %s, type is auto_in_times", p.para);
  }
  if (update_monitor_process(node, "out_reason", 0) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "update_monitor_process failed, disk_sn is %s,type is out_reason", p.para);
  }
  if (update_monitor_process(node, "auto_in_reason_last_time", last) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "update_monitor_process failed, disk_sn is %s,type is auto_in_reason_last_time", p.para);
  }
  if (p.out_sys_resource == 1 && update_monitor_process(node, "out_sys_resource", 0) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "update_monitor_process failed, disk_sn is %s,type is SYS_RESOURCE_NO_EXCEED", p.para);
  }
  p.auto_in_check_times = 0;
  return 0;
}

int check_and_save_detail_retcode(process_node_s *node, int detail_retcode) {
  if (node == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input parameter null.");
    return 1;
  }
  const char *name = node->process.name;
  ORU_LOG(ORU_LOG_DEBUG, "check process[%s] start heartbeat, detail_retcode=%d", name, detail_retcode);
  if (detail_retcode != OSD_DETAIL_AIO_MAX_NR_SMALL) return 0;
  ORU_LOG(ORU_LOG_INFO, "process[%s] start detail_retcode=%d, need to save out_reason", name, detail_retcode);
  if (update_monitor_process(node, "out_reason", detail_retcode) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "modify_process_monitor_value failed.para=[%s]", node->process.para);
    return 1;
  }
  return 0;
}

int da_set_osd_out_reason(const core_agent_msg_t *record) {
  if (record == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "error, p_hb_req is null pointer");
    return 1;
  }
  record_ids ids(record);
  if (ids.name[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "invalid start heartbeat message");
    return 1;
  }
  if (strcmp(ids.name, "OSD") != 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid message, p_hb_req->name(%s)", ids.name);
    return 1;
  }
  const int code = record->detail_retcode;
  ORU_LOG(ORU_LOG_INFO, "revice %s process(para=%s) out_reason retcode=%d", ids.name, ids.para, code);
  if (modify_monitor_process("OSD", ids.para, "out_reason", code) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "modify_monitor_process failed.para=[%s]", ids.para);
    return 1;
  }
  modify_process_for_out_specail("OSD", ids.para, "out_reason", code);
  if (code == OSD_OUT_SYS_RESOURCE_B || code == OSD_OUT_SYS_RESOURCE_A) {
    int (*query)() = g_osd_health_hooks.query_sys_resource_stat;
    if (query == nullptr) {
      ORU_LOG(ORU_LOG_WARN, "no system resource query, OSD(%s) out reason %d taken as not exceeding", ids.para, code);
    } else if (query() == 1) {
      ORU_LOG(ORU_LOG_INFO, "OSD(%s)out reason sys resource exceed", ids.para);
      if (modify_monitor_process("OSD", ids.para, "out_sys_resource", 1) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "modify_monitor_process failed.para=[%s]", ids.para);
      }
    }
  }
  ORU_LOG(ORU_LOG_INFO, "da_set_osd_out_reason ok.");
  char file[ORU_DIR_LEN] = {0};
  if (DumpOruConfMonitorFilePath(file, sizeof(file)) != 0 || refresh_file_to_usb(file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh agentMonitor to usb failed");
  }
  return 0;
}
