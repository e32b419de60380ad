// Item setters and getters.
#include <string.h>

#include "tlv/msg_obj.h"
#include "tlv/msg_obj_internal.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace msgobj {

namespace {

// The text and blob setters call this bare test so that one message can report range and length
// together; the scalar setters and the typed getters go through slot_in_range. The id is compared
// by its slot, not by its value: in an object of 5 slots, ids 0 to 3 (slots 1 to 4) and 4,095
// (slot 0) pass, while id 4 maps to slot 5 and fails.
bool in_range(const MSGOBJ_S *obj, nrv_u32 record_id, nrv_u32 item_id) {
  return record_id < obj->uiRecordNum && slot_of(item_id) < obj->uiItemNum;
}

// The record's items length after replacing the slot's value by one of new_len bytes; false (logged,
// DA_ERR_PARA) when it would not fit the record's 16-bit length, so the length query and the encoder
// can never disagree.
bool fits_record(MSGOBJ_S *obj, MSGOBJ_RECORD_S *rec, const MSGOBJ_ITEM_S *item, nrv_u32 new_len,
                 nrv_u32 record_id, nrv_u32 item_id, const char *func, nrv_u32 line) {
  // Summed in 32 bits, so a total above 65,535 is seen here instead of wrapping in the 16-bit
  // field.
  nrv_u32 total = rec->usLength;
  // A slot of length 0 is unused and has added nothing to the record, not even an item head, so
  // only a used slot is taken out first.
  if (item->usLength != 0) total -= item->usLength + MSGOBJ_ITEM_HEAD_LEN;
  // With two 30,000-byte blobs a record holds 60,008 bytes; a third blob of 6,000 would make
  // 60,008 + 6,004 = 66,012 and is refused.
  total += new_len + MSGOBJ_ITEM_HEAD_LEN;
  if (total <= MSGOBJ_MAX_RECORD_LEN) return true;
  ORU_LOG(ORU_LOG_ERROR,
          "Record (%u) would grow to (%u) bytes by item (%u) at (%d)'th line of function (%s), more than a record "
          "holds.",
          record_id, total, item_id, line, func);
  MSGOBJ_SetError(obj, DA_ERR_PARA);
  return false;
}

// Commits the item head and the new record length once the value is in place. The caller must have
// passed fits_record with the same new_len, since both lengths are narrowed to 16 bits here
// without another test.
void store(MSGOBJ_RECORD_S *rec, MSGOBJ_ITEM_S *item, nrv_u32 type, nrv_u32 item_id, nrv_u32 new_len) {
  // The head has 4 bits for the type and 12 for the id, hence the two masks; id 4,095 is kept as
  // 0xFFF.
  item->usType = type & 0xF;
  item->usCmo = item_id & 0xFFF;
  nrv_u32 total = rec->usLength;
  // The old length must be read before it is overwritten below. Replacing a 19-byte text by a
  // 3-byte one takes off 23 and adds 7, so the record counts the slot once however often it is
  // set.
  if (item->usLength != 0) total -= item->usLength + MSGOBJ_ITEM_HEAD_LEN;
  total += new_len + MSGOBJ_ITEM_HEAD_LEN;
  item->usLength = static_cast<nrv_u16>(new_len);
  rec->usLength = static_cast<nrv_u16>(total);
}

// False (logged, DA_ERR_PARA) when the record or item lies outside the object.
bool slot_in_range(MSGOBJ_S *obj, nrv_u32 record_id, nrv_u32 item_id, const char *func, nrv_u32 line) {
  if (in_range(obj, record_id, item_id)) return true;
  ORU_LOG(ORU_LOG_ERROR,
          "Parameter(input-record-id %d, input-item-id %d, obj-record-num %d, obj-item-num %d) at (%d)'th line "
          "of function (%s) is invalid.",
          record_id, item_id, obj->uiRecordNum, obj->uiItemNum, line, func);
  // The setters return nothing, so the flag is how their caller learns of a refusal.
  MSGOBJ_SetError(obj, DA_ERR_PARA);
  return false;
}

// False (logged, DA_ERR_PARA) when a scalar setter is given a width other than 1, 2, 4 or 8; what names
// the setter ("unsigned", "signed").
bool setter_width_ok(MSGOBJ_S *obj, nrv_u32 width, const char *what, const char *func, nrv_u32 line) {
  if (is_scalar_width(width)) return true;
  ORU_LOG(ORU_LOG_ERROR,
          "Parameter that the input length (%d) is not legal when setting item %s at (%d)'th line of "
          "function (%s).",
          width, what, line, func);
  MSGOBJ_SetError(obj, DA_ERR_PARA);
  return false;
}

// The slot for a getter, or null (logged, DA_ERR_PARA) when out of range.
MSGOBJ_ITEM_S *get_slot(MSGOBJ_S *obj, nrv_u32 record_id, nrv_u32 item_id, const char *func, nrv_u32 line) {
  // The range has to be tested first: record_at and item_at only compute an address and would
  // point outside the object for a bad id.
  if (!slot_in_range(obj, record_id, item_id, func, line)) return nullptr;
  return item_at(record_at(obj, record_id), slot_of(item_id));
}

// The slot for a getter of one item type, or null (logged) when out of range (DA_ERR_PARA) or holding
// another type (MSGOBJ_ERR_ITEM_TYPE); what names the getter ("signed", "blob").
MSGOBJ_ITEM_S *typed_slot(MSGOBJ_S *obj, nrv_u32 record_id, nrv_u32 item_id, nrv_u16 type, const char *what,
                          const char *func, nrv_u32 line) {
  MSGOBJ_ITEM_S *item = get_slot(obj, record_id, item_id, func, line);
  // A null slot was already logged and flagged by get_slot, so it is passed on as it is. An item
  // that was never set has type 0 in a new zeroed object and so ends in the type error below.
  if (item == nullptr || item->usType == type) return item;
  ORU_LOG(ORU_LOG_ERROR,
          "Item(record %d, item %d) type (%d) is wrong when getting item %s at (%d)'th line of function (%s).",
          record_id, item_id, item->usType, what, line, func);
  MSGOBJ_SetError(obj, MSGOBJ_ERR_ITEM_TYPE);
  return nullptr;
}

}  // namespace

void set_string_bytes(MSGOBJ_S *obj, nrv_u32 record_id, nrv_u32 item_id, const char *text, size_t len,
                      nrv_u16 type, const char *func, nrv_u32 line) {
  // The length is compared as a size_t, before it is narrowed to 32 bits further down, so a huge
  // len cannot turn into a small one.
  if (!in_range(obj, record_id, item_id) || len > MSGOBJ_MAX_STRING_LEN) {
    ORU_LOG(ORU_LOG_ERROR,
            "Parameter(input-record-id %d, input-item-id %d, obj-record-num %d, obj-item-num %d, string-length %d, "
            "line %d, FUNC %s) is invalid.",
            record_id, item_id, obj->uiRecordNum, obj->uiItemNum, static_cast<int>(len), line, func);
    MSGOBJ_SetError(obj, DA_ERR_PARA);
    return;
  }
  // Another type would make the slot unreadable through any getter and unencodable.
  if (!is_string_type(type)) {
    ORU_LOG(ORU_LOG_ERROR, "Item type (%d) is not legal when setting item string at (%d)'th line of function (%s).",
            type, line, func);
    MSGOBJ_SetError(obj, DA_ERR_PARA);
    return;
  }
  MSGOBJ_RECORD_S *rec = record_at(obj, record_id);
  MSGOBJ_ITEM_S *item = item_at(rec, slot_of(item_id));
  // The NUL counts in the item's length. An empty text therefore has length 1 and stays distinct
  // from an unused slot, whose length is 0.
  nrv_u32 new_len = static_cast<nrv_u32>(len) + 1;
  // Tested before memory is requested, so a text the record cannot hold takes nothing from the
  // value store.
  if (!fits_record(obj, rec, item, new_len, record_id, item_id, func, line)) return;
  auto *mem = static_cast<char *>(MSGOBJ_GetMem(obj, new_len));
  // The slot has not been changed up to here, so when the store is full an earlier value of the
  // item stays readable.
  if (mem == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Fail to get memory at (%d)'th line of function (%s).", line, func);
    MSGOBJ_SetError(obj, DA_FAIL);
    return;
  }
  // The source need not end in a NUL: exactly len bytes are copied and the terminator is written
  // separately, which makes the stored text usable as a C string by the getter and the listing.
  memcpy(mem, text, len);
  mem[len] = '\0';
  item->Value.pData = mem;
  store(rec, item, type, item_id, new_len);
}

// Refuses a bad range, width or type before it looks at the record, then stores the value inside
// the item itself, so no value-store memory is needed. The slot is written only after each test
// has passed.
void set_unsigned(MSGOBJ_S *obj, nrv_u32 record_id, nrv_u32 item_id, nrv_u64 val, nrv_u32 width, nrv_u16 type,
                  const char *func, nrv_u32 line) {
  if (!slot_in_range(obj, record_id, item_id, func, line)) return;
  if (!setter_width_ok(obj, width, "unsigned", func, line)) return;
  if (!is_unsigned_type(type)) {
    ORU_LOG(ORU_LOG_ERROR,
            "Item type (%d) is not legal when setting item unsigned at (%d)'th line of function (%s).", type, line,
            func);
    MSGOBJ_SetError(obj, DA_ERR_PARA);
    return;
  }
  MSGOBJ_RECORD_S *rec = record_at(obj, record_id);
  MSGOBJ_ITEM_S *item = item_at(rec, slot_of(item_id));
  if (!fits_record(obj, rec, item, width, record_id, item_id, func, line)) return;
  // Drops the bits above the width, so a getter that reads more bytes than were set sees zeros
  // there: 0x1FF at width 1 is stored as 0xFF. Width 8 is handled apart because shifting a 64-bit
  // value by 64 is undefined.
  item->Value.ullLong = width == 8 ? val : val & ((1ULL << (width * 8)) - 1);
  store(rec, item, type, item_id, width);
}

// Same path as set_unsigned, but there is no type argument, since signed items have a single type.
void set_signed(MSGOBJ_S *obj, nrv_u32 record_id, nrv_u32 item_id, nrv_s64 val, nrv_u32 width, const char *func,
                nrv_u32 line) {
  if (!slot_in_range(obj, record_id, item_id, func, line)) return;
  if (!setter_width_ok(obj, width, "signed", func, line)) return;
  MSGOBJ_RECORD_S *rec = record_at(obj, record_id);
  MSGOBJ_ITEM_S *item = item_at(rec, slot_of(item_id));
  if (!fits_record(obj, rec, item, width, record_id, item_id, func, line)) return;
  nrv_s64 v = val;
  // Each cast keeps the low bytes and extends their sign to 64 bits: 0x80 at width 1 becomes -128,
  // and 0x12348000 at width 2 becomes -32768. Width 8 needs no change and falls to the default.
  switch (width) {
    case 1: v = static_cast<nrv_s8>(val); break;
    case 2: v = static_cast<nrv_s16>(val); break;
    case 4: v = static_cast<nrv_s32>(val); break;
    default: break;
  }
  item->Value.llLong = v;
  store(rec, item, MSGOBJ_ITEM_TYPE_SIGNED, item_id, width);
}

// Copies the bytes into the value store, so the caller's buffer is free for reuse afterwards. The
// order is the same as for text: limits, record length, memory, copy, and the item head last.
void set_blob(MSGOBJ_S *obj, nrv_u32 record_id, nrv_u32 item_id, const void *data, nrv_u32 len, const char *func,
              nrv_u32 line) {
  // An empty blob is refused because length 0 is the mark of an unused slot; stored, it could not
  // be told from an item that was never set.
  if (data == nullptr || len == 0) {
    ORU_LOG(ORU_LOG_ERROR,
            "The input data is NULL or blob len is 0 when setting item blob at (%d)'th line of function (%s).", line,
            func);
    MSGOBJ_SetError(obj, DA_ERR_PARA);
    return;
  }
  if (!in_range(obj, record_id, item_id) || len > MSGOBJ_MAX_BLOB_LEN) {
    ORU_LOG(ORU_LOG_ERROR,
            "Parameter(input-record-id %d, input-item-id %d, obj-record-num %d, obj-item-num %d, blob-len %u) at "
            "(%d)'th line of function (%s) is invalid.",
            record_id, item_id, obj->uiRecordNum, obj->uiItemNum, len, line, func);
    MSGOBJ_SetError(obj, DA_ERR_PARA);
    return;
  }
  MSGOBJ_RECORD_S *rec = record_at(obj, record_id);
  MSGOBJ_ITEM_S *item = item_at(rec, slot_of(item_id));
  if (!fits_record(obj, rec, item, len, record_id, item_id, func, line)) return;
  void *mem = MSGOBJ_GetMem(obj, len);
  if (mem == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Fail to get memory when setting item blob at (%d)'th line of function (%s).", line,
            func);
    MSGOBJ_SetError(obj, DA_FAIL);
    return;
  }
  memcpy(mem, data, len);
  item->Value.pData = mem;
  store(rec, item, MSGOBJ_ITEM_TYPE_BLOB, item_id, len);
}

}  // namespace msgobj

using namespace msgobj;

// Turns a C string into counted bytes for set_string_bytes. The text is copied there, so the
// caller keeps ownership of pcStr.
void MSGOBJ_SetItemStringSub(void *pObj, nrv_u32 uiRecordId, nrv_u32 uiItemId, const char *pcStr, nrv_u16 usType,
                             const char *v_pFunction, nrv_u32 v_uiLine) {
  MSGOBJ_S *obj = checked_obj(pObj, "when setting item string.", v_pFunction, v_uiLine);
  if (obj == nullptr) return;
  if (pcStr == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "The input string is NULL at (%d)'th line of function (%s) when setting item string.",
            v_uiLine, v_pFunction);
    MSGOBJ_SetError(obj, DA_ERR_PARA);
    return;
  }
  // Bounded: one character past the limit is enough to refuse the text.
  size_t len = strnlen(pcStr, MSGOBJ_MAX_STRING_LEN + 1);
  // Ids are reduced modulo 4,096 before use, so an id of 4,096 addresses item 0 rather than being
  // refused.
  set_string_bytes(obj, uiRecordId, uiItemId % MSGOBJ_ITEM_ID_NUM, pcStr, len, usType, v_pFunction, v_uiLine);
}

void MSGOBJ_SetItemUnsignedSub(void *pObj, nrv_u32 uiRecordId, nrv_u32 uiItemId, nrv_u64 ullVal, nrv_u32 uiValLen,
                               nrv_u16 usType, const char *v_pFunction, nrv_u32 v_uiLine) {
  MSGOBJ_S *obj = checked_obj(pObj, "when setting item unsigned.", v_pFunction, v_uiLine);
  if (obj == nullptr) return;
  set_unsigned(obj, uiRecordId, uiItemId % MSGOBJ_ITEM_ID_NUM, ullVal, uiValLen, usType, v_pFunction, v_uiLine);
}

void MSGOBJ_SetItemSignedSub(void *pObj, nrv_u32 uiRecordId, nrv_u32 uiItemId, nrv_s64 llVal, nrv_u32 uiValLen,
                             const char *v_pFunction, nrv_u32 v_uiLine) {
  MSGOBJ_S *obj = checked_obj(pObj, "when setting item signed.", v_pFunction, v_uiLine);
  if (obj == nullptr) return;
  set_signed(obj, uiRecordId, uiItemId % MSGOBJ_ITEM_ID_NUM, llVal, uiValLen, v_pFunction, v_uiLine);
}

void MSGOBJ_SetItemBlobSub(void *pObj, nrv_u32 uiRecordId, nrv_u32 uiItemId, const void *pData,
                           nrv_u32 uiDataLen, const char *v_pFunction, nrv_u32 v_uiLine) {
  MSGOBJ_S *obj = checked_obj(pObj, "when setting item blob.", v_pFunction, v_uiLine);
  if (obj == nullptr) return;
  set_blob(obj, uiRecordId, uiItemId % MSGOBJ_ITEM_ID_NUM, pData, uiDataLen, v_pFunction, v_uiLine);
}

// Hands out the pointer held in the item, not a copy, so the caller must not free it. On each
// refusal *ppcStr is left as it was, so a caller should preset it or look at the flag.
void MSGOBJ_GetItemStringSub(void *pObj, nrv_u32 uiRecordId, nrv_u32 uiItemId, char **ppcStr,
                             const char *v_pFunction, nrv_u32 v_uiLine) {
  MSGOBJ_S *obj = checked_obj(pObj, "when getting item string.", v_pFunction, v_uiLine);
  if (obj == nullptr) return;
  if (ppcStr == nullptr) {
    ORU_LOG(ORU_LOG_ERROR,
            "The input string is NULL which is input at (%d)'th line of function (%s) when getting item string.",
            v_uiLine, v_pFunction);
    MSGOBJ_SetError(obj, DA_ERR_PARA);
    return;
  }
  uiItemId %= MSGOBJ_ITEM_ID_NUM;
  MSGOBJ_ITEM_S *item = get_slot(obj, uiRecordId, uiItemId, v_pFunction, v_uiLine);
  if (item == nullptr) return;
  // Three types share the text form, so typed_slot, which compares with a single type, does not
  // serve here. An unset item has type 0 and is refused as well.
  if (!is_string_type(item->usType)) {
    ORU_LOG(ORU_LOG_ERROR,
            "Item(record %d, item %d) type (%d) is not right when getting item string at (%d)'th line of function "
            "(%s).",
            uiRecordId, uiItemId, item->usType, v_uiLine, v_pFunction);
    MSGOBJ_SetError(obj, MSGOBJ_ERR_ITEM_TYPE);
    return;
  }
  *ppcStr = static_cast<char *>(item->Value.pData);
}

// The width asked for need not be the width stored. Reading 8 bytes from an item set at width 1
// gives the value with zeros above it; reading fewer bytes than were set gives only the low ones.
void MSGOBJ_GetItemUnsignedSub(void *pObj, nrv_u32 uiRecordId, nrv_u32 uiItemId, void *pVal, nrv_u32 uiValLen,
                               const char *v_pFunction, nrv_u32 v_uiLine) {
  MSGOBJ_S *obj = checked_obj(pObj, "when getting item unsigned.", v_pFunction, v_uiLine);
  if (obj == nullptr) return;
  if (pVal == nullptr) {
    ORU_LOG(ORU_LOG_ERROR,
            "The input value pointer is NULL which is input at (%d)'th line of function (%s) when getting item "
            "unsigned.",
            v_uiLine, v_pFunction);
    MSGOBJ_SetError(obj, DA_ERR_PARA);
    return;
  }
  uiItemId %= MSGOBJ_ITEM_ID_NUM;
  MSGOBJ_ITEM_S *item = get_slot(obj, uiRecordId, uiItemId, v_pFunction, v_uiLine);
  if (item == nullptr) return;
  if (!is_unsigned_type(item->usType)) {
    ORU_LOG(ORU_LOG_ERROR, "Item(record %d, item %d) type (%d) at (%d)'th line of function (%s) is wrong.",
            uiRecordId, uiItemId, item->usType, v_uiLine, v_pFunction);
    MSGOBJ_SetError(obj, MSGOBJ_ERR_ITEM_TYPE);
    return;
  }
  // Tested after the type, so a wrong type with a wrong width reports the type error. Without this
  // test the copy below could read past the 8-byte local.
  if (!is_scalar_width(uiValLen)) {
    ORU_LOG(ORU_LOG_ERROR, "Parameter that value length (%u) at (%d)'th line of function (%s) is not legal.",
            uiValLen, v_uiLine, v_pFunction);
    MSGOBJ_SetError(obj, DA_ERR_PARA);
    return;
  }
  nrv_u64 v = item->Value.ullLong;
  memcpy(pVal, &v, uiValLen);  // the low bytes on the little-endian hosts
}

// Works like the unsigned getter, but the stored value is already sign-extended, so -5 set at
// width 1 reads back as -5 at width 8 too.
void MSGOBJ_GetItemSignedSub(void *pObj, nrv_u32 uiRecordId, nrv_u32 uiItemId, void *pVal, nrv_u32 uiValLen,
                             const char *v_pFunction, nrv_u32 v_uiLine) {
  MSGOBJ_S *obj = checked_obj(pObj, "when getting item signed.", v_pFunction, v_uiLine);
  if (obj == nullptr) return;
  if (pVal == nullptr) {
    ORU_LOG(ORU_LOG_ERROR,
            "The input value pointer is NULL when getting item signed at (%d)'th line of function (%s).", v_uiLine,
            v_pFunction);
    MSGOBJ_SetError(obj, DA_ERR_PARA);
    return;
  }
  uiItemId %= MSGOBJ_ITEM_ID_NUM;
  MSGOBJ_ITEM_S *item = typed_slot(obj, uiRecordId, uiItemId, MSGOBJ_ITEM_TYPE_SIGNED, "signed", v_pFunction, v_uiLine);
  if (item == nullptr) return;
  if (!is_scalar_width(uiValLen)) {
    ORU_LOG(ORU_LOG_ERROR,
            "Parameter that value length (%u) is not legal when getting item signed at (%d)'th line of function "
            "(%s).",
            uiValLen, v_uiLine, v_pFunction);
    MSGOBJ_SetError(obj, DA_ERR_PARA);
    return;
  }
  nrv_s64 v = item->Value.llLong;
  memcpy(pVal, &v, uiValLen);
}

// Gives out the stored pointer and its length together, because a blob may contain zero bytes and
// has no terminator. Both outputs stay unchanged when the call is refused.
void MSGOBJ_GetItemBlobSub(void *pObj, nrv_u32 uiRecordId, nrv_u32 uiItemId, void **ppData, nrv_u32 *puiDataLen,
                           const char *v_pFunction, nrv_u32 v_uiLine) {
  MSGOBJ_S *obj = checked_obj(pObj, "when getting item blob.", v_pFunction, v_uiLine);
  if (obj == nullptr) return;
  if (ppData == nullptr || puiDataLen == nullptr) {
    ORU_LOG(ORU_LOG_ERROR,
            "The input data pointer or data-len pointer at (%d)'th line of function (%s) when getting item blob is "
            "NULL.",
            v_uiLine, v_pFunction);
    MSGOBJ_SetError(obj, DA_ERR_PARA);
    return;
  }
  uiItemId %= MSGOBJ_ITEM_ID_NUM;
  MSGOBJ_ITEM_S *item = typed_slot(obj, uiRecordId, uiItemId, MSGOBJ_ITEM_TYPE_BLOB, "blob", v_pFunction, v_uiLine);
  if (item == nullptr) return;
  *ppData = item->Value.pData;
  *puiDataLen = item->usLength;
}

// Returns 0 for a bad handle, an id out of range and an unset item alike. An id out of range is
// logged but leaves the error flag alone, so a caller can probe for an item without spoiling a
// later encode.
nrv_u16 MSGOBJ_GetItemTypeSub(void *pObj, nrv_u32 uiRecordId, nrv_u32 uiItemId, const char *v_pFunction,
                              nrv_u32 v_uiLine) {
  MSGOBJ_S *obj = checked_obj(pObj, "when getting item type.", v_pFunction, v_uiLine);
  if (obj == nullptr) return 0;
  uiItemId %= MSGOBJ_ITEM_ID_NUM;
  if (uiRecordId >= obj->uiRecordNum || slot_of(uiItemId) >= obj->uiItemNum) {
    ORU_LOG(ORU_LOG_ERROR, "Param is error, record id:(%d), Obj record num:(%d), item id:(%d), Obj item num:(%d).",
            uiRecordId, obj->uiRecordNum, uiItemId, obj->uiItemNum);
    return 0;
  }
  MSGOBJ_ITEM_S *item = item_at(record_at(obj, uiRecordId), slot_of(uiItemId));
  // The length decides whether the slot is in use; 0 is not the type of any settable item.
  return item->usLength == 0 ? 0 : item->usType;
}

// Gives the stored width of a number, the byte count of a blob, or a text's length with its NUL: 7
// for "pool-1". An unused slot and an id out of range both give 0, the latter without a log entry
// or the flag.
nrv_u16 MSGOBJ_GetItemLengthSub(void *pObj, nrv_u32 uiRecordId, nrv_u32 uiItemId, const char *v_pFunction,
                                nrv_u32 v_uiLine) {
  MSGOBJ_S *obj = checked_obj(pObj, "when getting item length.", v_pFunction, v_uiLine);
  if (obj == nullptr) return 0;
  uiItemId %= MSGOBJ_ITEM_ID_NUM;
  if (uiRecordId >= obj->uiRecordNum || slot_of(uiItemId) >= obj->uiItemNum) return 0;
  return item_at(record_at(obj, uiRecordId), slot_of(uiItemId))->usLength;
}
