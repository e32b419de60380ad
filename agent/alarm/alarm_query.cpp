// The agent alarm list, its row of the alarm query, and the start-up step "UvoAlarm".
#include <errno.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "alarm/oru_agent_alarm.h"
#include "safemem/safemem.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

// Holds the agent alarm list with its count and mutex, and turns it into one process's row of an
// alarm query. A query allocates a record sized by the count, copies the alarms into it under the
// list lock, then names the record and claims a slot for it in the caller's collection. The count
// and the chain must agree, as one sizes the record and the other fills it. The start-up step
// loads the raised-alarm list first, then resets this one.
norvane_alarm_list g_uvo_alarm_list = {PTHREAD_MUTEX_INITIALIZER, 0, {&g_uvo_alarm_list.alarm_list,
                                                                      &g_uvo_alarm_list.alarm_list}};

namespace {

// Copies a text into a shorter field of the query entry; a text that doesn't fit leaves it empty.
void copy_query_text(char *dst, size_t size, const char *src, size_t src_size, const char *field) {
  // strnlen bounds the read, so a source field without a terminating zero isn't read past its end.
  errno_t rc = strncpy_s(dst, size, src, strnlen(src, src_size));
  if (rc != 0) {
    dst[0] = '\0';
    ORU_LOG(ORU_LOG_ERROR, "strncpy_s %s failed, nRet = %d", field, rc);
  }
}

}  // namespace

int alarm_list_init() {
  ORU_LOG(ORU_LOG_DEBUG, "alarm list start init");
  g_uvo_alarm_list.alarm_num = 0;
  list_init_head(&g_uvo_alarm_list.alarm_list);
  int rc = pthread_mutex_init(&g_uvo_alarm_list.alarm_list_lock, nullptr);
  // EBUSY reports a mutex that is already initialised, which is accepted here; any other failure
  // ends the process.
  if (rc != 0 && rc != EBUSY) {
    ORU_LOG(ORU_LOG_ERROR, "alarm list lock init failed %d", rc);
    abort();
  }
  ORU_LOG(ORU_LOG_DEBUG, "alarm list init end");
  return 0;
}

void switch_query_alarm_info(const norvane_alarm_info *src, alarm_entry_t *dst) {
  if (src == nullptr || dst == nullptr) return;
  dst->i_internal_id = src->internal_id;
  dst->i_alarm_type = src->alarm_type;
  dst->i_alarm_level = src->alarm_level;
  dst->i_alarm_cause = src->alarm_cause;
  dst->i_dt_time = src->dt_time;
  copy_query_text(dst->sv_moc, sizeof dst->sv_moc, src->sv_moc, sizeof src->sv_moc, "sv_moc");
  copy_query_text(dst->sv_resourceID, sizeof dst->sv_resourceID, src->sv_resourceID, sizeof src->sv_resourceID,
                  "sv_resourceID");
  copy_query_text(dst->sv_location_info, sizeof dst->sv_location_info, src->sv_location_info,
                  sizeof src->sv_location_info, "sv_location_info");
  copy_query_text(dst->sv_additional_info, sizeof dst->sv_additional_info, src->sv_additional_info,
                  sizeof src->sv_additional_info, "sv_additional_info");
}

int get_uvo_alarm_info(const char *process_name, nrv_u32 timeout, nrv_u32 type,
                       all_process_alarm_t *all_process_alarms, const char *manager_ip) {
  (void)timeout;
  (void)type;
  (void)manager_ip;
  ORU_LOG(ORU_LOG_DEBUG, "get uvo alarm begin");
  if (process_name == nullptr || all_process_alarms == nullptr) return 1;
  // Sized and filled under one hold of the lock, so an alarm added meanwhile can't overrun the record.
  pthread_mutex_lock(&g_uvo_alarm_list.alarm_list_lock);
  nrv_u32 num = g_uvo_alarm_list.alarm_num;
  // The entries follow the record in the same block: with 3 alarms it is one record plus 3
  // alarm_entry_t. An empty list still yields a record, with alarm_num 0.
  auto *record = static_cast<process_alarm_info_t *>(
      ORU_ZMALLOC_SIZE_LIMITED(sizeof(process_alarm_info_t) + sizeof(alarm_entry_t) * num));
  if (record == nullptr) {
    pthread_mutex_unlock(&g_uvo_alarm_list.alarm_list_lock);
    return 1;
  }
  nrv_u32 filled = 0;
  // If the chain is longer than the count, the surplus is left out; if it is shorter, alarm_num
  // takes the number really copied.
  for (list_head_t *p = g_uvo_alarm_list.alarm_list.next; p != &g_uvo_alarm_list.alarm_list && filled < num;
       p = p->next) {
    switch_query_alarm_info(list_entry(p, norvane_alarm_info, alarm_chain), &record->alarms[filled++]);
  }
  pthread_mutex_unlock(&g_uvo_alarm_list.alarm_list_lock);
  // A name that fills the whole field leaves no room for the terminating zero; strncpy_s then
  // fails and the record is freed before a slot is claimed.
  errno_t rc = strncpy_s(record->process_name, sizeof record->process_name, process_name,
                         strnlen(process_name, sizeof record->process_name));
  if (rc != 0) {
    ORU_LOG(ORU_LOG_ERROR, "strncpy_s failed,nRet = %d", rc);
    UVO_MEM_FREE(record);
    return 1;
  }
  record->status = 0;
  record->alarm_num = filled;
  // The atomic step gives concurrent callers different slots. It also counts refused calls, so
  // alarm_index can go past the number of slots.
  nrv_u16 slot = __atomic_fetch_add(&all_process_alarms->alarm_index, 1, __ATOMIC_SEQ_CST);
  if (slot >= ORU_ALARM_QUERY_MAX_PROCESS) {
    ORU_LOG(ORU_LOG_ERROR, "alarm query collection full, slot %u", static_cast<unsigned>(slot));
    UVO_MEM_FREE(record);
    return 1;
  }
  // The collection holds the record from here on, so it is no longer freed in this function.
  all_process_alarms->process_alarms[slot] = record;
  ORU_LOG(ORU_LOG_DEBUG, "get uvo alarm end");
  return 0;
}

int InitUvoAlarm() {
  if (oru_alarm_init() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane agent alarm init failed");
    return 1;
  }
  if (alarm_list_init() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "alarm list init failed");
    return 1;
  }
  return 0;
}
