// Decoder of the post-processing body; kept apart from the handler so the fuzz target needs no disk code.
#include <stdlib.h>
#include <string.h>

#include "deploy/post_clear_osd.h"
#include "handlers/body_decode.h"
#include "utility/oru_log.h"

int analyze_storage_cache_parameter(const norvane_agent_req_hdr *req, int *pos, main_storage_cache_parameter *out) {
  if (req == nullptr || pos == nullptr || out == nullptr || *pos < 0) return 1;
  uint16_t len = 0;
  if (analyze_uint16_t_v1(req, *pos, &len) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_uint16_t_v1 failed ");
    return 1;
  }
  const int at = *pos + 2;
  const long left = static_cast<long>(req->length) - at;
  if (len % sizeof(disk_esn_stru) != 0 || static_cast<long>(len) > left) {
    ORU_LOG(ORU_LOG_ERROR, "analyze storage cache parameter error, len=%u, left=%ld", static_cast<unsigned>(len), left);
    return 1;
  }
  out->param_len = len;
  out->para = nullptr;
  if (len != 0) {
    out->para = static_cast<disk_esn_stru *>(malloc(len));
    if (out->para == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "malloc disk esn list failed");
      out->param_len = 0;
      return 1;
    }
    memcpy(out->para, req->value + at, len);
    for (unsigned i = 0; i < len / sizeof(disk_esn_stru); ++i) out->para[i].esn[sizeof(out->para[i].esn) - 1] = '\0';
  }
  *pos = at + len;
  return 0;
}

post_process_clear_osd_node_req *analyze_post_process_clear_osd_req(const norvane_agent_req_hdr *req) {
  if (req == nullptr || req->value == nullptr) return nullptr;
  auto *record = static_cast<post_process_clear_osd_node_req *>(calloc(1, sizeof(post_process_clear_osd_node_req)));
  if (record == nullptr) return nullptr;
  int ret = analyze_uint16_t_v1(req, 0, &record->poolId);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "dump pool id failed: %d", ret);
    free(record);
    return nullptr;
  }
  int pos = 2;
  if (analyze_storage_cache_parameter(req, &pos, &record->main_storage) != 0 ||
      analyze_storage_cache_parameter(req, &pos, &record->cache) != 0) {
    free_post_process_clear_osd_req(record);
    return nullptr;
  }
  return record;
}

void free_post_process_clear_osd_req(post_process_clear_osd_node_req *record) {
  if (record == nullptr) return;
  free(record->main_storage.para);
  free(record->cache.para);
  free(record);
}
