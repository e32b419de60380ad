// The protobuf-c message frame of the CM codecs: a plain record to a packed buffer and back, with the
// argument checks every codec runs first. A message type registers nowhere: each typed codec passes its
// operations (cm_pb_ops below makes them from the generated functions).
//
// Packed buffers are one block of CM LV memory holding exactly the packed bytes; after a successful
// encode the caller owns it and releases it with freePbMsg or deletePbMsg. Results: 0; -1 for a bad
// argument, a packed size of 0, a packing mismatch and every heartbeat-decode failure; -101
// (CM_ERR_MALLOC_FAIL) where the encoder cannot build or allocate and where decodePbMsg cannot set up
// its allocator or unpack. A failed decode never calls the filler, so the record stays untouched.
// Reentrant; no lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <protobuf-c/protobuf-c.h>

#include "common/cm_types.h"

#define CM_ERR_MALLOC_FAIL (-101)

typedef void *(*CM_PB_CREATE_FUNC)(const void *pIn);
typedef void (*CM_PB_DELETE_FUNC)(void *pbStruct);
typedef size_t (*CM_PB_GET_SIZE_FUNC)(const void *pbStruct);
typedef size_t (*CM_PB_PACK_FUNC)(const void *pbStruct, uint8_t *out);
typedef void *(*CM_PB_UNPACK_FUNC)(ProtobufCAllocator *allocator, size_t len, const uint8_t *data);
typedef void (*CM_PB_FREE_UNPACKED_FUNC)(void *pbStruct, ProtobufCAllocator *allocator);
typedef void (*CM_PB_FILL_FUNC)(void *pStruct, const void *pbStruct);

// 0 when all three are set; else -1 after "input pIn is NULL.", "input pMsg is NULL." or
// "input pMsgLen is NULL." for the first that is not.
int32 checkEncodeInput(const void *pIn, void *const *pMsg, const uint32_t *pMsgLen);
// 0 for a buffer, a non-zero length and a record; else -1 after "input pMsg is NULL.",
// "input pMsgLen is 0." or "input pOut is NULL." for the first test that fails.
int32 checkDecodeInput(const void *pMsg, uint32_t pMsgLen, const void *pOut);

// Sizes, allocates and packs pbStruct into *pMsg / *pMsgLen. 0, -1 (size 0: nothing written; a packing
// mismatch: *pMsg null, *pMsgLen the written length) or -101 (no buffer: *pMsg null).
int32 createPbMsg(CM_PB_GET_SIZE_FUNC get_packed_size, CM_PB_PACK_FUNC pack, const void *pbStruct, void **pMsg,
                  uint32_t *pMsgLen);
int32 encodePbMsg(CM_PB_CREATE_FUNC createPbStruct, CM_PB_DELETE_FUNC deletePbStruct,
                  CM_PB_GET_SIZE_FUNC get_packed_size, CM_PB_PACK_FUNC pack, const void *pStruct, void **pMsg,
                  uint32_t *pMsgLen);
int32 decodePbMsg(CM_PB_FILL_FUNC fillStruct, CM_PB_UNPACK_FUNC unpack, CM_PB_FREE_UNPACKED_FUNC free_unpacked,
                  const void *pMsg, uint32_t pMsgLen, void *pStruct);
// As decodePbMsg with the process-wide heartbeat allocator; -1 for every failure, and before the
// allocator is set up (cm_init_hb_pb_unpacking_allocator) without looking at its arguments.
int32 decodeHbPbMsg(CM_PB_FILL_FUNC fillStruct, CM_PB_UNPACK_FUNC unpack, CM_PB_FREE_UNPACKED_FUNC free_unpacked,
                    const void *pMsg, uint32_t pMsgLen, void *pStruct);
// Releases a packed buffer; null is ignored.
void deletePbMsg(void *pMsg);
// Releases *pMsg (null ignored) and clears it; a null pMsg is logged and nothing else happens.
void freePbMsg(void **pMsg);

#ifdef __cplusplus
// The frame's operations of one generated message type, under the frame's untyped signatures.
template <typename T, size_t (*Size)(const T *), size_t (*Pack)(const T *, uint8_t *),
          T *(*Unpack)(ProtobufCAllocator *, size_t, const uint8_t *), void (*Free)(T *, ProtobufCAllocator *)>
struct cm_pb_ops {
  static size_t size(const void *m) { return Size(static_cast<const T *>(m)); }
  static size_t pack(const void *m, uint8_t *out) { return Pack(static_cast<const T *>(m), out); }
  static void *unpack(ProtobufCAllocator *a, size_t len, const uint8_t *data) { return Unpack(a, len, data); }
  static void free_unpacked(void *m, ProtobufCAllocator *a) { Free(static_cast<T *>(m), a); }
};
// CM_PB_OPS(CMLSVIEW, cmlsview__): the operations of CMLSVIEW.
#define CM_PB_OPS(T, prefix) \
  cm_pb_ops<T, prefix##get_packed_size, prefix##pack, prefix##unpack, prefix##free_unpacked>
#endif
