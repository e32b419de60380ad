// Shared steps of the server-client codecs: bounded name copies, name buffers and typed decode steps.
#pragma once

#include <string.h>

#include "cm_pb_msg.h"
#include "cmc_server_client_codec.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "common/cm_protobuf.h"

namespace cmc_codec {

// At most cap-1 characters of src (null: empty), always NUL-terminated.
inline void copyName(char *dst, size_t cap, const char *src) {
  size_t n = 0;
  for (; src != nullptr && n + 1 < cap && src[n] != '\0'; n++) dst[n] = src[n];
  dst[n] = '\0';
}
// The message's name when present and non-empty, else the default.
inline void nameOr(char *dst, const char *src, const char *def) {
  copyName(dst, CMC_NAME_LEN, src != nullptr && src[0] != '\0' ? src : def);
}
// A 128-byte CM buffer holding a bounded copy of src; null when it cannot be allocated.
inline char *newName(const char *src) {
  auto *p = static_cast<char *>(cm_mem_malloc_lv(CMC_NAME_LEN));
  if (p != nullptr) copyName(p, CMC_NAME_LEN, src);
  return p;
}
template <typename T>
inline void release(T *&p) {
  if (p != nullptr) cm_mem_free_lv(p);
  p = nullptr;
}
template <typename T, void (*Init)(T *)>
inline T *newMsg() {
  auto *p = static_cast<T *>(cm_mem_malloc_lv(sizeof(T)));
  if (p != nullptr) Init(p);
  return p;
}
template <typename T>
inline T *allocRecord(const char *what) {
  auto *p = static_cast<T *>(cm_mem_malloc_lv(sizeof(T)));
  if (p == nullptr) CM_LOG(CM_LOG_ERR, "alloc %s failed, size=%lu.", what, static_cast<unsigned long>(sizeof(T)));
  return p;
}

// The frame's untyped operations of a typed creator, deleter and filler.
template <typename T, typename P, P *(*Create)(const T *)>
void *createThunk(const void *in) {
  return Create(static_cast<const T *>(in));
}
template <typename P, void (*Delete)(P *)>
void deleteThunk(void *pb) {
  Delete(static_cast<P *>(pb));
}
template <typename T, typename P, void (*Fill)(T *, const P *)>
void fillThunk(void *out, const void *pb) {
  Fill(static_cast<T *>(out), static_cast<const P *>(pb));
}

enum class Unpacker { Fresh, Heartbeat };

// Checks the input, unpacks with a fresh allocator and hands the message to take, which fills *out
// and says 0 or -1; the message is released and the allocator destroyed on every path.
template <typename P, typename Ops, typename T, typename Take>
int32 decodeUnpacked(const void *pMsg, uint32_t len, T **out, Take take) {
  if (checkDecodeInput(pMsg, len, out) != 0) {
    CM_LOG(CM_LOG_ERR, "input Param is Error.");
    return -1;
  }
  ProtobufCAllocator allocator;
  if (cm_init_pb_unpacking_allocator(&allocator) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_init_pb_unpacking_allocator failed");
    return -1;
  }
  auto *pb = static_cast<P *>(Ops::unpack(&allocator, len, static_cast<const uint8_t *>(pMsg)));
  if (pb == nullptr) {
    CM_LOG(CM_LOG_ERR, "unpack pbStruct msg failed, pbStruct is NULL.");
    cm_destroy_pb_unpakcing_allocator(&allocator);
    return -1;
  }
  const int32 ret = take(pb, out);
  Ops::free_unpacked(pb, &allocator);
  cm_destroy_pb_unpakcing_allocator(&allocator);
  return ret;
}

// Allocates the record into *out at once, then unpacks and fills it. A null out is refused (-1).
template <typename T, typename P, typename Ops, void (*Fill)(T *, const P *)>
int32 decodeRecord(const void *pMsg, uint32_t len, T **out, T *(*alloc)(), const char *allocLine, int32 allocErr,
                   Unpacker how) {
  if (out == nullptr) {
    CM_LOG(CM_LOG_ERR, "input pOut is NULL.");
    return -1;
  }
  *out = alloc();
  if (*out == nullptr) {
    CM_LOG(CM_LOG_ERR, "%s", allocLine);
    return allocErr;
  }
  if (how == Unpacker::Heartbeat)
    return decodeHbPbMsg(fillThunk<T, P, Fill>, Ops::unpack, Ops::free_unpacked, pMsg, len, *out);
  return decodePbMsg(fillThunk<T, P, Fill>, Ops::unpack, Ops::free_unpacked, pMsg, len, *out);
}

template <typename T, typename P, typename Ops, P *(*Create)(const T *), void (*Delete)(P *)>
int32 encodeRecord(const T *in, void **pMsg, uint32_t *pMsgLen) {
  return encodePbMsg(createThunk<T, P, Create>, deleteThunk<P, Delete>, Ops::size, Ops::pack, in, pMsg, pMsgLen);
}

}  // namespace cmc_codec

// The four forwarding wrappers of a generated message (wrapper prefix, generated prefix, message type).
#define CMC_PB_WRAPPERS(wp, gp, P)                                                                           \
  size_t wp##get_packed_size(const P *m) { return gp##get_packed_size(m); }                                  \
  size_t wp##pack(const P *m, uint8_t *out) { return gp##pack(m, out); }                                     \
  P *wp##unpack(ProtobufCAllocator *a, size_t len, const uint8_t *data) { return gp##unpack(a, len, data); } \
  void wp##free_unpacked(P *m, ProtobufCAllocator *a) { gp##free_unpacked(m, a); }
