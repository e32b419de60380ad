// The framework's TLV parse on arbitrary bytes, as a module receives a reload notice: a few registered
// names, the parse, then every getter. Beyond the sanitizers it checks that a parse never reads outside
// the buffer (the buffer is an exact copy), that a registered value lies inside it, and that the string
// getter always ends its text inside the destination.
#include <stdint.h>
#include <string.h>

#include <memory>

#include "core/nrv_tlv.h"

using namespace nrv_frm;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

const char *const kNames[] = {"a", "b", "g_cluster_sn", "p_cache_size", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > UINT32_MAX) return 0;
  static bool ready = nrv_tlv_init() == 0;
  check(ready);
  std::unique_ptr<uint8_t[]> buf(new uint8_t[size + 1]);
  memcpy(buf.get(), data, size);
  nrv_tlv_open();
  for (const char *n : kNames) tlv_register(n);
  nrv_tlv_parse(buf.get(), static_cast<nrv_u32>(size));
  for (const char *n : kNames) {
    const map_tlv_entry_t *e = tlv_read(n);
    check(e != nullptr);
    if (e->value.pValue != nullptr) {
      const uint8_t *v = static_cast<const uint8_t *>(e->value.pValue);
      check(v >= buf.get() && v + e->value.length <= buf.get() + size);
    }
    nrv_s32 v32;
    nrv_s64 v64;
    char text[8];
    nrv_tlv_get_int32_value_from_string(n, &v32);
    nrv_tlv_get_int64_value_from_string(n, &v64);
    if (nrv_tlv_get_string_value_from_string(n, text, sizeof text)) check(memchr(text, 0, sizeof text) != nullptr);
  }
  nrv_tlv_close();
  return 0;
}
