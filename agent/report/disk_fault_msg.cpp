// The system-disk fault message and the reading of the vemra service's answer: message objects only,
// apart from the service that sends them.
#include <stdlib.h>

#include "report/report_disk_fault.h"
#include "tlv/msg_obj.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

// On success the caller owns the buffer in *msg and gives it back through DestroySysDiskFaultMsg.
// On failure neither output is written.
int CreateSysDiskFaultMsg(void *context, void **msg, nrv_u32 *msgLen) {
  auto *c = static_cast<const ReportInfoContext *>(context);
  if (c == nullptr || msg == nullptr || msgLen == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input context or msg info or msg len is null!");
    return 1;
  }
  if (!ReportInfoContextValid(c) || c->num > MSGOBJ_MAX_RECORD_NUM) {
    ORU_LOG(ORU_LOG_ERROR, "Create msg for report sys disk fault failed!");
    return 1;
  }
  void *obj = MSGOBJ_CreateSub(c->num, CMO_ITEM_UPTIME, __func__, __LINE__);
  if (obj == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Create msg for report sys disk fault failed!");
    return 1;
  }
  // One record for each reported fault, all with the context's opcode. The setters' results are
  // not looked at here; the object's last error is read after the loop.
  for (nrv_u32 i = 0; i < c->num; ++i) {
    const ReportInfo &r = c->reportInfo[i];
    MSGOBJ_SetRecordOpcodeSub(obj, i, c->opcode, __func__, __LINE__);
    MSGOBJ_SetItemUnsignedSub(obj, i, CMO_ITEM_DISK_FAULT_TYPE, static_cast<nrv_u32>(r.diskFaultType), 4,
                              MSGOBJ_ITEM_TYPE_UNSIGNED, __func__, __LINE__);
    MSGOBJ_SetItemUnsignedSub(obj, i, CMO_ITEM_SLOT_ID, static_cast<nrv_u32>(r.slotId), 4, MSGOBJ_ITEM_TYPE_UNSIGNED,
                              __func__, __LINE__);
    MSGOBJ_SetItemUnsignedSub(obj, i, CMO_ITEM_REPORT_TYPE, static_cast<nrv_u32>(r.reportType), 4,
                              MSGOBJ_ITEM_TYPE_UNSIGNED, __func__, __LINE__);
    MSGOBJ_SetItemUnsignedSub(obj, i, CMO_ITEM_UPTIME, r.timeStamp, 8, MSGOBJ_ITEM_TYPE_UNSIGNED, __func__, __LINE__);
    ORU_LOG(ORU_LOG_INFO, "record(%d) :diskFaultType(%u), slotId(%u), reportType(%u), timeStamp(%llu)!",
            static_cast<int>(i), static_cast<unsigned>(r.diskFaultType), static_cast<unsigned>(r.slotId),
            static_cast<unsigned>(r.reportType), static_cast<unsigned long long>(r.timeStamp));
  }
  int ret = MSGOBJ_GetLastErrorSub(obj, __func__, __LINE__);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set msg obj info failed : %d", ret);
    MSGOBJ_DestroySub(obj, __func__, __LINE__);
    return 1;
  }
  nrv_u32 len = 0;
  // The encoded length is asked for first, to size the buffer. As len must be below the limit, len
  // + 1 neither exceeds it nor wraps.
  ret = MSGOBJ_GetObjInfoSub(obj, &len, nullptr, nullptr, __func__, __LINE__);
  if (ret != 0 || len == 0 || len >= ORU_MEM_SIZE_LIMIT) {
    ORU_LOG(ORU_LOG_ERROR, "get msg object info failed : %d", ret);
    MSGOBJ_DestroySub(obj, __func__, __LINE__);
    return 1;
  }
  // The buffer has one byte more than the message. The encoder is told of len + 1, while the
  // caller gets len.
  void *buf = ORU_ZMALLOC_SIZE_LIMITED(static_cast<size_t>(len) + 1);
  if (buf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc msg info failed.");
    MSGOBJ_DestroySub(obj, __func__, __LINE__);
    return 1;
  }
  ret = MSGOBJ_EncodeSub(obj, buf, len + 1, __func__, __LINE__);
  // The object is released before the result is examined, so both outcomes free it and only buf is
  // left for the error path.
  MSGOBJ_DestroySub(obj, __func__, __LINE__);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "encode msg object failed : %d", ret);
    free(buf);
    // The encoder's own code is passed on here, where the other failures answer 1; callers should
    // test for non-zero.
    return ret;
  }
  *msg = buf;
  *msgLen = len;
  return 0;
}

// The length is not needed for the release, and a null msg is harmless because free ignores it.
void DestroySysDiskFaultMsg(void *msg, nrv_u32 msgLen) {
  (void)msgLen;
  free(msg);
}

// Answers 0 only when the result item was read; on failure *result keeps its old value.
int ParseRespSysDiskFaultResult(const void *answer, nrv_u32 length, nrv_s32 *result) {
  if (result == nullptr) return 1;
  // An absent or empty answer never reaches the decoder; it becomes a null object and takes the
  // same error path as a failed decode.
  void *obj = answer != nullptr && length != 0 ? MSGOBJ_DecodeSub(answer, length, __func__, __LINE__) : nullptr;
  if (obj == nullptr || MSGOBJ_GetLastErrorSub(obj, __func__, __LINE__) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "parse tlv msg fail");
    if (answer != nullptr && length != 0) {
      oru_hex_log(ORU_LOG_INFO, oru_log_basename(__FILE__), __LINE__, __func__, const_cast<void *>(answer),
                  static_cast<int>(length));
    }
    if (obj != nullptr) MSGOBJ_DestroySub(obj, __func__, __LINE__);
    return 1;
  }
  MSGOBJ_PrintObjSub(obj, __func__, __LINE__);
  // The item is read as 64 bits, but only the low 32 are handed out, taken as signed: 0xFFFFFFFF
  // becomes -1, and higher bits are dropped.
  nrv_s64 value = 0;
  int ret = 0;
  // The type is checked before the read, so an item that is not signed ends as an error instead of
  // being converted.
  if (MSGOBJ_GetItemTypeSub(obj, 0, SYS_DISK_FAULT_RESULT_ITEM, __func__, __LINE__) != MSGOBJ_ITEM_TYPE_SIGNED) {
    ret = MSGOBJ_ERR_ITEM_TYPE;
  } else {
    MSGOBJ_GetItemSignedSub(obj, 0, SYS_DISK_FAULT_RESULT_ITEM, &value, sizeof(value), __func__, __LINE__);
    // The error has to be fetched before the object is destroyed below.
    ret = MSGOBJ_GetLastErrorSub(obj, __func__, __LINE__);
  }
  MSGOBJ_DestroySub(obj, __func__, __LINE__);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get tlv response msg fail, ret(%d).", ret);
    return 1;
  }
  *result = static_cast<nrv_s32>(static_cast<nrv_u32>(static_cast<nrv_u64>(value) & 0xFFFFFFFFULL));
  return 0;
}

