// Shared inside the codec: object layout access, handle check, error flag, value store and the byte-level
// setters the decoder restores through.
#pragma once

#include <stddef.h>

#include "tlv/msg_obj.h"

namespace msgobj {

inline size_t record_size(nrv_u32 item_num) { return sizeof(MSGOBJ_RECORD_S) + item_num * sizeof(MSGOBJ_ITEM_S); }

inline MSGOBJ_RECORD_S *record_at(MSGOBJ_S *obj, nrv_u32 record_id) {
  return reinterpret_cast<MSGOBJ_RECORD_S *>(obj->aucRecords + record_id * record_size(obj->uiItemNum));
}

inline MSGOBJ_ITEM_S *item_at(MSGOBJ_RECORD_S *rec, nrv_u32 slot) {
  return reinterpret_cast<MSGOBJ_ITEM_S *>(rec->aucItems + slot * sizeof(MSGOBJ_ITEM_S));
}

// Item id 4,095 lives in slot 0, ids 0, 1, 2 ... in slots 1, 2, 3 ...
inline nrv_u32 slot_of(nrv_u32 item_id) { return (item_id + 1) % MSGOBJ_ITEM_ID_NUM; }

inline bool is_string_type(unsigned type) {
  return type == MSGOBJ_ITEM_TYPE_STRING || type == MSGOBJ_ITEM_TYPE_ARRAY || type == MSGOBJ_ITEM_TYPE_JSON;
}
inline bool is_unsigned_type(unsigned type) {
  return type == MSGOBJ_ITEM_TYPE_UNSIGNED || type == MSGOBJ_ITEM_TYPE_BOOL || type == MSGOBJ_ITEM_TYPE_ENUM;
}
inline bool is_scalar_width(nrv_u32 len) { return len == 1 || len == 2 || len == 4 || len == 8; }

// The object behind a handle, or null (logged with the operation's wording) when it is not one.
MSGOBJ_S *checked_obj(void *handle, const char *when, const char *func, nrv_u32 line);

void MSGOBJ_SetError(MSGOBJ_S *obj, nrv_s32 err);

// Value-store bytes for one value, or null (logged, flag 1).
void *MSGOBJ_GetMem(MSGOBJ_S *obj, nrv_u32 size);

// The text setter on counted bytes (the text is the first len bytes, no NUL needed); the public setter
// and the decoder both end here.
void set_string_bytes(MSGOBJ_S *obj, nrv_u32 record_id, nrv_u32 item_id, const char *text, size_t len,
                      nrv_u16 type, const char *func, nrv_u32 line);
void set_unsigned(MSGOBJ_S *obj, nrv_u32 record_id, nrv_u32 item_id, nrv_u64 val, nrv_u32 width, nrv_u16 type,
                  const char *func, nrv_u32 line);
void set_signed(MSGOBJ_S *obj, nrv_u32 record_id, nrv_u32 item_id, nrv_s64 val, nrv_u32 width, const char *func,
                nrv_u32 line);
void set_blob(MSGOBJ_S *obj, nrv_u32 record_id, nrv_u32 item_id, const void *data, nrv_u32 len, const char *func,
              nrv_u32 line);

// A new zeroed object (arguments already checked), or null.
MSGOBJ_S *alloc_obj(nrv_u32 record_num, nrv_u32 item_num);

}  // namespace msgobj
