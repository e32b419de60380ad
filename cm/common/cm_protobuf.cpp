// The CM unpacking allocators and the generic protobuf-c pack and unpack drivers.
#include "cm_protobuf.h"

#include "cm_log.h"
#include "cm_mem.h"

ProtobufCAllocator g_cm_hb_pb_unpacking_allocator = {nullptr, nullptr, nullptr};

namespace {

// The packing buffer's blocks are 512 KiB of LV memory.
constexpr uint32_t kPackBlockSize = 524288;

void *cm_pb_alloc(void * /*allocator_data*/, size_t size) {
  if (size == 0) return nullptr;
  return __cm_mem_malloc_lv(__func__, __LINE__, size);
}

void cm_pb_free(void * /*allocator_data*/, void *pointer) {
  if (pointer != nullptr) __cm_mem_free_lv(__func__, __LINE__, pointer);
}

void *cm_pb_block_alloc(void *allocator_data, size_t size) {
  if (size == 0 || size > UINT32_MAX) return nullptr;
  return lightly_allocator_alloc(static_cast<lightly_allocator *>(allocator_data), static_cast<uint32_t>(size));
}

void cm_pb_block_free(void * /*allocator_data*/, void * /*pointer*/) {}

void cm_pb_buffer_destroy_notify(void *context) {
  if (context != nullptr) destroy_lightly_allocator(static_cast<lightly_allocator *>(context));
}

}  // namespace

int32 cm_init_pb_unpacking_allocator(ProtobufCAllocator *allocator) {
  if (allocator == nullptr) {
    CM_LOG(CM_LOG_ERR, "allocator null");
    return -1;
  }
  allocator->alloc = cm_pb_alloc;
  allocator->free = cm_pb_free;
  allocator->allocator_data = nullptr;
  CM_LOG(CM_LOG_DEBUG, "allocator ok");
  return 0;
}

int32 cm_init_pb_block_unpacking_allocator(ProtobufCAllocator *allocator, uint32_t block_size) {
  if (allocator == nullptr) {
    CM_LOG(CM_LOG_ERR, "allocator null");
    return -1;
  }
  lightly_allocator *blocks =
      create_lightly_allocator(cm_get_block_for_lightly_allocator, cm_put_block_for_lightly_allocator, block_size);
  if (blocks == nullptr) {
    CM_LOG(CM_LOG_ERR, "block allocator of %u bytes not made", block_size);
    return -1;
  }
  allocator->alloc = cm_pb_block_alloc;
  allocator->free = cm_pb_block_free;
  allocator->allocator_data = blocks;
  return 0;
}

int32 cm_init_hb_pb_unpacking_allocator(void) {
  return cm_init_pb_unpacking_allocator(&g_cm_hb_pb_unpacking_allocator);
}

ProtobufCAllocator *cm_get_hb_pb_unpacking_allocator(void) { return &g_cm_hb_pb_unpacking_allocator; }

void cm_destroy_pb_unpakcing_allocator(ProtobufCAllocator *allocator) {
  if (allocator == nullptr || allocator->allocator_data == nullptr) return;
  destroy_lightly_allocator(static_cast<lightly_allocator *>(allocator->allocator_data));
  allocator->allocator_data = nullptr;
  CM_LOG(CM_LOG_DEBUG, "destroy ok");
}

void cm_finit_hb_pb_unpacking_allocator(void) {
  cm_destroy_pb_unpakcing_allocator(&g_cm_hb_pb_unpacking_allocator);
}

void *cm_get_block_for_lightly_allocator(uint32_t size) { return __cm_mem_malloc_lv(__func__, __LINE__, size); }

void cm_put_block_for_lightly_allocator(void *ptr, uint32_t /*size*/) {
  if (ptr != nullptr) __cm_mem_free_lv(__func__, __LINE__, ptr);
}

int32 cm_pb_check_param(const CM_PB_PACK_PARAM_S *param) {
  if (param == nullptr || param->init_pb_struct == nullptr || param->calc_pb_struct_size == nullptr ||
      param->write_to_packed_buf == nullptr || param->handle_packed_buf == nullptr || param->pHandleCtx == nullptr ||
      param->pPackStruct == nullptr || param->pbStructSize == 0) {
    return -1;
  }
  return 0;
}

u32 cm_pb_calc_packed_size(CM_PB_PACK_PARAM_S *param, void *pbStruct) {
  param->init_pb_struct(param->pPackStruct, pbStruct);
  return static_cast<u32>(param->calc_pb_struct_size(pbStruct));
}

byte_buffer *cm_pb_create_packing_byte_buffer(u32 init_capacity) {
  if (init_capacity == 0) return nullptr;
  lightly_allocator *blocks =
      create_lightly_allocator(cm_get_block_for_lightly_allocator, cm_put_block_for_lightly_allocator, kPackBlockSize);
  if (blocks == nullptr) return nullptr;
  const byte_buffer_allocator a = {cm_pb_alloc, cm_pb_free, cm_pb_buffer_destroy_notify, blocks};
  byte_buffer *buffer = create_byte_buffer(&a, init_capacity, ORDER_LITTLEENDIAN);
  if (buffer == nullptr) destroy_lightly_allocator(blocks);
  return buffer;
}

int32 cm_pb_pack_buf(CM_PB_PACK_PARAM_S *param, byte_buffer *buffer, void *pbStruct, u32 packsize) {
  if (ensure_buffer_remain_write_size(buffer, packsize) != 0) return -1;
  proto_append_byte_buffer out;
  if (wrap_proto_append_byte_buffer(&out, buffer) != 0) return -1;
  (void)param->write_to_packed_buf(pbStruct, &out.base);
  return 0;
}

byte_buffer *cm_pb_pack_to_buffer(CM_PB_PACK_PARAM_S *param, void *pbStruct) {
  const u32 size = cm_pb_calc_packed_size(param, pbStruct);
  byte_buffer *buffer = cm_pb_create_packing_byte_buffer(size);
  if (buffer == nullptr) return nullptr;
  if (cm_pb_pack_buf(param, buffer, pbStruct, size) != 0) {
    destroy_byte_buffer(buffer);
    return nullptr;
  }
  return buffer;
}

int32 cm_pb_pack(CM_PB_PACK_PARAM_S *param) {
  if (cm_pb_check_param(param) != 0) return -1;
  void *record = __cm_mem_malloc_lv(__func__, __LINE__, param->pbStructSize);
  if (record == nullptr) return -1;
  byte_buffer *buffer = cm_pb_pack_to_buffer(param, record);
  if (buffer == nullptr) {
    __cm_mem_free_lv(__func__, __LINE__, record);
    return -1;
  }
  void *data = get_byte_buffer_data(buffer);
  const u32 length = get_byte_buffer_write_index(buffer);
  if (data == nullptr || length == 0) {
    destroy_byte_buffer(buffer);
    __cm_mem_free_lv(__func__, __LINE__, record);
    return -1;
  }
  param->handle_packed_buf(param->pHandleCtx, data, length);
  __cm_mem_free_lv(__func__, __LINE__, record);
  destroy_byte_buffer(buffer);
  return 0;
}

int32 cm_pb_check_unpack_param(const CM_PB_UNPACK_PARAM_S *param) {
  if (param == nullptr) return -1;
  const char *missing = nullptr;
  if (param->unpack_buf_func == nullptr) {
    missing = "pPbParam->unpack_buf_func NULL";
  } else if (param->handle_unpacked_pbstr_func == nullptr) {
    missing = "pPbParam->handle_unpacked_pbstr_func NULL";
  } else if (param->handle_pbstr_free_func == nullptr) {
    missing = "pPbParam->handle_pbstr_free_func NULL";
  } else if (param->pUnPackStruct == nullptr) {
    missing = "pPbParam->pUnPackStruct NULL";
  } else if (param->pHandleCtx == nullptr) {
    missing = "pPbParam->pHandleCtx NULL";
  } else if (param->pPbBufData == nullptr) {
    missing = "pPbParam->pPbBufData NULL";
  } else if (param->pbBufDataSize == 0) {
    missing = "pPbParam->pbBufDataSize is 0";
  }
  if (missing == nullptr) return 0;
  CM_LOG(CM_LOG_ERR, "%s", missing);
  return -1;
}

int32 cm_pb_unpack(CM_PB_UNPACK_PARAM_S *param) {
  if (cm_pb_check_unpack_param(param) != 0) return -1;
  return cm_pb_unpack_to_struct(param) == 0 ? 0 : -1;
}

int32 cm_pb_unpack_to_struct(CM_PB_UNPACK_PARAM_S *param) {
  byte_buffer wrapper;
  if (wrap_byte_buffer(&wrapper, static_cast<uint8_t *>(param->pPbBufData), param->pbBufDataSize,
                       ORDER_LITTLEENDIAN) != 0 ||
      set_byte_buffer_write_index(&wrapper, param->pbBufDataSize) != 0) {
    return -1;
  }
  const int32 ret = cm_pb_unpack_data(param, &wrapper, param->pbBufDataSize);
  if (ret != 0) destroy_byte_buffer(&wrapper);
  return ret;
}

int32 cm_pb_unpack_data(CM_PB_UNPACK_PARAM_S *param, byte_buffer *buffer, u32 data_len) {
  uint8_t *data = get_byte_buffer_data(buffer);
  const int32 read_index = static_cast<int32>(get_byte_buffer_read_index(buffer));
  // A length past the readable bytes would make the unpack read beyond the buffer.
  if (data == nullptr || read_index < 0 || data_len > get_byte_buffer_readable(buffer)) {
    CM_LOG(CM_LOG_ERR, "data_buff(%p) read_index(%d)", static_cast<void *>(data), read_index);
    return -1;
  }
  ProtobufCAllocator allocator;
  if (cm_init_pb_unpacking_allocator(&allocator) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_init_pb_unpacking_allocator failed");
    return -1;
  }
  param->pUnPackStruct = param->unpack_buf_func(&allocator, data_len, data + read_index);
  if (param->pUnPackStruct == nullptr) {
    CM_LOG(CM_LOG_ERR, "pPbParam->pUnPackStruct(%p)", param->pUnPackStruct);
    cm_destroy_pb_unpakcing_allocator(&allocator);
    return -1;
  }
  (void)byte_buffer_read_skip(buffer, data_len);
  if (param->handle_unpacked_pbstr_func != nullptr &&
      param->handle_unpacked_pbstr_func(param->pHandleCtx, param->pUnPackStruct) != 0) {
    CM_LOG(CM_LOG_ERR, "pPbParam->handle_unpacked_pbstr_func(%p), run failed",
           reinterpret_cast<void *>(param->handle_unpacked_pbstr_func));
    cm_destroy_pb_unpakcing_allocator(&allocator);
    return -1;
  }
  if (param->handle_pbstr_free_func != nullptr) param->handle_pbstr_free_func(param->pUnPackStruct, &allocator);
  cm_destroy_pb_unpakcing_allocator(&allocator);
  return 0;
}
