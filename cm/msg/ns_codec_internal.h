// What the name-service codec files share: the packer of a built message and the decoder's steps, with
// each member's own log texts and failure codes.
#pragma once

#include <string.h>

#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "common/cm_protobuf.h"
#include "ns_msg_codec.h"

namespace ns_codec {

// The packer: a buffer of exactly the packed size. Size 0: -1; no buffer: -101; a written length that
// differs: mismatchCode, the buffer released and the slot cleared. pbName is "pbReq" or "pbRsp".
template <typename Pb>
int32 pack(const char *member, const char *pbName, size_t (*size)(const Pb *), size_t (*pk)(const Pb *, uint8_t *),
           const Pb *msg, void **pMsg, uint32_t *pMsgLen, int32 mismatchCode = CM_ERR_MALLOC_FAIL) {
  const uint32_t want = static_cast<uint32_t>(size(msg));
  if (want == 0) {
    CM_LOG(CM_LOG_ERR, "get size of %s msg failed, msg length = 0.", member);
    return -1;
  }
  void *buf = __cm_mem_malloc_lv(__func__, __LINE__, want);
  if (buf == nullptr) {
    *pMsg = nullptr;
    CM_LOG(CM_LOG_ERR, "alloc mem for *pMsg failed.");
    return CM_ERR_MALLOC_FAIL;
  }
  const uint32_t written = static_cast<uint32_t>(pk(msg, static_cast<uint8_t *>(buf)));
  *pMsgLen = written;
  if (written != want) {
    CM_LOG(CM_LOG_ERR, "pack %s failed, msg length is not equel, (%u != %u)", pbName, written, want);
    __cm_mem_free_lv(__func__, __LINE__, buf);
    *pMsg = nullptr;
    return mismatchCode;
  }
  *pMsg = buf;
  return 0;
}

// The decoder's steps for one member. alloc may be null (no record buffers).
template <typename Pb, typename Rec>
struct Decoder {
  Pb *(*unpack)(ProtobufCAllocator *, size_t, const uint8_t *);
  void (*free_unpacked)(Pb *, ProtobufCAllocator *);
  int32 (*alloc)(const Pb *, Rec *);
  void (*fill)(const Pb *, Rec *);
  const char *unpackLine;  // "unpack pbReq msg failed, pbReq is NULL."
  const char *allocLine;   // "alloc for NsCreateReq failed."
  int32 failCode;          // of the allocator set-up and the unpack; record buffers keep their own code
};

template <typename Pb, typename Rec>
int32 decode(const Decoder<Pb, Rec> &d, const void *pMsg, uint32_t pMsgLen, Rec *rec) {
  if (checkDecodeInput(pMsg, pMsgLen, rec) != 0) {
    CM_LOG(CM_LOG_ERR, "input Param is Error.");
    return -1;
  }
  ProtobufCAllocator allocator;
  if (cm_init_pb_unpacking_allocator(&allocator) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_init_pb_unpacking_allocator failed");
    return d.failCode;
  }
  Pb *pb = d.unpack(&allocator, pMsgLen, static_cast<const uint8_t *>(pMsg));
  if (pb == nullptr) {
    CM_LOG(CM_LOG_ERR, "%s", d.unpackLine);
    cm_destroy_pb_unpakcing_allocator(&allocator);
    return d.failCode;
  }
  int32 ret = d.alloc == nullptr ? 0 : d.alloc(pb, rec);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "%s", d.allocLine);
  } else {
    d.fill(pb, rec);
  }
  d.free_unpacked(pb, &allocator);
  cm_destroy_pb_unpakcing_allocator(&allocator);
  return ret;
}

// A path copy into a buffer of at least min(strlen(src), 127) + 1 bytes: at most 127 characters.
inline void copy_path(char *dst, const char *src) {
  const size_t n = strnlen(src, NS_PATH_LEN - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// One structure of CM memory, initialised; -101 and the line when none can be had.
template <typename Pb>
int32 build(Pb **slot, void (*init)(Pb *), const char *line) {
  *slot = static_cast<Pb *>(__cm_mem_malloc_lv(__func__, __LINE__, sizeof(Pb)));
  if (*slot == nullptr) {
    CM_LOG(CM_LOG_ERR, "%s", line);
    return CM_ERR_MALLOC_FAIL;
  }
  init(*slot);
  return 0;
}

template <typename T>
void release(T **slot) {
  if (slot != nullptr && *slot != nullptr) {
    __cm_mem_free_lv(__func__, __LINE__, *slot);
    *slot = nullptr;
  }
}

}  // namespace ns_codec
