#include "rep/component_request_items.h"

#include <string.h>

#include "rep/component_request.h"
#include "tlv/msg_obj.h"
#include "utility/norvane_agent_err.h"

namespace component_req {

namespace {

// The flag set by the reads so far, cleared for the next read.
int TakeError(void *obj) {
  nrv_s32 err = static_cast<MSGOBJ_S *>(obj)->iErrFlag;
  MSGOBJ_ClearErrorSub(obj, __func__, __LINE__);
  return err;
}

}  // namespace

int ReadScalar(void *obj, nrv_u32 item, nrv_u16 type, nrv_u32 width, void *out) {
  MSGOBJ_ClearErrorSub(obj, __func__, __LINE__);
  if (MSGOBJ_GetItemTypeSub(obj, 0, item, __func__, __LINE__) != type ||
      MSGOBJ_GetItemLengthSub(obj, 0, item, __func__, __LINE__) != width) {
    return DA_ERR_PARA;
  }
  if (type == MSGOBJ_ITEM_TYPE_SIGNED) {
    MSGOBJ_GetItemSignedSub(obj, 0, item, out, width, __func__, __LINE__);
  } else {
    MSGOBJ_GetItemUnsignedSub(obj, 0, item, out, width, __func__, __LINE__);
  }
  return TakeError(obj);
}

int ReadText(void *obj, nrv_u32 item, char **text) {
  MSGOBJ_ClearErrorSub(obj, __func__, __LINE__);
  if (MSGOBJ_GetItemTypeSub(obj, 0, item, __func__, __LINE__) != MSGOBJ_ITEM_TYPE_STRING) return DA_ERR_PARA;
  char *got = nullptr;
  MSGOBJ_GetItemStringSub(obj, 0, item, &got, __func__, __LINE__);
  int err = TakeError(obj);
  if (err != 0) return err;
  if (got == nullptr || got[0] == '\0') return DA_ERR_PARA;
  *text = got;
  return 0;
}

int ReadBlob(void *obj, nrv_u32 item, void **data, nrv_u32 *len) {
  MSGOBJ_ClearErrorSub(obj, __func__, __LINE__);
  MSGOBJ_GetItemBlobSub(obj, 0, item, data, len, __func__, __LINE__);
  return TakeError(obj);
}

void *ResultObject(nrv_u64 result, nrv_u32 opcode) {
  void *obj = MSGOBJ_CreateSub(1, MSGOBJ_ITEM_ID_NUM - 1, __func__, __LINE__);
  if (obj == nullptr) return nullptr;
  MSGOBJ_SetRecordOpcodeSub(obj, 0, opcode, __func__, __LINE__);
  MSGOBJ_SetItemUnsignedSub(obj, 0, COMPONENT_RESULT_ITEM, result, 8, MSGOBJ_ITEM_TYPE_UNSIGNED, __func__,
                            __LINE__);
  if (MSGOBJ_GetLastErrorSub(obj, __func__, __LINE__) != 0) {
    MSGOBJ_DestroySub(obj, __func__, __LINE__);
    return nullptr;
  }
  return obj;
}

}  // namespace component_req

void *get_tlv_from_alarm_rsq(nrv_u64 result, nrv_u32 opcode) { return component_req::ResultObject(result, opcode); }
