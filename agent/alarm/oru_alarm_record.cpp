#include "alarm/oru_alarm_record.h"

#include <stdarg.h>
#include <string.h>
#include <time.h>

#include "safemem.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

// A bounded copy of one text into the field of the same size; the count includes the NUL, so a text
// that fills its whole field is refused before anything past the field is read.
int copy_record_text(char *dst, size_t size, const char *src) {
  size_t n = strnlen(src, size);
  errno_t rc = memcpy_s(dst, size, src, n + 1);
  if (rc != EOK) {
    ORU_LOG(ORU_LOG_ERROR, "memcpy_s failed %d", rc);
    return DA_FAIL;
  }
  return DA_OK;
}

}  // namespace

int translate_alarm_msg(const oru_alarm_t *src, FML_ALARM_STRU *dst) {
  if (src == nullptr || dst == nullptr) return DA_FAIL;
  dst->i_internal_id = src->internal_id;
  dst->i_alarm_type = src->alarm_type;
  dst->i_alarm_level = src->alarm_level;
  dst->i_alarm_cause = src->alarm_cause;
  dst->i_dt_time = src->dt_time;
  if (copy_record_text(dst->sv_moc, sizeof(dst->sv_moc), src->sv_moc) != DA_OK ||
      copy_record_text(dst->sv_resourceID, sizeof(dst->sv_resourceID), src->sv_resourceID) != DA_OK ||
      copy_record_text(dst->sv_location_info, sizeof(dst->sv_location_info), src->sv_location_info) != DA_OK ||
      copy_record_text(dst->sv_additional_info, sizeof(dst->sv_additional_info), src->sv_additional_info) != DA_OK) {
    return DA_FAIL;
  }
  return DA_OK;
}

int oru_send_alarm(const oru_alarm_t *alarm) {
  if (alarm == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null oru alarm message");
    return DA_ERR_PARA;
  }
  auto *fml = static_cast<FML_ALARM_STRU *>(ORU_ZMALLOC(sizeof(FML_ALARM_STRU)));
  if (fml == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "alloc memory for fml alarm failed");
    return DA_FAIL;
  }
  int ret = translate_alarm_msg(alarm, fml);
  if (ret != DA_OK) {
    ORU_LOG(ORU_LOG_ERROR, "translate alarm message failed %d", ret);
    UVO_MEM_FREE(fml);
    return DA_FAIL;
  }
  // Logged from the checked copy: every text there is terminated inside its field.
  ORU_LOG(ORU_LOG_INFO,
          "send alarm, id = 0x%llX, type = %s, level = %d, cause = %d, time = %llu, moc = %s, resource = %s, "
          "location = %s, addation = %s",
          static_cast<unsigned long long>(fml->i_internal_id), fml->i_alarm_type == ORU_ALARM_TYPE_RAISE ? "alarm" : "resume",
          static_cast<int>(fml->i_alarm_level), static_cast<int>(fml->i_alarm_cause),
          static_cast<unsigned long long>(static_cast<nrv_u32>(fml->i_dt_time)), fml->sv_moc, fml->sv_resourceID,
          fml->sv_location_info, fml->sv_additional_info);
  ret = OM_SendAlarm(fml);
  UVO_MEM_FREE(fml);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "send bmc alarm failed %d", ret);
    return DA_FAIL;
  }
  ORU_LOG(ORU_LOG_INFO, "send alarm success");
  return DA_OK;
}

int OruSendOperationLog(nrv_s64 id, const char *locationInfoFmt, ...) {
  auto *alarm = static_cast<oru_alarm_t *>(ORU_ZMALLOC(sizeof(oru_alarm_t)));
  if (alarm == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "allocate alarm strcuture failed");
    return DA_ERR_INNER_ERROR;
  }
  alarm->internal_id = id;
  alarm->alarm_type = ORU_ALARM_TYPE_OPERATION_LOG;
  alarm->alarm_level = 2;
  alarm->dt_time = static_cast<nrv_s32>(time(nullptr));
  alarm->alarm_cause = 0;
  (void)strcpy_s(alarm->sv_moc, sizeof(alarm->sv_moc), "Sys_handles");
  (void)strcpy_s(alarm->sv_resourceID, sizeof(alarm->sv_resourceID), "KL_AGENT");
  int n = -1;
  if (locationInfoFmt != nullptr) {
    va_list ap;
    va_start(ap, locationInfoFmt);
    n = vsnprintf_s(alarm->sv_location_info, sizeof(alarm->sv_location_info), sizeof(alarm->sv_location_info) - 1,
                    locationInfoFmt, ap);
    va_end(ap);
  }
  if (n <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "format location info failed");
    UVO_MEM_FREE(alarm);
    return DA_ERR_INNER_ERROR;
  }
  int ret = oru_send_alarm(alarm);
  UVO_MEM_FREE(alarm);
  if (ret != DA_OK) {
    ORU_LOG(ORU_LOG_ERROR, "send operation log failed: %d, id: %lld", ret, static_cast<long long>(id));
    return DA_FAIL;
  }
  ORU_LOG(ORU_LOG_INFO, "send operation log success, id: %lld", static_cast<long long>(id));
  return DA_OK;
}
