// Component requests 0x3 and 0x4: an alarm raised or cleared through the node's fault-management
// library on a component's behalf. The component always gets a result answer (status 0) unless the
// answer object itself cannot be made.
#include <stdio.h>
#include <string.h>

#include "fml.h"
#include "rep/component_request.h"
#include "rep/component_request_items.h"
#include "tlv/msg_obj.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

// Copies a text into a record field, cut to the field's size less its NUL.
void CopyCut(char *field, size_t size, const char *text) { snprintf(field, size, "%s", text); }

// The id is item 64, read as a signed 8-byte number, unlike the 4-byte numbers below. The alarm is
// touched only when the read succeeds.
int GetAlarmInternalIdFromTlv(void *obj, FML_ALARM_STRU *alarm) {
  int64_t id = 0;
  int ret = component_req::ReadScalar(obj, 64, MSGOBJ_ITEM_TYPE_SIGNED, 8, &id);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get alarm_id fail: %d", ret);
    return ret;
  }
  alarm->i_internal_id = id;
  return 0;
}

// Walks a table pairing each item number with the record member it fills, so another 4-byte number
// needs only a row. All three are required: the first that cannot be read ends the walk, leaving
// the earlier ones set.
int GetAlarmReqIntValueFromTlv(void *obj, FML_ALARM_STRU *alarm) {
  struct Field {
    nrv_u32 item;
    const char *name;
    int32_t FML_ALARM_STRU::*field;
  };
  static constexpr Field kFields[] = {{65, "alarm_level", &FML_ALARM_STRU::i_alarm_level},
                                      {66, "alarm_cause", &FML_ALARM_STRU::i_alarm_cause},
                                      {67, "dt_time", &FML_ALARM_STRU::i_dt_time}};
  for (const Field &f : kFields) {
    int32_t v = 0;
    int ret = component_req::ReadScalar(obj, f.item, MSGOBJ_ITEM_TYPE_SIGNED, 4, &v);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get %s fail: %d", f.name, ret);
      return ret;
    }
    alarm->*f.field = v;
  }
  return 0;
}

// Fills the record from the request's message object. Items 64 to 70 are required and 71 is
// optional. Whatever goes wrong, the caller gets DA_ERR_PARA, while the precise reason is only
// logged.
int get_alarm_req_from_tlv(const norvane_agent_req_hdr *req, FML_ALARM_STRU *alarm) {
  if (req->length < COMPONENT_REQ_MIN_LEN) {
    ORU_LOG(ORU_LOG_ERROR, "input length(%u) is smaller than needed length(%u).", req->length,
            COMPONENT_REQ_MIN_LEN);
    return DA_ERR_PARA;
  }
  auto *obj = reinterpret_cast<MSGOBJ_S *>(req->value);
  // The value is used as an in-memory object, not as bytes to decode, so the null and magic tests
  // must come before its record count is looked at.
  if (obj == nullptr || obj->uiMagic != MSGOBJ_MAGIC || obj->uiRecordNum != 1) {
    ORU_LOG(ORU_LOG_ERROR, "The object is invalid or number is not 1 when encoding object.");
    return DA_ERR_PARA;
  }
  if (GetAlarmInternalIdFromTlv(obj, alarm) != 0) return DA_ERR_PARA;
  int ret = GetAlarmReqIntValueFromTlv(obj, alarm);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get alarm req int value from tlv fail: %d", ret);
    return DA_ERR_PARA;
  }
  // The size is stored beside the pointer because sizeof on the char pointer would give the
  // pointer's size, not the array's.
  struct Text {
    nrv_u32 item;
    const char *name;
    char *field;
    size_t size;
  };
  const Text texts[] = {{68, "sv_moc", alarm->sv_moc, sizeof(alarm->sv_moc)},
                        {69, "sv_resourceID", alarm->sv_resourceID, sizeof(alarm->sv_resourceID)},
                        {70, "sv_location_info", alarm->sv_location_info, sizeof(alarm->sv_location_info)}};
  for (const Text &t : texts) {
    char *text = nullptr;
    ret = component_req::ReadText(obj, t.item, &text);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get %s fail: %d", t.name, ret);
      return DA_ERR_PARA;
    }
    CopyCut(t.field, t.size, text);
  }
  char *extra = nullptr;
  // A missing text is logged as information only, and the field stays empty because the handler
  // zeroed the record.
  ret = component_req::ReadText(obj, 71, &extra);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_INFO, "get sv_additional_info fail: %d", ret);
  } else {
    CopyCut(alarm->sv_additional_info, sizeof(alarm->sv_additional_info), extra);
  }
  return 0;
}

// The type is 0 to raise an alarm and 1 to clear it. The library's own error code goes to the log;
// the component sees DA_ERR_INNER_ERROR.
int send_component_alarm(FML_ALARM_STRU *alarm, int type) {
  alarm->i_alarm_type = type;
  ORU_LOG(ORU_LOG_INFO, "alarmid=%llu, type=%d, level=%d, cause=%d, time=%d,moc=%s, resourceID=%s, location_info=%s",
          static_cast<unsigned long long>(alarm->i_internal_id), alarm->i_alarm_type, alarm->i_alarm_level,
          alarm->i_alarm_cause, alarm->i_dt_time, alarm->sv_moc, alarm->sv_resourceID, alarm->sv_location_info);
  int ret = OM_SendAlarm(alarm);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "send component alarm fail (%d)", ret);
    return DA_ERR_INNER_ERROR;
  }
  return 0;
}

// Puts the result answer in the response: status 0, or 500013 without an answer when it cannot be made.
int Answer(norvane_agent_rsp_hdr *rsp, nrv_u64 result, nrv_u32 opcode) {
  void *obj = get_tlv_from_alarm_rsq(result, opcode);
  if (obj == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "create tlv msg fail");
    ORU_LOG(ORU_LOG_ERROR, "get tlv fail");
    rsp->status = DA_ERR_MALLOC_FAIL;
    return DA_ERR_MALLOC_FAIL;
  }
  // The object is handed over through the response and must not be released here.
  rsp->value = static_cast<uint8_t *>(obj);
  rsp->length = 1;
  rsp->status = 0;
  return 0;
}

}  // namespace

int norvane_agent_upload_component_alarm(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is null");
    return DA_ERR_PARA;
  }
  // Cleared first, so the path where no answer can be made leaves no stale value or length behind.
  rsp->status = 0;
  rsp->length = 0;
  rsp->value = nullptr;
  FML_ALARM_STRU alarm;
  // Zeroing makes every field the request does not supply read as 0 or an empty text.
  memset(&alarm, 0, sizeof(alarm));
  auto opcode = static_cast<nrv_u32>(req->type);
  if (get_alarm_req_from_tlv(req, &alarm) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get alarm req fail");
    // A bad request is still answered. DA_ERR_PARA travels inside the answer object, while the
    // response status and the return value are both 0 if that object could be made.
    return Answer(rsp, DA_ERR_PARA, opcode);
  }
  ORU_LOG(ORU_LOG_INFO, "to be alarm or resume cluster alarm. alarm_type=%d", req->type);
  int result = 0;
  if (opcode == COMPONENT_UPLOAD_ALARM) {
    result = send_component_alarm(&alarm, 0);
  } else if (opcode == COMPONENT_UPLOAD_RESUME) {
    result = send_component_alarm(&alarm, 1);
  } else {
    ORU_LOG(ORU_LOG_ERROR, "alarm type is wrong: %d", req->type);
    // An unknown opcode sends nothing to the library but is answered like any other result.
    result = DA_ERR_TYPE;
  }
  ORU_LOG(ORU_LOG_INFO, "alarm send result: %d", result);
  // The return value tells whether an answer was made, not whether the alarm was sent: a failed
  // send still returns 0, with its code inside the answer.
  int ret = Answer(rsp, static_cast<nrv_u64>(result), opcode);
  if (ret == 0) ORU_LOG(ORU_LOG_INFO, "alarm send finish");
  return ret;
}
