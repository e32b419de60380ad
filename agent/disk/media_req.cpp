/*
 * Turns a raw request body into a heap copy whose count is known to fit the data. Both decoders
 * check the fixed head, read and bound the count, compare the length with it, and only then
 * allocate and copy. The count is stored in host order after the copy, since the copy brings the
 * wire value with it.
 */
#include "disk/media_req.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include "utility/oru_log.h"

OpMediaReq *AnalyzeOpMediaReq(const norvane_agent_req_hdr *req) {
  if (req == nullptr || req->value == nullptr || req->length < 4) {
    ORU_LOG(ORU_LOG_ERROR, "req len(%u) error!", req == nullptr ? 0u : req->length);
    return nullptr;
  }
  uint32_t num = 0;
  memcpy(&num, req->value, 4);
  num = ntohl(num);
  // The cap of 512 keeps the size at 67,588 bytes or less. Two entries need 4 + 264 = 268 bytes; a
  // longer body is accepted and its tail ignored.
  if (num == 0 || num > OP_MEDIA_MAX_NUM || req->length < 4 + sizeof(op_media_entry_t) * num) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length(%u) and media num(%u)!", req->length, num);
    return nullptr;
  }
  size_t size = 4 + sizeof(op_media_entry_t) * num;
  auto *out = static_cast<OpMediaReq *>(calloc(1, size));
  if (out == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "allocate memory for clear media request failed");
    return nullptr;
  }
  memcpy(out, req->value, size);
  out->media_num = num;
  for (uint32_t i = 0; i < num; ++i) {
    op_media_entry_t &e = out->media[i];
    e.slot_no = ntohl(e.slot_no);
    // A field filled to all 64 bytes loses its last character here.
    e.media_esn[sizeof e.media_esn - 1] = '\0';
    e.media_name[sizeof e.media_name - 1] = '\0';
  }
  return out;
}

query_cache_req *analyze_query_cache_req(const norvane_agent_req_hdr *req) {
  if (req == nullptr || req->value == nullptr || req->length <= 50) {
    ORU_LOG(ORU_LOG_ERROR, "req len(%u) error!", req == nullptr ? 0u : req->length);
    return nullptr;
  }
  uint16_t num = 0;
  // The count sits at the odd offset 49, so it is copied out rather than read through a uint16_t
  // pointer.
  memcpy(&num, req->value + offsetof(query_cache_req, cache_num), 2);
  num = ntohs(num);
  if (num > QUERY_CACHE_MAX_NUM) {
    ORU_LOG(ORU_LOG_ERROR, "cache num %d is invalid", num);
    return nullptr;
  }
  size_t size = sizeof(query_cache_req) + 64u * num;
  if (req->length < size) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length: %u/%zu", req->length, size);
    return nullptr;
  }
  auto *out = static_cast<query_cache_req *>(calloc(1, size));
  if (out == nullptr) return nullptr;
  // The ESNs stay as received: one of 64 characters has no NUL, so readers must stop at 64 bytes.
  memcpy(out, req->value, size);
  out->cache_type[sizeof out->cache_type - 1] = '\0';
  out->cache_num = num;
  ORU_LOG(ORU_LOG_ERROR, "ignore_not_exist_disk=%u", out->ignore_not_exist_disk);
  return out;
}
