// The resend thread "cmckfault": once a second it resends every pending fault report of the
// report-fault table, five times at most, and drops records with nothing left to report.
#include <pthread.h>
#include <string.h>

#include "cm_agent.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "tvax_time.h"

cm_agent_schedule_global_s g_cm_agent_schedule_global;

namespace {
bool g_resend_started = false;  // a start-up retried after a failure starts no second thread
}

s32 cm_agent_instance_send_fault_req(void *pHt_data) {
  auto *rec = static_cast<cm_agent_instance_ht_data_s *>(pHt_data);
  for (CM_AGENT_CMC_MAP_INFO_S &slot : rec->conInfo.cmcInfo) {
    if (slot.needReportFault != 1) continue;
    if (slot.reportTimes >= CMA_RESEND_MAX) {
      CM_LOG(CM_LOG_ERR, "CMA: report time out ,lsid (%u) version(%u) cmsession(%lu).", rec->conInfo.lsid,
             rec->conInfo.version, slot.cmSession);
      slot.needReportFault = 0;
      slot.reportTimes = 0;
      continue;
    }
    slot.reportTimes += 1;
    CM_LOG(CM_LOG_INFO, "CMA: report time(%u) ,lsid (%u) version(%u) cmsession(%lu).", slot.reportTimes,
           rec->conInfo.lsid, rec->conInfo.version, slot.cmSession);
    CM_reportProcessFaultInfo(rec, slot.fault_type);
  }
  if (cm_agent_jude_instance_can_delete(rec) == 1) cm_agent_rf_instance_ht_remove(rec->conInfo.lsid);
  return 0;
}

void cm_agent_send_all_fault(void) {
  CM_BIG_LOCK();
  (void)cm_agent_rf_instance_ht_foreach(cm_agent_instance_send_fault_req);
  CM_BIG_UNLOCK();
}

void *cm_agent_check_report_fault(void *arg) {
  pthread_setname_np(pthread_self(), "cmckfault");
  while (g_cm_agent_schedule_global.start_flag == 1) {
    cm_agent_send_all_fault();
    tvax_usleep(CMA_RESEND_INTERVAL_US);
  }
  return arg;
}

s32 cm_agent_schedule_init(void) {
  if (g_resend_started) return 0;
  memset(&g_cm_agent_schedule_global, 0, sizeof g_cm_agent_schedule_global);
  g_cm_agent_schedule_global.start_flag = 1;
  const int ret = pthread_create(&g_cm_agent_schedule_global.hb_tid, nullptr, cm_agent_check_report_fault, nullptr);
  if (ret == 0) {
    g_resend_started = true;
    (void)pthread_detach(g_cm_agent_schedule_global.hb_tid);
  }
  return ret;
}
