// The catch-exception notice.
#include "cmc_exception_codec.h"

#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "common/cm_protobuf.h"

// Carries an LS id and a session id as an optional-field protobuf notice. Pack sends the object's
// values through a temporary message from CreatePb, and UnpackPb copies received values back
// through FillFromPb. The C-style decode function wraps a temporary object and returns a
// separately allocated record. Both has_ flags are set here, so ids of 0 are sent too.
CMCCATCHEXCEPTION *CmcCatchException::CreatePb() const {
  auto *pb = static_cast<CMCCATCHEXCEPTION *>(__cm_mem_malloc_lv(__func__, __LINE__, sizeof(CMCCATCHEXCEPTION)));
  if (pb == nullptr) return nullptr;
  cmc__catch__exception__init(pb);
  pb->has_ls_id = 1;
  pb->ls_id = lsId_;
  pb->has_session_id = 1;
  pb->session_id = sessionId_;
  return pb;
}

// On success the caller owns *buf and releases it with FreePackBuf. *buf is written only on
// success, whereas *len is already set when the buffer allocation or packing fails.
int32 CmcCatchException::Pack(uint8_t **buf, uint32_t *len) const {
  CMCCATCHEXCEPTION *pb = CreatePb();
  if (pb == nullptr) {
    CM_LOG(CM_LOG_ERR, "Create Pb faled.");
    return -1;
  }
  *len = static_cast<uint32_t>(cmc__catch__exception__get_packed_size(pb));
  auto *out = static_cast<uint8_t *>(__cm_mem_malloc_lv(__func__, __LINE__, *len));
  if (out == nullptr) {
    FreePb(pb);
    CM_LOG(CM_LOG_ERR, "Malloc buffer failed.");
    return -1;
  }
  // Both fields are always present in the message, so a packed size of 0 cannot be a valid empty
  // notice.
  if (cmc__catch__exception__pack(pb, out) == 0) {
    FreePackBuf(out);
    FreePb(pb);
    return -1;
  }
  *buf = out;
  FreePb(pb);
  return 0;
}

int32 CmcCatchException::UnpackPb(const uint8_t *buf, uint32_t len) {
  ProtobufCAllocator allocator;
  if (cm_init_pb_unpacking_allocator(&allocator) != 0) {
    CM_LOG(CM_LOG_ERR, "Init cm pb unpacking failed.");
    return -1;
  }
  // A null buffer joins the failed-unpack path, so the allocator is destroyed there in both cases.
  CMCCATCHEXCEPTION *pb = buf == nullptr ? nullptr : cmc__catch__exception__unpack(&allocator, len, buf);
  if (pb == nullptr) {
    cm_destroy_pb_unpakcing_allocator(&allocator);
    CM_LOG(CM_LOG_ERR, "Unpack failed, len:%u.", len);
    return -1;
  }
  // The values must be copied out before the message is freed.
  FillFromPb(pb);
  cmc__catch__exception__free_unpacked(pb, &allocator);
  cm_destroy_pb_unpakcing_allocator(&allocator);
  return 0;
}

void CmcCatchException::FillFromPb(const CMCCATCHEXCEPTION *pb) {
  if (pb == nullptr) return;
  // A field that was not sent keeps the object's current value instead of being reset.
  if (pb->has_ls_id) lsId_ = pb->ls_id;
  if (pb->has_session_id) sessionId_ = pb->session_id;
}

void CmcCatchException::FreePb(CMCCATCHEXCEPTION *pb) {
  if (pb != nullptr) __cm_mem_free_lv(__func__, __LINE__, pb);
}

void CmcCatchException::FreePackBuf(uint8_t *buf) {
  if (buf != nullptr) __cm_mem_free_lv(__func__, __LINE__, buf);
}

int32 CmDecodeCmcCatchException(const char *buf, size_t len, CmcCatchExceptionS **data) {
  // Starting from zeros means ids missing from the notice come out as 0 in the record.
  CmcCatchException notice(0, 0);
  // A length past 32 bits cannot be a CM message; refusing it keeps the unpack within the bytes.
  if (data == nullptr || len > UINT32_MAX) return -1;
  const int32 ret = notice.UnpackPb(reinterpret_cast<const uint8_t *>(buf), static_cast<uint32_t>(len));
  if (ret != 0) return ret;
  // Allocated only after unpacking succeeded, so earlier failures have nothing to free. *data is
  // left untouched on every failure.
  auto *rec = static_cast<CmcCatchExceptionS *>(__cm_mem_malloc_lv(__func__, __LINE__, sizeof(CmcCatchExceptionS)));
  if (rec == nullptr) {
    CM_LOG(CM_LOG_ERR, "Malloc cmc catch exception failed.");
    return -1;
  }
  rec->lsId = notice.GetLsId();
  rec->sessionId = notice.GetSessionId();
  *data = rec;
  return 0;
}

void CmDestroyCmcCatchException(CmcCatchExceptionS *data) {
  if (data != nullptr) __cm_mem_free_lv(__func__, __LINE__, data);
}
