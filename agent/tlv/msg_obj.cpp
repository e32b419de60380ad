// Object life cycle, error flag, value store and record opcodes.
#include <stdlib.h>
#include <string.h>

#include "tlv/msg_obj.h"
#include "tlv/msg_obj_internal.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace msgobj {

// Manages the life of a message object: one zeroed allocation for header and records, plus
// separately allocated value blocks reached through apMem. The public operations that take a
// handle pass it through checked_obj first, so a null pointer or wrong magic ends the call before
// any record is touched. Later failures are logged and mostly left in iErrFlag, which stays set
// across calls until it is cleared. Extending moves the value blocks to a larger object, and
// destroying frees them before the object itself.
MSGOBJ_S *checked_obj(void *handle, const char *when, const char *func, nrv_u32 line) {
  auto *obj = static_cast<MSGOBJ_S *>(handle);
  if (obj == nullptr || obj->uiMagic != MSGOBJ_MAGIC) {
    ORU_LOG(ORU_LOG_ERROR, "The object is invalid which is input at (%d)'th line of function (%s) %s", line,
            func != nullptr ? func : "", when);
    return nullptr;
  }
  return obj;
}

void MSGOBJ_SetError(MSGOBJ_S *obj, nrv_s32 err) { obj->iErrFlag = err; }

// Callers check the ranges first. At the limits, 1,024 records of 4,096 slots need 1,024 * (10 +
// 4,096 * 12) = 50,341,888 bytes plus the header, which still fits 32 bits. The zero fill matters:
// it makes each slot unused, clears the error flag and leaves apMem[0] null, so the first
// MSGOBJ_GetMem call starts block 0.
MSGOBJ_S *alloc_obj(nrv_u32 record_num, nrv_u32 item_num) {
  auto *obj = static_cast<MSGOBJ_S *>(calloc(1, sizeof(MSGOBJ_S) + record_num * record_size(item_num)));
  if (obj == nullptr) return nullptr;
  obj->uiMagic = MSGOBJ_MAGIC;
  obj->uiRecordNum = record_num;
  obj->uiItemNum = item_num;
  return obj;
}

// Values go into the current block while it has strictly more free bytes than needed; otherwise a new
// block is started and the rest of the old one is abandoned. A value over a block's size gets a block
// of its own, which then has no free bytes.
void *MSGOBJ_GetMem(MSGOBJ_S *obj, nrv_u32 size) {
  if (size == 0) {
    ORU_LOG(ORU_LOG_ERROR, "param is wrong");
    MSGOBJ_SetError(obj, DA_FAIL);
    return nullptr;
  }
  // After a 100-byte value in a new block, usMemFree is 7,900, so the next value starts at offset
  // 8,000 - 7,900 = 100. The offset assumes a block of standard size; an oversized block has
  // usMemFree 0 and never gets here. Values are packed without alignment.
  if (obj->apMem[obj->usMemIndex] != nullptr && obj->usMemFree > size) {
    auto *p = static_cast<nrv_u8 *>(obj->apMem[obj->usMemIndex]) + (MSGOBJ_MEM_BLOCK_SIZE - obj->usMemFree);
    obj->usMemFree = static_cast<nrv_u16>(obj->usMemFree - size);
    return p;
  }
  nrv_u16 index = obj->usMemIndex;
  if (obj->apMem[index] != nullptr) {
    // Each oversized value uses up one of the eight block entries, so the store can run out of
    // entries while holding few values.
    if (index + 1 >= MSGOBJ_MEM_BLOCK_NUM) {
      ORU_LOG(ORU_LOG_ERROR, "There does not have enough memory when getting memory, it already used (%d) blocks.",
              MSGOBJ_MEM_BLOCK_NUM);
      MSGOBJ_SetError(obj, DA_FAIL);
      return nullptr;
    }
    ++index;
  }
  nrv_u32 block = size > MSGOBJ_MEM_BLOCK_SIZE ? size : MSGOBJ_MEM_BLOCK_SIZE;
  void *mem = malloc(block);
  if (mem == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Fail to allocate fail memory.");
    MSGOBJ_SetError(obj, DA_FAIL);
    return nullptr;
  }
  // The index and free count change only after malloc has succeeded, so a failed request leaves
  // the current block usable for smaller values.
  obj->apMem[index] = mem;
  obj->usMemIndex = index;
  // Fits 16 bits: size is at least 1, so at most 7,999 bytes remain.
  obj->usMemFree = static_cast<nrv_u16>(block - size);
  return mem;
}

}  // namespace msgobj

using namespace msgobj;

void *MSGOBJ_CreateSub(nrv_u32 uiMaxRecord, nrv_u32 uiMaxItemId, const char *v_pFunction, nrv_u32 v_uiLine,
                       nrv_u64 v_ullCallerAddr) {
  (void)v_ullCallerAddr;
  // The id must be checked before slot_of, which wraps at 4,096 and would turn a too large id into
  // a small slot.
  if (uiMaxRecord == 0 || uiMaxRecord > MSGOBJ_MAX_RECORD_NUM || uiMaxItemId >= MSGOBJ_ITEM_ID_NUM) {
    ORU_LOG(ORU_LOG_ERROR,
            "The input param(max-record-num %u, max-item-num %u) is invalid when create obj at line (%d) of "
            "function (%s).",
            uiMaxRecord, uiMaxItemId, v_uiLine, v_pFunction);
    return nullptr;
  }
  // Id 10 lies in slot 11 and needs 12 slots; id 4,095 lies in slot 0 and needs just one.
  MSGOBJ_S *obj = alloc_obj(uiMaxRecord, slot_of(uiMaxItemId) + 1);
  if (obj == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "The (%d)'th line of (%s) allocate buffer for message object failed.", v_uiLine,
            v_pFunction);
  }
  return obj;
}

void *MSGOBJ_ExtendSub(void *pObj, nrv_u32 uiMaxRecord, nrv_u32 uiMaxItemId, const char *v_pFunction,
                       nrv_u32 v_uiLine) {
  MSGOBJ_S *old = checked_obj(pObj, "when extending object.", v_pFunction, v_uiLine);
  if (old == nullptr) return nullptr;
  // An id out of range becomes 0 slots, which the next check refuses because an object has at
  // least one.
  nrv_u32 item_num = uiMaxItemId < MSGOBJ_ITEM_ID_NUM ? slot_of(uiMaxItemId) + 1 : 0;
  if (uiMaxRecord < old->uiRecordNum || uiMaxRecord > MSGOBJ_MAX_RECORD_NUM || item_num < old->uiItemNum) {
    ORU_LOG(ORU_LOG_ERROR,
            "The input param(max-record-num %u, max-item-num %u) is invalid when extending object at line (%d) "
            "of function (%s).",
            uiMaxRecord, uiMaxItemId, v_uiLine, v_pFunction);
    MSGOBJ_SetError(old, DA_ERR_PARA);
    return nullptr;
  }
  // The old object is still unchanged here, so a failed allocation leaves it usable and its error
  // flag as it was.
  MSGOBJ_S *obj = alloc_obj(uiMaxRecord, item_num);
  if (obj == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "The (%d)'th line of (%s) allocate buffer for message object failed.", v_uiLine,
            v_pFunction);
    return nullptr;
  }
  memcpy(obj, old, sizeof(MSGOBJ_S));  // magic, flag, length and the value store
  // The header copy brought in the old counts. They must be replaced before record_at is used on
  // the new object, since the slot count sets the distance between records.
  obj->uiRecordNum = uiMaxRecord;
  obj->uiItemNum = item_num;
  // A slot keeps its number (slot = id + 1 mod 4,096), so each old record is a prefix of the new one.
  for (nrv_u32 r = 0; r < old->uiRecordNum; ++r) {
    // Records are copied one at a time because their spacing differs: with 3 slots record 1 starts
    // 46 bytes into the records, with 5 slots 70. The added slots stay zero, thus unused.
    memcpy(record_at(obj, r), record_at(old, r), record_size(old->uiItemNum));
  }
  // The new object now owns the value blocks, and item pointers into them stay valid because the
  // blocks do not move.
  memset(old->apMem, 0, sizeof(old->apMem));
  old->uiMagic = 0;
  free(old);
  return obj;
}

void MSGOBJ_DestroySub(void *pObj, const char *v_pFunction, nrv_u32 v_uiLine) {
  MSGOBJ_S *obj = checked_obj(pObj, "when destroying message.", v_pFunction, v_uiLine);
  if (obj == nullptr) return;
  // Blocks are filled from index 0 upward, so usMemIndex is the last one in use. If no value was
  // stored, entry 0 is null and free ignores it.
  for (nrv_u32 i = 0; i <= obj->usMemIndex && i < MSGOBJ_MEM_BLOCK_NUM; ++i) free(obj->apMem[i]);
  obj->uiMagic = 0;  // a stale handle is refused rather than used
  free(obj);
}

void MSGOBJ_SetRecordOpcodeSub(void *pObj, nrv_u32 uiRecordId, nrv_u64 ullOpcode, const char *v_pFunction,
                               nrv_u32 v_uiLine) {
  MSGOBJ_S *obj = checked_obj(pObj, "when setting record opcode.", v_pFunction, v_uiLine);
  if (obj == nullptr) return;
  // Tested before the range check, which would refuse this id as too large.
  if (uiRecordId == MSGOBJ_ALL_RECORDS) {
    for (nrv_u32 r = 0; r < obj->uiRecordNum; ++r) record_at(obj, r)->ullOpCode = ullOpcode;
    return;
  }
  if (uiRecordId >= obj->uiRecordNum) {
    ORU_LOG(ORU_LOG_ERROR,
            "The record id (%d) is larger than the max-record-num (%u) when setting object record at line (%d) "
            "of function (%s).",
            uiRecordId, obj->uiRecordNum, v_uiLine, v_pFunction);
    MSGOBJ_SetError(obj, DA_ERR_PARA);
    return;
  }
  record_at(obj, uiRecordId)->ullOpCode = ullOpcode;
}

void MSGOBJ_GetRecordOpcodeSub(void *pObj, nrv_u32 uiRecordId, nrv_u64 *pullOpcode, const char *v_pFunction,
                               nrv_u32 v_uiLine) {
  MSGOBJ_S *obj = checked_obj(pObj, "when getting record opcode.", v_pFunction, v_uiLine);
  if (obj == nullptr) return;
  if (pullOpcode == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Opcode pointer is NULL input at (%d)'th line of function (%s) when getting record opcode.",
            v_uiLine, v_pFunction);
    MSGOBJ_SetError(obj, DA_ERR_PARA);
    return;
  }
  if (uiRecordId >= obj->uiRecordNum) {
    ORU_LOG(ORU_LOG_ERROR,
            "Parameter is invalid at (%d)'th line of function (%s), record id is (%d) but object record number is "
            "(%d).",
            v_uiLine, v_pFunction, uiRecordId, obj->uiRecordNum);
    MSGOBJ_SetError(obj, DA_ERR_PARA);
    return;
  }
  *pullOpcode = record_at(obj, uiRecordId)->ullOpCode;
}

nrv_u32 MSGOBJ_GetItemNumSub(void *pObj, const char *v_pFunction, nrv_u32 v_uiLine) {
  MSGOBJ_S *obj = checked_obj(pObj, "when getting item number.", v_pFunction, v_uiLine);
  // Slot 0 belongs to id 4,095 and is not counted. An object created with highest id 10 has 12
  // slots and gives 11, the number of ids from 0 to 10.
  return obj == nullptr ? 0 : obj->uiItemNum - 1;
}

nrv_s32 MSGOBJ_GetLastErrorSub(void *pObj, const char *v_pFunction, nrv_u32 v_uiLine) {
  MSGOBJ_S *obj = checked_obj(pObj, "when getting last error.", v_pFunction, v_uiLine);
  // An invalid handle gives the same code as a value-store failure, so the result alone does not
  // tell them apart. Reading the flag does not clear it.
  if (obj == nullptr) return DA_FAIL;
  if (obj->iErrFlag != 0) {
    ORU_LOG(ORU_LOG_ERROR, "There is error when getting object at (%d)'th line of function (%s)", v_uiLine,
            v_pFunction);
  }
  return obj->iErrFlag;
}

void MSGOBJ_ClearErrorSub(void *pObj, const char *v_pFunction, nrv_u32 v_uiLine) {
  MSGOBJ_S *obj = checked_obj(pObj, "when clearing error.", v_pFunction, v_uiLine);
  if (obj == nullptr) return;
  ORU_LOG(ORU_LOG_DEBUG, "MsgObj Error Cleared!");
  // Only the flag is reset; items already stored remain, and MSGOBJ_EncodeSub accepts the object
  // again.
  obj->iErrFlag = 0;
}

// 0xFF gives 1, 0x100 gives 2, 0x10000 gives 4 and 0x100000000 gives 8; zero still takes one byte.
nrv_u16 MSGOBJ_JudgeUnsignedLength(nrv_u64 ullVal) {
  if (ullVal < 0x100) return 1;
  if (ullVal <= 0xFFFF) return 2;
  if (ullVal > 0xFFFFFFFFULL) return 8;
  return 4;
}

// The sign bit counts: 127 fits one byte but 128 needs two, while -128 fits one and -129 needs
// two.
nrv_u16 MSGOBJ_JudgeSignedLength(nrv_s64 llVal) {
  if (llVal >= -128 && llVal <= 127) return 1;
  if (llVal >= -32768 && llVal <= 32767) return 2;
  if (llVal < -2147483648LL || llVal > 2147483647LL) return 8;
  return 4;
}
