// The bodies of the media flag and cache commands and the ESN lists of the add-OSD requests: the first
// input byte picks the decoder (write/clear media, query cache, two ESN lists), the rest is the body. Beyond the sanitizers it checks that an accepted body
// held every entry it counted and that the copy says what the wire said.
#include <arpa/inet.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "handlers/deploy_req_decode.h"
#include "handlers/maint_req_decode.h"

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 256 * 1024) return 0;
  std::vector<uint8_t> body(data + 1, data + size);
  norvane_agent_req_hdr req{};
  req.length = static_cast<uint32_t>(body.size());
  req.value = body.empty() ? nullptr : body.data();
  if (data[0] % 3 == 2) {
    add_osd_req_v52 osd{};
    int pos = 0;
    int ret = analyze_all_storage_cache_parameter(&req, &osd, &pos);
    for (const esn_list_t *p : {&osd.main_storage_esn, &osd.cache_esn}) {
      check(p->para == nullptr || p->param_len % 64 == 0);
      for (unsigned i = 0; p->para != nullptr && i < p->param_len / 64u; ++i) check(p->para[i][63] == '\0');
    }
    if (ret == 0) check(static_cast<size_t>(pos) <= body.size());
    free(osd.main_storage_esn.para);
    free(osd.cache_esn.para);
  } else if (data[0] % 3 == 0) {
    OpMediaReq *r = AnalyzeOpMediaReq(&req);
    if (r == nullptr) return 0;
    check(r->media_num >= 1 && r->media_num <= MEDIA_NUM_MAX);
    check(body.size() >= 4 + sizeof(write_media_info_t) * r->media_num);
    for (uint32_t i = 0; i < r->media_num; ++i) {
      uint32_t wire;
      memcpy(&wire, body.data() + 4 + i * sizeof(write_media_info_t), 4);
      check(r->p_media_info[i].slot_no == ntohl(wire));
      check(strnlen(r->p_media_info[i].media_esn, 64) < 64 && strnlen(r->p_media_info[i].media_name, 64) < 64);
    }
    free(r);
  } else {
    query_cache_req_t *r = analyze_query_cache_req(&req);
    if (r == nullptr) return 0;
    check(r->cache_num <= QUERY_CACHE_NUM_MAX);
    check(body.size() >= 51 + 64u * r->cache_num);
    check(strnlen(r->cache_type, 48) < 48);
    if (r->cache_num > 0) check(memcmp(r->cache_esn[r->cache_num - 1], body.data() + 51 + 64u * (r->cache_num - 1), 64) == 0);
    free(r);
  }
  return 0;
}
