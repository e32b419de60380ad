// The message-object decoder on arbitrary bytes. Beyond the sanitizers it checks that the input is only
// read, that the object stays within a small multiple of the input, and that a cleanly decoded message
// re-encodes to bytes that decode cleanly to the same encoding.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "tlv/msg_obj.h"

#define AT __func__, __LINE__

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::vector<uint8_t> encode(void *obj) {
  nrv_u32 len = 0;
  check(MSGOBJ_GetObjInfoSub(obj, &len, nullptr, nullptr, AT) == 0);
  std::vector<uint8_t> out(len);
  check(len > 0 && MSGOBJ_EncodeSub(obj, out.data(), len, AT) == 0);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > UINT32_MAX) return 0;  // empty: refused before anything is read
  std::vector<uint8_t> msg(data, data + size);
  void *obj = MSGOBJ_DecodeSub(msg.data(), static_cast<nrv_u32>(size), AT);
  check(memcmp(msg.data(), data, size) == 0);
  if (obj == nullptr) return 0;

  const auto *o = static_cast<const MSGOBJ_S *>(obj);
  size_t footprint = sizeof(MSGOBJ_S) + o->uiRecordNum * (sizeof(MSGOBJ_RECORD_S) + o->uiItemNum * sizeof(MSGOBJ_ITEM_S));
  check(footprint <= 64 * 1024 + 64 * size);
  MSGOBJ_PrintObjSub(obj, AT);

  if (MSGOBJ_GetLastErrorSub(obj, AT) == 0) {
    std::vector<uint8_t> wire = encode(obj);
    void *again = MSGOBJ_DecodeSub(wire.data(), static_cast<nrv_u32>(wire.size()), AT);
    check(again != nullptr);
    check(MSGOBJ_GetLastErrorSub(again, AT) == 0);
    check(encode(again) == wire);
    MSGOBJ_DestroySub(again, AT);
  }
  MSGOBJ_DestroySub(obj, AT);
  return 0;
}
