// Debug listing of an object in the run log.
#include "tlv/msg_obj.h"
#include "secretmask/secret_mask.h"
#include "tlv/msg_obj_internal.h"
#include "utility/oru_log.h"

namespace {

using namespace msgobj;

// Expects a used slot: the caller skips those of length 0, whose text pointer would be null in a
// new object.
void print_item(const MSGOBJ_ITEM_S *item) {
  const unsigned type = item->usType;
  ORU_LOG(ORU_LOG_DEBUG, "itemid=%d type=%d length=%hu", item->usCmo, type, static_cast<unsigned short>(item->usLength));
  switch (type) {
    case MSGOBJ_ITEM_TYPE_STRING:
    case MSGOBJ_ITEM_TYPE_ARRAY:
      // Items carry no names, but a text item may hold name=value words.
      ORU_LOG(ORU_LOG_DEBUG, "value=%s",
              nrv_mask_secret_fields(static_cast<const char *>(item->Value.pData)).c_str());
      break;
    case MSGOBJ_ITEM_TYPE_UNSIGNED:
    case MSGOBJ_ITEM_TYPE_BOOL:
    case MSGOBJ_ITEM_TYPE_ENUM:
    case MSGOBJ_ITEM_TYPE_SIGNED: {
      // A width that is not 1, 2, 4 or 8 is logged as an error, and the value is then listed as 0.
      if (!is_scalar_width(item->usLength)) {
        ORU_LOG(ORU_LOG_ERROR, "Data usleng (%d) is invalid.", item->usLength);
      }
      // The stored value is already masked or sign-extended from its width.
      const nrv_u64 v = is_scalar_width(item->usLength) ? item->Value.ullLong : 0;
      // The value is carried as unsigned bits; casting back to signed prints -3 as -3 instead of a
      // huge number.
      if (type == MSGOBJ_ITEM_TYPE_SIGNED) {
        ORU_LOG(ORU_LOG_DEBUG, "value=%lld", static_cast<long long>(v));
      } else {
        ORU_LOG(ORU_LOG_DEBUG, "value=%llu", static_cast<unsigned long long>(v));
      }
      break;
    }
    // JSON and blob items end here, so only their type is logged and not their content.
    default:
      ORU_LOG(ORU_LOG_ERROR, "Data type (%d) is can't print.", type);
      break;
  }
}

}  // namespace

void MSGOBJ_PrintObjSub(void *pObj, const char *v_pFunction, nrv_u32 v_uiLine) {
  MSGOBJ_S *obj = checked_obj(pObj, "when encoding object.", v_pFunction, v_uiLine);
  if (obj == nullptr) return;
  for (nrv_u32 r = 0; r < obj->uiRecordNum; ++r) {
    MSGOBJ_RECORD_S *rec = record_at(obj, r);
    // A record with neither opcode nor items is left out of the listing. Opcode 0 alone is not
    // enough to skip it, as such a record may hold items.
    if (rec->ullOpCode == 0 && rec->usLength == 0) continue;
    ORU_LOG(ORU_LOG_DEBUG, "record_index=%u opcode=%llu,record_len=%d", r,
            static_cast<unsigned long long>(rec->ullOpCode), rec->usLength);
    // Goes by slot, so item 4,095 in slot 0 is listed before item 0.
    for (nrv_u32 s = 0; s < obj->uiItemNum; ++s) {
      const MSGOBJ_ITEM_S *item = item_at(rec, s);
      if (item->usLength != 0) print_item(item);
    }
  }
}
