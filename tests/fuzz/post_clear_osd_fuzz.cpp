// The post-processing body of cleared OSDs (0xF90) in a heap block of exactly its length. A record
// taken must hold whole 64-byte serials, each terminated inside its field, within the body; the body
// is left as it was.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "deploy/post_clear_osd.h"

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}
void check_list(const main_storage_cache_parameter &l) {
  check(l.param_len % 64 == 0);
  check((l.param_len == 0) == (l.para == nullptr));
  for (unsigned i = 0; i < l.param_len / 64u; ++i) check(strnlen(l.para[i].esn, 64) < 64);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  uint8_t *body = static_cast<uint8_t *>(malloc(size == 0 ? 1 : size));
  if (size != 0) memcpy(body, data, size);
  norvane_agent_req_hdr req{0xF90, static_cast<uint32_t>(size), 0, body};
  post_process_clear_osd_node_req *rec = analyze_post_process_clear_osd_req(&req);
  if (rec != nullptr) {
    check(size >= 6u + rec->main_storage.param_len + rec->cache.param_len);
    check_list(rec->main_storage);
    check_list(rec->cache);
    free_post_process_clear_osd_req(rec);
  }
  check(size == 0 || memcmp(body, data, size) == 0);
  free(body);
  return 0;
}
