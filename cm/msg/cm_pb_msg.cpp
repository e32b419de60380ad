// The protobuf-c message frame.
#include "cm_pb_msg.h"

#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "common/cm_protobuf.h"

int32 checkEncodeInput(const void *pIn, void *const *pMsg, const uint32_t *pMsgLen) {
  if (pIn == nullptr) {
    CM_LOG(CM_LOG_ERR, "input pIn is NULL.");
    return -1;
  }
  if (pMsg == nullptr) {
    CM_LOG(CM_LOG_ERR, "input pMsg is NULL.");
    return -1;
  }
  if (pMsgLen == nullptr) {
    CM_LOG(CM_LOG_ERR, "input pMsgLen is NULL.");
    return -1;
  }
  return 0;
}

int32 checkDecodeInput(const void *pMsg, uint32_t pMsgLen, const void *pOut) {
  if (pMsg == nullptr) {
    CM_LOG(CM_LOG_ERR, "input pMsg is NULL.");
    return -1;
  }
  if (pMsgLen == 0) {
    CM_LOG(CM_LOG_ERR, "input pMsgLen is 0.");
    return -1;
  }
  if (pOut == nullptr) {
    CM_LOG(CM_LOG_ERR, "input pOut is NULL.");
    return -1;
  }
  return 0;
}

// Measures the message, allocates that many bytes, packs and compares the two lengths. The pack
// function is given no limit, so pbStruct must not change between measuring and packing.
int32 createPbMsg(CM_PB_GET_SIZE_FUNC get_packed_size, CM_PB_PACK_FUNC pack, const void *pbStruct, void **pMsg,
                  uint32_t *pMsgLen) {
  const uint32_t size = static_cast<uint32_t>(get_packed_size(pbStruct));
  if (size == 0) {
    CM_LOG(CM_LOG_ERR, "get size of pb msg failed, msg length = 0.");
    return -1;
  }
  *pMsg = __cm_mem_malloc_lv(__func__, __LINE__, size);
  if (*pMsg == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for *pMsg failed.");
    return CM_ERR_MALLOC_FAIL;
  }
  *pMsgLen = static_cast<uint32_t>(pack(pbStruct, static_cast<uint8_t *>(*pMsg)));
  // A different length means that the two functions disagree about the message, so the buffer is
  // dropped instead of being handed over with a wrong length.
  if (*pMsgLen != size) {
    CM_LOG(CM_LOG_ERR, "pack pPbStruct failed, msg length is not equel, (%u != %u)", *pMsgLen, size);
    __cm_mem_free_lv(__func__, __LINE__, *pMsg);
    *pMsg = nullptr;
    return -1;
  }
  return 0;
}

// Builds the message from the record, packs it and deletes it again. The arguments are checked
// before createPbStruct runs, so a refused call has nothing to undo.
int32 encodePbMsg(CM_PB_CREATE_FUNC createPbStruct, CM_PB_DELETE_FUNC deletePbStruct,
                  CM_PB_GET_SIZE_FUNC get_packed_size, CM_PB_PACK_FUNC pack, const void *pStruct, void **pMsg,
                  uint32_t *pMsgLen) {
  if (checkEncodeInput(pStruct, pMsg, pMsgLen) != 0) {
    CM_LOG(CM_LOG_ERR, "input Param is Error.");
    return -1;
  }
  void *pbStruct = createPbStruct(pStruct);
  if (pbStruct == nullptr) {
    CM_LOG(CM_LOG_ERR, "create pb struct failed.");
    return CM_ERR_MALLOC_FAIL;
  }
  const int32 ret = createPbMsg(get_packed_size, pack, pbStruct, pMsg, pMsgLen);
  if (ret != 0) CM_LOG(CM_LOG_ERR, "create pb Msg failed.");
  // Reached after success and failure alike. The packed bytes are a copy, so *pMsg stays valid
  // without the message.
  deletePbStruct(pbStruct);
  return ret;
}

// Unpacks with an allocator set up for this one call, which has to be destroyed on each path that
// follows its setup.
int32 decodePbMsg(CM_PB_FILL_FUNC fillStruct, CM_PB_UNPACK_FUNC unpack, CM_PB_FREE_UNPACKED_FUNC free_unpacked,
                  const void *pMsg, uint32_t pMsgLen, void *pStruct) {
  if (checkDecodeInput(pMsg, pMsgLen, pStruct) != 0) {
    CM_LOG(CM_LOG_ERR, "input Param is Error.");
    return -1;
  }
  ProtobufCAllocator allocator;
  if (cm_init_pb_unpacking_allocator(&allocator) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_init_pb_unpacking_allocator failed");
    return CM_ERR_MALLOC_FAIL;
  }
  void *pbStruct = unpack(&allocator, pMsgLen, static_cast<const uint8_t *>(pMsg));
  if (pbStruct == nullptr) {
    CM_LOG(CM_LOG_ERR, "unpack pbStruct msg failed, pbStruct is NULL.");
    cm_destroy_pb_unpakcing_allocator(&allocator);
    return CM_ERR_MALLOC_FAIL;
  }
  // The filler must copy whatever the record is to keep, because the message and its strings are
  // released right after it.
  fillStruct(pStruct, pbStruct);
  // The message goes back through the allocator that built it, so the allocator can be destroyed
  // only afterwards.
  free_unpacked(pbStruct, &allocator);
  cm_destroy_pb_unpakcing_allocator(&allocator);
  return 0;
}

// Differs from decodePbMsg in borrowing a shared allocator, which is neither set up nor destroyed
// here, so the heartbeat path does without that work on each message.
int32 decodeHbPbMsg(CM_PB_FILL_FUNC fillStruct, CM_PB_UNPACK_FUNC unpack, CM_PB_FREE_UNPACKED_FUNC free_unpacked,
                    const void *pMsg, uint32_t pMsgLen, void *pStruct) {
  ProtobufCAllocator *allocator = cm_get_hb_pb_unpacking_allocator();
  // Tested before the arguments and before unpack, which would allocate through these two function
  // pointers.
  if (allocator->alloc == nullptr || allocator->free == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "allocator not init.");
    return -1;
  }
  if (checkDecodeInput(pMsg, pMsgLen, pStruct) != 0) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "input Param is Error.");
    return -1;
  }
  void *pbStruct = unpack(allocator, pMsgLen, static_cast<const uint8_t *>(pMsg));
  if (pbStruct == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "unpack pbStruct msg failed, pbStruct is NULL.");
    return -1;
  }
  fillStruct(pStruct, pbStruct);
  free_unpacked(pbStruct, allocator);
  return 0;
}

void deletePbMsg(void *pMsg) {
  if (pMsg != nullptr) __cm_mem_free_lv(__func__, __LINE__, pMsg);
}

// Clearing the caller's pointer makes a second call on it harmless; deletePbMsg alone cannot do
// that, as it receives only a copy of the pointer.
void freePbMsg(void **pMsg) {
  if (pMsg == nullptr) {
    CM_LOG(CM_LOG_ERR, "input Param is Error.");
    return;
  }
  deletePbMsg(*pMsg);
  *pMsg = nullptr;
}
