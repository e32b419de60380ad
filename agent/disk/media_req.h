// The request bodies of the media flag and cache commands, decoded from their big-endian wire form
// into host-order copies. Each decoder reads strictly within the request's length.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "utility/nrv_req.h"

#define OP_MEDIA_MAX_NUM 512
#define QUERY_CACHE_MAX_NUM 49152

#pragma pack(push, 1)
typedef struct {
  uint32_t slot_no;
  char media_esn[64];
  char media_name[64];
} op_media_entry_t;

// Write and clear media: media_num entries follow.
typedef struct {
  uint32_t media_num;
  op_media_entry_t media[];
} OpMediaReq;

// Query cache: cache_num ESNs of 64 bytes follow.
typedef struct {
  char cache_type[48];
  uint8_t ignore_not_exist_disk;
  uint16_t cache_num;
  char cache_esn[][64];
} query_cache_req;
#pragma pack(pop)
static_assert(sizeof(op_media_entry_t) == 132, "media flag entry");
static_assert(offsetof(query_cache_req, cache_num) == 49 && sizeof(query_cache_req) == 51, "query cache head");

// A new copy (free() it) of the 4 + 132 x media_num bytes, numbers in host order, every ESN and name
// ending in NUL; null for a body of 3 bytes or less, media_num 0 or above 512, or a short body.
OpMediaReq *AnalyzeOpMediaReq(const norvane_agent_req_hdr *req);
// A new copy (free() it) of the 51 + 64 x cache_num bytes, cache_num in host order and the type text
// ending in NUL; null for a body of 50 bytes or less, cache_num above 49,152 or a short body.
query_cache_req *analyze_query_cache_req(const norvane_agent_req_hdr *req);
