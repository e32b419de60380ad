// The ESN lists carried by the add-OSD, OSD-clear and disk-change request bodies.
#include <stdlib.h>
#include <string.h>

#include "disk/disk_treat.h"
#include "utility/oru_log.h"

// Reads a 2-byte length, then that many bytes of 64-byte ESNs into a malloc'd list. *pos moves
// only on success, e.g. from 10 to 10 + 2 + 128 = 140 for two ESNs.
int analyze_storage_cache_parameter(const norvane_agent_req_hdr *req, int *pos, main_storage_cache_parameter *param) {
  if (req == nullptr || pos == nullptr || param == nullptr || *pos < 0) return 1;
  size_t at = static_cast<size_t>(*pos);
  // length < at is tested first so that the subtraction cannot wrap.
  if (req->value == nullptr || req->length < at || req->length - at < 2) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_uint16_t_v1 failed ");
    return 1;
  }
  uint16_t len = 0;
  memcpy(&len, req->value + at, 2);
  at += 2;
  param->param_len = len;
  param->para = nullptr;
  if (len != 0) {
    if (len > req->length - at || len % 64 != 0) {
      ORU_LOG(ORU_LOG_ERROR, "analyze_main_storage_cache_esn_v1 error");
      ORU_LOG(ORU_LOG_ERROR, "analyze_main_storage_cache_esn_v1 failed ");
      param->param_len = 0;
      return 1;
    }
    auto *list = static_cast<disk_esn_stru *>(malloc(len));
    if (list == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "malloc for disk_esn failed");
      param->param_len = 0;
      return 1;
    }
    memcpy(list, req->value + at, len);
    // The bytes come from the request, so an ESN may fill all 64; the last is overwritten to end
    // the string.
    for (unsigned i = 0; i < len / 64u; ++i) list[i].esn[63] = '\0';
    param->para = list;
  }
  *pos = static_cast<int>(at + len);
  return 0;
}

int analyze_all_storage_cache_parameter(const norvane_agent_req_hdr *req, add_osd_req_v52 *osd_req, int *pos) {
  if (osd_req == nullptr) return 1;
  if (analyze_storage_cache_parameter(req, pos, &osd_req->main_storage_esn) != 0) return 1;
  // A failure here leaves the main list allocated in osd_req, for free_add_osd_req_v52_lists to
  // release.
  return analyze_storage_cache_parameter(req, pos, &osd_req->cache_esn) != 0 ? 1 : 0;
}

void free_add_osd_req_v52_lists(add_osd_req_v52 *req) {
  if (req == nullptr) return;
  free(req->main_storage_esn.para);
  free(req->cache_esn.para);
  // Cleared so that a second call frees null pointers, which does nothing.
  req->main_storage_esn = {};
  req->cache_esn = {};
}
