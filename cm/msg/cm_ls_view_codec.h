// The KV, LS and LS-view codec: CM_LS_VIEW_S / CM_LS_S / CM_KV_S to CMLSVIEW / CMLS / CMKV and back,
// and its building blocks for the other codecs that carry KV lists and LS arrays.
//
// Encoding points the protobuf fields at the record (nothing copied before packing) and builds the
// protobuf side of a whole view with six LS arrays and two KV arrays of CM LV memory, whatever its size;
// the packed buffer is the caller's (deleteLsViewMsg or freePbMsg). The record must keep its invariants:
// texts terminated, every kvNum at most 8, every valueLen at most 256, lsNum entries in lsArray.
//
// Decoding copies into the caller's view, whose lsArray holds CM_LS_VIEW_MAX_LS entries. A view the
// records cannot hold is refused with -1 and an error line before anything is written: lsNum above the
// entries present or above CM_LS_VIEW_MAX_LS, a kvNum above its entries or above 8, a value (or
// valueLen) over 256 bytes. An LS without its dynamic part decodes with the dynamic part cleared.
// Results 0 or -1; no state, no lock.
#pragma once

#include "cm_client_intf.pb-c.h"
#include "cm_ls_view_records.h"
#include "cm_pb_msg.h"

// The LS entries of the callers' view buffers.
#define CM_LS_VIEW_MAX_LS 640

// The protobuf side of an LS array: eight flat arrays of CM LV memory, released with deletePbLsArray.
typedef struct tagPbLsArrayBuf {
  CMLS **pbLsArray;  // lsNum pointers, the view's lsArray
  CMLS *pbCmLs;
  CMLS__StaticInfoS *staticInfo;
  CMLS__StaticInfoS__DeployInfoS *deployInfo;
  CMLS__DynamicInfoS *dynamicInfo;
  CMLS__DynamicInfoS__PrivateStatusS *privateStatus;
  CMKV **allKvArray;  // one pointer per KV of the whole view
  CMKV *allKv;
} PbLsArrayBuf;

int32 encodeCmLsView(const CM_LS_VIEW_S *view, void **pMsg, uint32_t *pMsgLen);
int32 decodeCmLsView(const char *msg, uint32_t len, CM_LS_VIEW_S *view);
int32 createLsViewMsg(const CMLSVIEW *pbView, void **pMsg, uint32_t *pMsgLen);
// Releases *pMsg and clears it; a null pMsg is logged ("input pMsg is NULL.").
void deleteLsViewMsg(void **pMsg);

// n 0: 0 with nothing built (*lsArray untouched). Otherwise the LS arrays and the view's KV storage,
// linked; on failure buf is left cleared, *lsArray null, -1. Carries the trace point
// "CM_ALLOC_PB_LSARRAY_392_2_0" (armed: the allocation fails).
int32 createPbLsArray(const CM_LS_VIEW_S *view, u32 n, CMLS ***lsArray, PbLsArrayBuf *buf);
// Releases what buf holds and clears it; safe on null, cleared or released buffers.
void deletePbLsArray(PbLsArrayBuf *buf);
void fillPbLsArray(const CM_LS_S *entries, u32 n, CMLS **table);
// Copies n unpacked entries; the caller has checked the counts (see cmCheckPbLsArray).
void fillLsArray(CMLS *const *table, u32 n, CM_LS_S *entries);
void fillPbCMKVArray(const CM_KV_S *kv, u32 n, CMKV **table);
// Copies n messages: keys cut to 31 characters, values of at most 256 bytes copied.
void fillCMKVArray(CMKV *const *table, u32 n, CM_KV_S *kv);
// The pointer table and the message block of n CMKV, neither initialised nor linked. 0 or -1.
int32 allocPbKvArray(u32 n, CMKV ***table, CMKV **elements);
int32 createPbKvArray(const CM_LS_VIEW_S *view, CMLS **lsArray, CMKV ***allKvArray, CMKV **allKv);
void deletePbKvArray(CMKV ***allKvArray, CMKV **allKv);
// 0 when n unpacked entries fit the native records (counts within their entries and 8, values within
// 256 bytes), else -1 with an error line naming the entry.
int32 cmCheckPbLsArray(CMLS *const *table, u32 n);
