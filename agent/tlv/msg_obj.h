// Message objects (MSGOBJ): the TLV container in which the agent exchanges structured data with the
// local component, replication, key-management and data-service processes.
//
// An object holds 1 to 1,024 records, each a 64-bit opcode and a set of typed items addressed by a
// 12-bit item id. Setters and getters never abort the caller: they log and set the object's sticky error
// flag, which the caller reads once after a batch of calls (MSGOBJ_GetLastErrorSub); the encoder refuses
// an object whose flag is set. Error codes in the flag: DA_ERR_PARA for a bad argument, 1 for a
// value-store failure, MSGOBJ_ERR_ITEM_TYPE for reading an item through a getter of another type family
// (an unset item included).
//
// Encoded message (host byte order, no padding, no header of its own; the tag numbers are frozen):
//   record: opcode u64 | items length L u16 | L bytes of items
//   item:   word u16 (type in bits 0-3, item id in bits 4-15) | value length n u16 | n value bytes
// Records are written in index order, leaving out those with opcode 0 and no items; items in slot order
// (id 4,095 first, then 0, 1, 2 ...). Scalars carry the low n bytes (n = 1, 2, 4, 8) of their value,
// blobs their bytes, texts their characters and the terminating NUL.
//
// Every public operation takes the calling function's name and line last; they serve the log lines only.
// Handles are untyped (void *) and checked (non-null, magic) by every operation; a bad handle is logged
// and nothing else is done. Objects are not thread-safe: one thread at a time. The codec has no global
// state.
#pragma once

#include <stddef.h>

#include "utility/nrv_types.h"

#define MSGOBJ_MAGIC 0x20090202U
#define MSGOBJ_MAX_RECORD_NUM 1024U
#define MSGOBJ_ITEM_ID_NUM 4096U            // item ids are 12-bit: 0 to 4,095
#define MSGOBJ_MAX_STRING_LEN 30719U        // characters, stored with their NUL
#define MSGOBJ_MAX_BLOB_LEN 30719U
#define MSGOBJ_MEM_BLOCK_SIZE 8000U         // value-store block, unless one value needs more
#define MSGOBJ_MEM_BLOCK_NUM 8
#define MSGOBJ_RECORD_HEAD_LEN 10U          // encoded opcode + items length
#define MSGOBJ_ITEM_HEAD_LEN 4U             // encoded type/id word + value length
#define MSGOBJ_MAX_RECORD_LEN 0xFFFFU       // a record's items length has 16 bits
#define MSGOBJ_ALL_RECORDS 0xFFFFFFFFU      // record id for "every record" when setting an opcode
#define MSGOBJ_ERR_ITEM_TYPE 0x1000300      // item read through a getter of another type family

typedef enum tagMsgObjItemType {
  MSGOBJ_ITEM_TYPE_INVALID = 0,  // slot unused
  MSGOBJ_ITEM_TYPE_BLOB = 1,
  MSGOBJ_ITEM_TYPE_STRING = 2,
  MSGOBJ_ITEM_TYPE_UNSIGNED = 3,
  MSGOBJ_ITEM_TYPE_SIGNED = 4,
  MSGOBJ_ITEM_TYPE_BOOL = 5,
  MSGOBJ_ITEM_TYPE_ENUM = 6,
  MSGOBJ_ITEM_TYPE_ARRAY = 7,
  MSGOBJ_ITEM_TYPE_JSON = 8,
  MSGOBJ_ITEM_TYPE_BUTT = 9,  // bound
} MSGOBJ_ITEM_TYPE_E;

// One item slot. Scalars keep their value in Value (masked or sign-extended from their width); byte
// items (blob, string, array, json) keep a pointer into the object's value store.
typedef struct __attribute__((packed)) tagMsgObjItem {
  nrv_u16 usType : 4;   // MSGOBJ_ITEM_TYPE_E
  nrv_u16 usCmo : 12;   // item id
  nrv_u16 usLength;     // value length in bytes, 0 when the slot is unused
  union __attribute__((packed)) {
    nrv_s64 llLong;
    nrv_u64 ullLong;
    void *pData;
  } Value;
} MSGOBJ_ITEM_S;
static_assert(sizeof(MSGOBJ_ITEM_S) == 12, "item slot is 12 bytes");

// One record: opcode, encoded size of its items (sum over set items of 4 + value length), the slots.
typedef struct __attribute__((packed)) tagMsgObjRecord {
  nrv_u64 ullOpCode;
  nrv_u16 usLength;
  nrv_u8 aucItems[];  // uiItemNum MSGOBJ_ITEM_S slots
} MSGOBJ_RECORD_S;
static_assert(sizeof(MSGOBJ_RECORD_S) == 10, "record head is 10 bytes");

// The object: a header and uiRecordNum records in one block. Callers may read uiMagic and uiRecordNum.
typedef struct tagMsgObj {
  nrv_u32 uiMagic;       // MSGOBJ_MAGIC
  nrv_s32 iErrFlag;      // sticky error flag: 0, or the last error code set
  nrv_u32 uiRecordNum;   // 1 to 1,024
  nrv_u32 uiItemNum;     // item slots per record
  nrv_u32 uiMsgLength;   // encoded length, stored by the length query and by decoding
  nrv_u16 usMemIndex;    // value-store block in use
  nrv_u16 usMemFree;     // bytes still free in that block
  void *apMem[MSGOBJ_MEM_BLOCK_NUM];  // value-store blocks
  nrv_u8 aucRecords[];   // records of sizeof(MSGOBJ_RECORD_S) + uiItemNum * sizeof(MSGOBJ_ITEM_S) bytes
} MSGOBJ_S;
static_assert(offsetof(MSGOBJ_S, aucRecords) == 88, "object header is 88 bytes");

// A new empty object for uiMaxRecord records (1 to 1,024) and item ids 0 to uiMaxItemId (below 4,096;
// id 4,095 is always accepted, and with uiMaxItemId 4,095 it is the only one). Null when an argument is
// out of range or no memory is had. v_ullCallerAddr is unused.
void *MSGOBJ_CreateSub(nrv_u32 uiMaxRecord, nrv_u32 uiMaxItemId, const char *v_pFunction, nrv_u32 v_uiLine,
                       nrv_u64 v_ullCallerAddr = 0);

// A larger copy of the object (counts at least the current ones). On success the old handle is consumed
// and its value store moves to the new object; on failure (null) the old handle stays valid.
void *MSGOBJ_ExtendSub(void *pObj, nrv_u32 uiMaxRecord, nrv_u32 uiMaxItemId, const char *v_pFunction,
                       nrv_u32 v_uiLine);

// Frees the object and its value store.
void MSGOBJ_DestroySub(void *pObj, const char *v_pFunction, nrv_u32 v_uiLine);

// Sets a record's opcode; MSGOBJ_ALL_RECORDS sets every record's.
void MSGOBJ_SetRecordOpcodeSub(void *pObj, nrv_u32 uiRecordId, nrv_u64 ullOpcode, const char *v_pFunction,
                               nrv_u32 v_uiLine);
void MSGOBJ_GetRecordOpcodeSub(void *pObj, nrv_u32 uiRecordId, nrv_u64 *pullOpcode, const char *v_pFunction,
                               nrv_u32 v_uiLine);

// Setters copy the caller's bytes. Item ids above 4,095 are taken modulo 4,096. A set that would carry a
// record's items past MSGOBJ_MAX_RECORD_LEN bytes is refused with DA_ERR_PARA.
// usType: STRING, ARRAY or JSON. Texts of at most MSGOBJ_MAX_STRING_LEN characters.
void MSGOBJ_SetItemStringSub(void *pObj, nrv_u32 uiRecordId, nrv_u32 uiItemId, const char *pcStr, nrv_u16 usType,
                             const char *v_pFunction, nrv_u32 v_uiLine);
// uiValLen 1, 2, 4 or 8 (the value is masked to it); usType: UNSIGNED, BOOL or ENUM.
void MSGOBJ_SetItemUnsignedSub(void *pObj, nrv_u32 uiRecordId, nrv_u32 uiItemId, nrv_u64 ullVal, nrv_u32 uiValLen,
                               nrv_u16 usType, const char *v_pFunction, nrv_u32 v_uiLine);
// uiValLen 1, 2, 4 or 8; the value is sign-extended from that width.
void MSGOBJ_SetItemSignedSub(void *pObj, nrv_u32 uiRecordId, nrv_u32 uiItemId, nrv_s64 llVal, nrv_u32 uiValLen,
                             const char *v_pFunction, nrv_u32 v_uiLine);
// 1 to MSGOBJ_MAX_BLOB_LEN bytes.
void MSGOBJ_SetItemBlobSub(void *pObj, nrv_u32 uiRecordId, nrv_u32 uiItemId, const void *pData,
                           nrv_u32 uiDataLen, const char *v_pFunction, nrv_u32 v_uiLine);

// Getters. Returned pointers point into the object and stay valid until it is destroyed (or, after an
// extension, until its successor is). Outputs are left untouched when the call fails.
// Items of type STRING, ARRAY or JSON: the NUL-terminated text.
void MSGOBJ_GetItemStringSub(void *pObj, nrv_u32 uiRecordId, nrv_u32 uiItemId, char **ppcStr,
                             const char *v_pFunction, nrv_u32 v_uiLine);
// Items of type UNSIGNED, BOOL or ENUM: the low uiValLen (1, 2, 4, 8) bytes of the value into pVal.
void MSGOBJ_GetItemUnsignedSub(void *pObj, nrv_u32 uiRecordId, nrv_u32 uiItemId, void *pVal, nrv_u32 uiValLen,
                               const char *v_pFunction, nrv_u32 v_uiLine);
// Items of type SIGNED: the low uiValLen (1, 2, 4, 8) bytes of the value into pVal.
void MSGOBJ_GetItemSignedSub(void *pObj, nrv_u32 uiRecordId, nrv_u32 uiItemId, void *pVal, nrv_u32 uiValLen,
                             const char *v_pFunction, nrv_u32 v_uiLine);
// Items of type BLOB: a pointer to the bytes and their count.
void MSGOBJ_GetItemBlobSub(void *pObj, nrv_u32 uiRecordId, nrv_u32 uiItemId, void **ppData, nrv_u32 *puiDataLen,
                           const char *v_pFunction, nrv_u32 v_uiLine);

// The item's type, 0 for an unused slot or a refused call (never sets the flag).
nrv_u16 MSGOBJ_GetItemTypeSub(void *pObj, nrv_u32 uiRecordId, nrv_u32 uiItemId, const char *v_pFunction,
                              nrv_u32 v_uiLine);
// The item's value length in bytes (a scalar's width, a text's bytes with its NUL), 0 for an unused slot
// or a refused call (never sets the flag).
nrv_u16 MSGOBJ_GetItemLengthSub(void *pObj, nrv_u32 uiRecordId, nrv_u32 uiItemId, const char *v_pFunction,
                                nrv_u32 v_uiLine);
// Slots per record - 1; 0 for an invalid handle.
nrv_u32 MSGOBJ_GetItemNumSub(void *pObj, const char *v_pFunction, nrv_u32 v_uiLine);

// The encoded length (also stored in the object), the record count and record 0's opcode; each output
// may be null. 0, or 1 for an invalid handle.
nrv_s32 MSGOBJ_GetObjInfoSub(void *pObj, nrv_u32 *puiMsgLen, nrv_u32 *puiRecordNum, nrv_u64 *pullOpcode,
                             const char *v_pFunction, nrv_u32 v_uiLine);

// Writes exactly the encoded length into pMsg. 0; DA_ERR_PARA for a null buffer or capacity 0; 1 for an
// invalid handle, an object whose error flag is set, or a buffer shorter than the encoding (nothing is
// written then).
nrv_s32 MSGOBJ_EncodeSub(void *pObj, void *pMsg, nrv_u32 uiMsgMaxLen, const char *v_pFunction, nrv_u32 v_uiLine);
// Encodes the object into a new zeroed buffer one byte longer than the message (free() it) and destroys
// the object in every case: 0 with *ppMsg and *puiMsgLen; 1 when the object carries an error flag, is
// empty or cannot be allocated or encoded.
nrv_s32 MSGOBJ_EncodeToNewBufferSub(void *pObj, void **ppMsg, nrv_u32 *puiMsgLen, const char *v_pFunction,
                                    nrv_u32 v_uiLine);

// A new object holding copies of the message's records and items, or null for a null or empty message
// and for any structurally inconsistent one (truncated record or item, a length running past its record
// or the message, an empty record with opcode 0, more than 1,024 records), and for one whose object
// (records x slots up to the highest item id) would pass 64 KiB plus 64 bytes per record and item header.
// Items whose value does not fit their type (a scalar width other than 1, 2, 4, 8, an empty text or blob,
// a text or blob over its limit), items of a type outside 1 to 8 (not stored) and repeated item ids in a
// record set the new object's error flag (DA_ERR_PARA); read the flag before using the object. The
// message is only read.
void *MSGOBJ_DecodeSub(const void *pMsg, nrv_u32 uiMsgLen, const char *v_pFunction, nrv_u32 v_uiLine);

// The error flag (logged when not 0); 1 for an invalid handle.
nrv_s32 MSGOBJ_GetLastErrorSub(void *pObj, const char *v_pFunction, nrv_u32 v_uiLine);
void MSGOBJ_ClearErrorSub(void *pObj, const char *v_pFunction, nrv_u32 v_uiLine);

// Writes every used record and item to the run log at debug level.
void MSGOBJ_PrintObjSub(void *pObj, const char *v_pFunction, nrv_u32 v_uiLine);

// The smallest width (1, 2, 4, 8) that holds the value.
nrv_u16 MSGOBJ_JudgeUnsignedLength(nrv_u64 ullVal);
nrv_u16 MSGOBJ_JudgeSignedLength(nrv_s64 llVal);
