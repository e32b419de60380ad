// Helpers shared by the OM codec sources: LV blocks, packing into LV buffers, unpacking through the CM
// unpacking allocator and bounded text copies.
#pragma once

#include <stdio.h>
#include <string.h>

#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "common/cm_protobuf.h"

namespace cm_om {

constexpr int32 kOmDsNotExist = 1605636;  // CM_ERROR_CODE_NOT_EXIST

inline void *om_take(const char *func, s32 line, u64 len) { return __cm_mem_malloc_lv(func, line, len); }
inline void om_free(void *p) {
  if (p != nullptr) __cm_mem_free_lv(__func__, __LINE__, p);
}

// Copies at most N-1 characters into a text field; true when the name fitted.
template <size_t N>
inline bool om_copy_name(char (&dst)[N], const char *src) {
  const int n = snprintf(dst, sizeof(dst), "%s", src == nullptr ? "" : src);
  return n >= 0 && static_cast<size_t>(n) < sizeof(dst);
}

// The lines of one packing: noBuf a format of the bytes asked for (%zu), mismatch one of the written
// length and the packed size, and the traces of the buffer taken and of one dropped on a mismatch.
struct OmPackLines {
  const char *noBuf;
  const char *mismatch = "len=%zu not equal pack_size=%zu";
  const char *taken = nullptr;
  const char *dropped = nullptr;
};

// Packs m into a new LV buffer.
inline int32 om_pack(const ProtobufCMessage *m, void **msg, uint32 *msgLen, const OmPackLines &lines) {
  const size_t size = protobuf_c_message_get_packed_size(m);
  auto *buf = static_cast<uint8_t *>(om_take(__func__, __LINE__, size == 0 ? 1 : size));
  if (buf == nullptr) {
    CM_LOG(CM_LOG_ERR, lines.noBuf, size);
    return 1;
  }
  if (lines.taken != nullptr) CM_LOG(CM_LOG_INFO, lines.taken, static_cast<void *>(buf));
  const size_t len = protobuf_c_message_pack(m, buf);
  if (len != size) {
    CM_LOG(CM_LOG_ERR, lines.mismatch, len, size);
    if (lines.dropped != nullptr) CM_LOG(CM_LOG_INFO, lines.dropped, static_cast<void *>(buf));
    om_free(buf);
    return 1;
  }
  *msg = buf;
  *msgLen = static_cast<uint32>(len);
  return 0;
}

// Unpacks msgLen bytes with the CM unpacking allocator and hands the message to fill; the message and
// the allocator are released on every path. fill's result, or 1.
template <typename M, typename Fill>
int32 om_unpack(const ProtobufCMessageDescriptor *desc, const void *msg, uint32 msgLen, bool outNull, Fill fill) {
  if (outNull) {
    CM_LOG(CM_LOG_ERR, "input Param is Error.");
    return 1;
  }
  ProtobufCAllocator alloc;
  if (cm_init_pb_unpacking_allocator(&alloc) != 0) {
    CM_LOG(CM_LOG_ERR, "init_pb_unpacking_allocator failed");
    return 1;
  }
  auto *m = reinterpret_cast<M *>(
      protobuf_c_message_unpack(desc, &alloc, msgLen, static_cast<const uint8_t *>(msg)));
  if (m == nullptr) {
    CM_LOG(CM_LOG_ERR, "unpack pbReq msg failed, pbCmLsView is NULL.");
    cm_destroy_pb_unpakcing_allocator(&alloc);
    return 1;
  }
  const int32 ret = fill(m);
  protobuf_c_message_free_unpacked(&m->base, &alloc);
  cm_destroy_pb_unpakcing_allocator(&alloc);
  return ret;
}

// A cleared LV record of len bytes, traced under `what`.
template <typename T>
T *om_record(size_t len, const char *what) {
  auto *r = static_cast<T *>(om_take(__func__, __LINE__, len));
  if (r == nullptr) {
    CM_LOG(CM_LOG_ERR, "malloc_lv %s failed, size=%zu", what, len);
    return nullptr;
  }
  memset(r, 0, len);
  return r;
}

// The name of a decoded request, cut to 127 characters with the copy-error line.
template <size_t N>
inline void om_decode_name(char (&dst)[N], const char *src, const char *cutLine) {
  if (src != nullptr && !om_copy_name(dst, src)) CM_LOG(CM_LOG_ERR, "%s", cutLine);
}

}  // namespace cm_om
