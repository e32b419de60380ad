// The preflush and flush progress text of the cache script: any text either builds an answer whose
// length agrees with its entry count, each serial terminated inside its field, or fails with the
// body built so far still consistent with its length.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "storage_pool/pool_media_cmds.h"

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The script's value text is one line of at most 2,047 characters.
  std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
  if (text.size() > 2047) text.resize(2047);
  norvane_agent_rsp_hdr rsp{};
  int r = construct_preflush_ssd_cache_ret(text.c_str(), &rsp);
  check(r == 0 || r == 500000 || r == 500013);
  check(rsp.length >= 10 && (rsp.length - 10) % 80 == 0 && rsp.value != nullptr);
  if (r == 0) {
    uint16_t num = 0;
    memcpy(&num, rsp.value, sizeof(num));
    check(rsp.length == 10u + 80u * num);
    for (uint16_t i = 0; i < num; ++i) {
      preflush_osd_metadata_info_t e;
      memcpy(&e, rsp.value + 10 + 80 * i, sizeof(e));
      check(strnlen(e.osd_sn, sizeof(e.osd_sn)) < sizeof(e.osd_sn));
    }
  }
  free(rsp.value);
  return 0;
}
