// Encoded length, encoder and decoder.
#include <stdlib.h>
#include <string.h>

#include "tlv/msg_obj.h"
#include "tlv/msg_obj_internal.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace msgobj {

namespace {

// Fixed-width little-endian helpers for the wire; host order is little-endian on every agent host.
inline void put16(nrv_u8 *p, nrv_u16 v) { memcpy(p, &v, sizeof(v)); }
inline void put64(nrv_u8 *p, nrv_u64 v) { memcpy(p, &v, sizeof(v)); }
inline nrv_u16 get16(const nrv_u8 *p) {
  nrv_u16 v;
  memcpy(&v, p, sizeof(v));
  return v;
}
inline nrv_u64 get64(const nrv_u8 *p) {
  nrv_u64 v;
  memcpy(&v, p, sizeof(v));
  return v;
}

nrv_u32 encoded_length(MSGOBJ_S *obj) {
  nrv_u32 total = 0;
  for (nrv_u32 r = 0; r < obj->uiRecordNum; ++r) {
    const MSGOBJ_RECORD_S *rec = record_at(obj, r);
    if (rec->usLength != 0 || rec->ullOpCode != 0) total += MSGOBJ_RECORD_HEAD_LEN + rec->usLength;
  }
  return total;
}

// Writes one record's set items; the bytes written.
nrv_u32 MSGOBJ_FillDataInMsg(MSGOBJ_S *obj, MSGOBJ_RECORD_S *rec, nrv_u8 *out) {
  nrv_u8 *p = out;
  for (nrv_u32 s = 0; s < obj->uiItemNum; ++s) {
    const MSGOBJ_ITEM_S *item = item_at(rec, s);
    if (item->usLength == 0) continue;
    const unsigned type = item->usType;
    if (type == MSGOBJ_ITEM_TYPE_INVALID || type >= MSGOBJ_ITEM_TYPE_BUTT) {
      ORU_LOG(ORU_LOG_ERROR, "Data type (%d) is invalid.", type);
      continue;
    }
    put16(p, static_cast<nrv_u16>((item->usCmo << 4) | type));
    put16(p + 2, item->usLength);
    if (type == MSGOBJ_ITEM_TYPE_UNSIGNED || type == MSGOBJ_ITEM_TYPE_SIGNED || type == MSGOBJ_ITEM_TYPE_BOOL ||
        type == MSGOBJ_ITEM_TYPE_ENUM) {
      nrv_u64 v = item->Value.ullLong;
      memcpy(p + 4, &v, item->usLength);  // the low bytes
    } else {
      memcpy(p + 4, item->Value.pData, item->usLength);
    }
    p += MSGOBJ_ITEM_HEAD_LEN + item->usLength;
  }
  return static_cast<nrv_u32>(p - out);
}

nrv_u64 MSGOBJ_GetUnsignedData(const nrv_u8 *p, nrv_u32 n) {
  switch (n) {
    case 1: return p[0];
    case 2: return get16(p);
    case 4: {
      nrv_u32 v;
      memcpy(&v, p, sizeof(v));
      return v;
    }
    case 8: return get64(p);
    default:
      ORU_LOG(ORU_LOG_ERROR, "Parameter that value length (%u) is not legal when getting unsigned data.", n);
      return 0;
  }
}

nrv_s64 MSGOBJ_GetSignedData(const nrv_u8 *p, nrv_u32 n) {
  switch (n) {
    case 1: return static_cast<nrv_s8>(p[0]);
    case 2: return static_cast<nrv_s16>(get16(p));
    case 4: {
      nrv_s32 v;
      memcpy(&v, p, sizeof(v));
      return v;
    }
    case 8: return static_cast<nrv_s64>(get64(p));
    default:
      ORU_LOG(ORU_LOG_ERROR, "Parameter that value length (%u) is not legal when getting signed data.", n);
      return 0;
  }
}

// The object is dense (every record has a slot for every id up to the widest one), so a short message
// of many records and one high item id would unfold into tens of megabytes. A decoded object may take
// kDecodeBaseBytes (one record of every id) plus kDecodeHeadFactor bytes per record and item header.
// Headers, not message bytes, set the budget: re-encoding a cleanly decoded object keeps every record
// and item but may shorten its texts, and the shorter message must decode again.
constexpr size_t kDecodeBaseBytes = 64 * 1024;
constexpr size_t kDecodeHeadFactor = 64;

// Checks the whole structure before anything is allocated and creates an object of the counted size.
MSGOBJ_S *MSGOBJ_CountAndCreatObj(const nrv_u8 *msg, nrv_u32 len, const char *func, nrv_u32 line) {
  nrv_u32 records = 0;
  size_t head_bytes = 0;
  nrv_u32 max_slot = 1;
  nrv_u32 off = 0;
  while (off < len) {
    if (len - off < MSGOBJ_RECORD_HEAD_LEN) {
      ORU_LOG(ORU_LOG_ERROR, "param error");
      return nullptr;
    }
    nrv_u64 opcode = get64(msg + off);
    nrv_u32 rec_len = get16(msg + off + 8);
    if (rec_len > len - off - MSGOBJ_RECORD_HEAD_LEN) {
      ORU_LOG(ORU_LOG_ERROR, "param error");
      return nullptr;
    }
    if (opcode == 0 && rec_len == 0) {
      ORU_LOG(ORU_LOG_ERROR, "The input opcode or record length is 0 when count and create object.");
      return nullptr;
    }
    const nrv_u8 *items = msg + off + MSGOBJ_RECORD_HEAD_LEN;
    nrv_u32 pos = 0;
    while (pos < rec_len) {
      if (rec_len - pos < MSGOBJ_ITEM_HEAD_LEN) {
        ORU_LOG(ORU_LOG_ERROR, "param error");
        return nullptr;
      }
      nrv_u32 word = get16(items + pos);
      nrv_u32 n = get16(items + pos + 2);
      nrv_u32 end = pos + MSGOBJ_ITEM_HEAD_LEN + n;
      if (end > rec_len) {
        ORU_LOG(ORU_LOG_ERROR, "Item (%d)'s length (%d) is lager than record length (%d) when count and create object.",
                word >> 4, end, rec_len);
        return nullptr;
      }
      nrv_u32 slot = slot_of(word >> 4);
      if (slot > max_slot) max_slot = slot;
      head_bytes += MSGOBJ_ITEM_HEAD_LEN;
      pos = end;
    }
    head_bytes += MSGOBJ_RECORD_HEAD_LEN;
    off += MSGOBJ_RECORD_HEAD_LEN + rec_len;
    // Stop counting as soon as the message holds more records than an object can.
    if (++records > MSGOBJ_MAX_RECORD_NUM) break;
  }
  if (records <= MSGOBJ_MAX_RECORD_NUM) {
    size_t need = sizeof(MSGOBJ_S) + records * record_size(max_slot + 1);
    if (need > kDecodeBaseBytes + kDecodeHeadFactor * head_bytes) {
      ORU_LOG(ORU_LOG_ERROR,
              "Message of (%u) records up to item (%u) would take (%zu) bytes from (%u) bytes at (%d)'th line of "
              "function (%s) when decoding message.",
              records, max_slot - 1, need, len, line, func);
      return nullptr;
    }
  }
  MSGOBJ_S *obj = nullptr;
  if (records <= MSGOBJ_MAX_RECORD_NUM) obj = alloc_obj(records, max_slot + 1);
  if (obj == nullptr) {
    ORU_LOG(ORU_LOG_ERROR,
            "Fail to create object which is input at (%d)'th line of function (%s) when decoding message.", line,
            func);
  }
  return obj;
}

// Fills the object from the already checked message; item faults set the object's flag.
void MSGOBJ_RestoreDataToObj(MSGOBJ_S *obj, const nrv_u8 *msg, nrv_u32 len, const char *func, nrv_u32 line) {
  nrv_u32 off = 0;
  for (nrv_u32 r = 0; off < len; ++r) {
    nrv_u64 opcode = get64(msg + off);
    nrv_u32 rec_len = get16(msg + off + 8);
    const nrv_u8 *items = msg + off + MSGOBJ_RECORD_HEAD_LEN;
    MSGOBJ_RECORD_S *rec = record_at(obj, r);
    for (nrv_u32 pos = 0; pos < rec_len;) {
      nrv_u32 word = get16(items + pos);
      nrv_u32 n = get16(items + pos + 2);
      const nrv_u8 *value = items + pos + MSGOBJ_ITEM_HEAD_LEN;
      pos += MSGOBJ_ITEM_HEAD_LEN + n;
      nrv_u32 type = word & 0xF;
      nrv_u32 id = word >> 4;
      if (item_at(rec, slot_of(id))->usLength != 0) {
        // An encoder writes each id once; a repeat would silently replace the first value.
        ORU_LOG(ORU_LOG_ERROR, "Item (%u) appears again in record (%u) when restore data to object.", id, r);
        MSGOBJ_SetError(obj, DA_ERR_PARA);
        continue;
      }
      switch (type) {
        case MSGOBJ_ITEM_TYPE_BLOB:
          set_blob(obj, r, id, value, n, func, line);
          break;
        case MSGOBJ_ITEM_TYPE_STRING:
        case MSGOBJ_ITEM_TYPE_ARRAY:
        case MSGOBJ_ITEM_TYPE_JSON:
          // The last value byte is the text's NUL: the text is what lies before it, up to a first NUL.
          // The message itself is never written.
          if (n == 0) {
            ORU_LOG(ORU_LOG_ERROR, "Item (%u) of type (%u) has no value when restore data to object.", id, type);
            MSGOBJ_SetError(obj, DA_ERR_PARA);
            break;
          }
          set_string_bytes(obj, r, id, reinterpret_cast<const char *>(value),
                           strnlen(reinterpret_cast<const char *>(value), n - 1), static_cast<nrv_u16>(type), func,
                           line);
          break;
        case MSGOBJ_ITEM_TYPE_UNSIGNED:
        case MSGOBJ_ITEM_TYPE_BOOL:
        case MSGOBJ_ITEM_TYPE_ENUM:
          set_unsigned(obj, r, id, MSGOBJ_GetUnsignedData(value, n), n, static_cast<nrv_u16>(type), func, line);
          break;
        case MSGOBJ_ITEM_TYPE_SIGNED:
          set_signed(obj, r, id, MSGOBJ_GetSignedData(value, n), n, func, line);
          break;
        default:
          // Not stored, so a re-encoding would lose it (or leave an empty record): the caller must know.
          ORU_LOG(ORU_LOG_ERROR, "Item type (%d) is wrong when restore data to object.", type);
          MSGOBJ_SetError(obj, DA_ERR_PARA);
          break;
      }
    }
    rec->ullOpCode = opcode;
    off += MSGOBJ_RECORD_HEAD_LEN + rec_len;
  }
  obj->uiMsgLength = off;
}

}  // namespace

}  // namespace msgobj

using namespace msgobj;

nrv_s32 MSGOBJ_GetObjInfoSub(void *pObj, nrv_u32 *puiMsgLen, nrv_u32 *puiRecordNum, nrv_u64 *pullOpcode,
                             const char *v_pFunction, nrv_u32 v_uiLine) {
  MSGOBJ_S *obj = checked_obj(pObj, "when getting object information.", v_pFunction, v_uiLine);
  if (obj == nullptr) return DA_FAIL;
  obj->uiMsgLength = encoded_length(obj);
  if (puiMsgLen != nullptr) *puiMsgLen = obj->uiMsgLength;
  if (puiRecordNum != nullptr) *puiRecordNum = obj->uiRecordNum;
  if (pullOpcode != nullptr) *pullOpcode = record_at(obj, 0)->ullOpCode;
  return DA_OK;
}

nrv_s32 MSGOBJ_EncodeSub(void *pObj, void *pMsg, nrv_u32 uiMsgMaxLen, const char *v_pFunction, nrv_u32 v_uiLine) {
  MSGOBJ_S *obj = checked_obj(pObj, "when encoding object.", v_pFunction, v_uiLine);
  if (obj == nullptr) return DA_FAIL;
  if (pMsg == nullptr || uiMsgMaxLen == 0) {
    ORU_LOG(ORU_LOG_ERROR,
            "The input message is invalid or the message length (%u) is invalid which is input at (%d)'th line of "
            "function (%s) when encoding object.",
            uiMsgMaxLen, v_uiLine, v_pFunction);
    return DA_ERR_PARA;
  }
  if (obj->iErrFlag != 0) {
    ORU_LOG(ORU_LOG_ERROR, "There have errors when set item for function (%s).", v_pFunction);
    return DA_FAIL;
  }
  nrv_u32 length = encoded_length(obj);
  obj->uiMsgLength = length;
  if (uiMsgMaxLen < length) {
    ORU_LOG(ORU_LOG_ERROR, "The input object's length (%u) is larger than object's real length (%u) from function (%s).",
            uiMsgMaxLen, length, v_pFunction);
    return DA_FAIL;
  }
  auto *out = static_cast<nrv_u8 *>(pMsg);
  for (nrv_u32 r = 0; r < obj->uiRecordNum; ++r) {
    MSGOBJ_RECORD_S *rec = record_at(obj, r);
    if (rec->usLength == 0 && rec->ullOpCode == 0) continue;
    put64(out, rec->ullOpCode);
    put16(out + 8, rec->usLength);
    out += MSGOBJ_RECORD_HEAD_LEN;
    out += MSGOBJ_FillDataInMsg(obj, rec, out);
  }
  return DA_OK;
}

void *MSGOBJ_DecodeSub(const void *pMsg, nrv_u32 uiMsgLen, const char *v_pFunction, nrv_u32 v_uiLine) {
  if (pMsg == nullptr || uiMsgLen == 0) {
    ORU_LOG(ORU_LOG_ERROR,
            "The message is invalid or message length is invalid which is input at (%d)'th line of function (%s) "
            "when decoding message.",
            v_uiLine, v_pFunction);
    return nullptr;
  }
  const auto *msg = static_cast<const nrv_u8 *>(pMsg);
  MSGOBJ_S *obj = MSGOBJ_CountAndCreatObj(msg, uiMsgLen, v_pFunction, v_uiLine);
  if (obj == nullptr) return nullptr;
  MSGOBJ_RestoreDataToObj(obj, msg, uiMsgLen, v_pFunction, v_uiLine);
  return obj;
}

nrv_s32 MSGOBJ_EncodeToNewBufferSub(void *pObj, void **ppMsg, nrv_u32 *puiMsgLen, const char *v_pFunction,
                                    nrv_u32 v_uiLine) {
  if (ppMsg == nullptr || puiMsgLen == nullptr || MSGOBJ_GetLastErrorSub(pObj, v_pFunction, v_uiLine) != 0) {
    MSGOBJ_DestroySub(pObj, v_pFunction, v_uiLine);
    return 1;
  }
  nrv_u32 len = 0;
  nrv_s32 ret = MSGOBJ_GetObjInfoSub(pObj, &len, nullptr, nullptr, v_pFunction, v_uiLine);
  if (ret != 0 || len == 0xFFFFFFFFu || len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "get msg object info failed : %d (%s:%u)", ret, v_pFunction, v_uiLine);
    MSGOBJ_DestroySub(pObj, v_pFunction, v_uiLine);
    return 1;
  }
  // An object never encodes to more than its 64 KiB of values and headers.
  void *buf = calloc(1, static_cast<size_t>(len) + 1);
  if (buf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc (%u) fail (%s:%u)", len + 1, v_pFunction, v_uiLine);
    MSGOBJ_DestroySub(pObj, v_pFunction, v_uiLine);
    return 1;
  }
  ret = MSGOBJ_EncodeSub(pObj, buf, len, v_pFunction, v_uiLine);
  MSGOBJ_DestroySub(pObj, v_pFunction, v_uiLine);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "encode msg object failed : %d (%s:%u)", ret, v_pFunction, v_uiLine);
    free(buf);
    return 1;
  }
  *ppMsg = buf;
  *puiMsgLen = len;
  return 0;
}
