// The protobuf-c wrappers every CM codec shares: the unpacking allocator over the CM LV memory (one per
// call, and a process-wide one for heartbeats), and the generic pack and unpack drivers steered by a
// parameter block of callbacks, which move a message through the byte buffers of libs/bytebuf.
//
// The allocators built here have a null allocator_data: alloc takes size bytes from the LV memory (null
// for 0), free gives a non-null block back, so a message unpacked with one is released piece by piece
// by its free_unpacked and destroying the allocator releases nothing. All functions are reentrant; the
// heartbeat allocator is written only by its init and finit. Failures are -1 with an error line (module
// 392); the pack path logs nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <protobuf-c/protobuf-c.h>

#include "bytebuf.h"
#include "cm_types.h"

typedef struct tagCM_PB_PACK_PARAM_S {
  void (*init_pb_struct)(void *pPackStruct, void *pbStruct);  // fills the fresh message from the plain one
  size_t (*calc_pb_struct_size)(void *pbStruct);              // the generated get_packed_size
  size_t (*write_to_packed_buf)(void *pbStruct, ProtobufCBuffer *buffer);  // the generated pack_to_buffer
  void (*handle_packed_buf)(void *pHandleCtx, void *data, u32 length);  // the bytes, valid during the call
  void *pPackStruct;
  void *pHandleCtx;
  u32 pbStructSize;  // bytes of the protobuf-c message record
  u32 reserve;
} CM_PB_PACK_PARAM_S;

typedef struct tagCM_PB_UNPACK_PARAM_S {
  void *(*unpack_buf_func)(ProtobufCAllocator *allocator, u32 length, const uint8_t *data);
  int32 (*handle_unpacked_pbstr_func)(void *pHandleCtx, void *message);  // 0 = consumed
  void (*handle_pbstr_free_func)(void *message, ProtobufCAllocator *allocator);
  void *pUnPackStruct;  // non-null on entry; replaced by the unpacked message
  void *pHandleCtx;
  void *pPbBufData;
  u32 pbBufDataSize;
  u32 reserve;
} CM_PB_UNPACK_PARAM_S;

extern ProtobufCAllocator g_cm_hb_pb_unpacking_allocator;

// 0; -1 ("allocator null") for null.
int32 cm_init_pb_unpacking_allocator(ProtobufCAllocator *allocator);
int32 cm_init_hb_pb_unpacking_allocator(void);
ProtobufCAllocator *cm_get_hb_pb_unpacking_allocator(void);
// An unpacking allocator for messages of many small pieces: alloc carves each piece (not cleared) from
// blocks of block_size bytes of LV memory (a larger piece gets a block of its own), free does nothing,
// and cm_destroy_pb_unpakcing_allocator gives every block back at once. allocator_data holds the block
// allocator. 0; -1 for a null allocator or a block size of 0.
int32 cm_init_pb_block_unpacking_allocator(ProtobufCAllocator *allocator, uint32_t block_size);
// Destroys the block allocator in allocator_data, when there is one.
void cm_destroy_pb_unpakcing_allocator(ProtobufCAllocator *allocator);
void cm_finit_hb_pb_unpacking_allocator(void);
// The block functions of the packing buffer's block allocator: LV memory.
void *cm_get_block_for_lightly_allocator(uint32_t size);
void cm_put_block_for_lightly_allocator(void *ptr, uint32_t size);

// Pack: the message record and the buffer come from LV memory and are gone when cm_pb_pack returns;
// handle_packed_buf gets exactly the packed size. A message of packed size 0 cannot be packed (-1).
int32 cm_pb_check_param(const CM_PB_PACK_PARAM_S *param);
int32 cm_pb_pack(CM_PB_PACK_PARAM_S *param);
u32 cm_pb_calc_packed_size(CM_PB_PACK_PARAM_S *param, void *pbStruct);
byte_buffer *cm_pb_create_packing_byte_buffer(u32 init_capacity);
int32 cm_pb_pack_buf(CM_PB_PACK_PARAM_S *param, byte_buffer *buffer, void *pbStruct, u32 packsize);
byte_buffer *cm_pb_pack_to_buffer(CM_PB_PACK_PARAM_S *param, void *pbStruct);

// Unpack: the message is unpacked with a CM allocator and handed to the consumer; on success it is
// freed with handle_pbstr_free_func. A consumer that fails leaves it in pUnPackStruct: the caller frees
// it with handle_pbstr_free_func and a CM allocator (cm_init_pb_unpacking_allocator).
int32 cm_pb_check_unpack_param(const CM_PB_UNPACK_PARAM_S *param);
int32 cm_pb_unpack(CM_PB_UNPACK_PARAM_S *param);
int32 cm_pb_unpack_to_struct(CM_PB_UNPACK_PARAM_S *param);
// Unpacks data_len bytes at the buffer's read index and moves the index over them, only on success.
int32 cm_pb_unpack_data(CM_PB_UNPACK_PARAM_S *param, byte_buffer *buffer, u32 data_len);
