// Heartbeat history records: the last 50 heartbeats sent or received, per local service.
#include <string.h>

#include "cm_log.h"
#include "cm_util.h"

namespace {

constexpr u32 kHbTimeTextLen = 32;

void cm_addHbRecord(hb_record_s *record, u32 ls_id, u64 session_id, u64 client_send_time) {
  if (record == nullptr) return;
  tvax_spinlock_lock(&record->lock);
  if (record->cur_counter >= CM_HB_RECORD_NUM) record->cur_counter = 0;
  const u32 slot = record->cur_counter;
  record->ls_id = ls_id;
  record->session_id[slot] = session_id;
  record->client_send_time[slot] = client_send_time;
  const s64 us = cm_get_usec();
  record->time[slot].tv_sec = static_cast<time_t>(us / 1000000);
  record->time[slot].tv_usec = static_cast<suseconds_t>(us % 1000000);
  record->cur_counter += 1;
  tvax_spinlock_unlock(&record->lock);
}

// One line per slot, oldest first. The received and the sent records each have their own statement,
// whose limiter lets the 50 lines of a print pass whole.
void cm_printHbRecord(hb_record_s *record, bool recv, const char *func, int line) {
  tvax_spinlock_lock(&record->lock);
  const u32 start = record->cur_counter < CM_HB_RECORD_NUM ? record->cur_counter : 0;
  for (u32 n = 0; n < CM_HB_RECORD_NUM; ++n) {
    const u32 slot = (start + n) % CM_HB_RECORD_NUM;
    char text[kHbTimeTextLen] = {0};
    const char *shown = cm_convert_time(text, sizeof(text), &record->time[slot]);
    const char *when = shown != nullptr ? shown : "";
    if (recv) {
      CM_LOG_CONT(CM_LOG_INFO, 60, 60, "ls_id=%u, session_id[%u]=%lu, time=%s, client_send_time=%lu, func=%s, line=%d.",
                  record->ls_id, slot, record->session_id[slot], when, record->client_send_time[slot], func, line);
    } else {
      CM_LOG_CONT(CM_LOG_INFO, 60, 60, "ls_id=%u, session_id[%u]=%lu, time=%s, client_send_time=%lu, func=%s, line=%d.",
                  record->ls_id, slot, record->session_id[slot], when, record->client_send_time[slot], func, line);
    }
  }
  tvax_spinlock_unlock(&record->lock);
}

}  // namespace

void CmInitHbRecord(hb_record_s *record) {
  if (record == nullptr) return;
  memset(record, 0, sizeof(*record));
  tvax_spinlock_init(&record->lock);
}

void CmFinitHbRecord(hb_record_s *record) {
  if (record != nullptr) tvax_spinlock_destroy(&record->lock);
}

void cm_addRecvHbRecord(hb_record_s *record, u32 ls_id, u64 session_id, u64 client_send_time) {
  cm_addHbRecord(record, ls_id, session_id, client_send_time);
}

void cm_addSendHbRecord(hb_record_s *record, u32 ls_id, u64 session_id, u64 client_send_time) {
  cm_addHbRecord(record, ls_id, session_id, client_send_time);
}

void cm_printRecvHbRecord(hb_record_s *record) {
  if (record == nullptr) return;
  CM_LOG(CM_LOG_INFO, "start: print recent recv hb record.");
  cm_printHbRecord(record, true, __func__, __LINE__);
  CM_LOG(CM_LOG_INFO, "end: print recent recv hb record.");
}

void cm_printSendHbRecord(hb_record_s *record) {
  if (record == nullptr) return;
  CM_LOG(CM_LOG_INFO, "start: print recent send hb record.");
  cm_printHbRecord(record, false, __func__, __LINE__);
  CM_LOG(CM_LOG_INFO, "end: print recent send hb record.");
}
