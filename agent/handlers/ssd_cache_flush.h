// Flushing a pool's SSD (or battery-backed) cache through the node script, the flush's progress, and
// handing a batch of cache-device records to the local MDC. Synchronous handlers; failures are written
// into the answer status and carry no body.
#pragma once

#include <stddef.h>

#include "handlers/deploy_records.h"
#include "handlers/mdc_exchange.h"
#include "utility/request_layouts.h"
#include "utility/nrv_req.h"

#define DA_ERR_FLUSH_SSD_CACHE 501050
#define DA_ERR_QUERY_FLUSH_SSD_CACHE 501051
#define PROGRESS_ANSWER_LEN 1024

#pragma pack(push, 1)
// Flush and progress bodies, host order; further bytes are ignored.
struct flush_ssd_cache_req_t {
  uint16_t poolId;
  uint16_t dev;  // 0: SSD cache; else the battery-backed cache
};
static_assert(sizeof(flush_ssd_cache_req_t) == 4, "flush body");
typedef flush_ssd_cache_req_t query_flush_ssd_cache_progress_req_t;
#pragma pack(pop)
static_assert(BodyLayoutSize(kFlushCacheBody, 0) == sizeof(flush_ssd_cache_req_t) &&
              BodyLayoutSize(kFlushCacheProgressBody, 0) == sizeof(query_flush_ssd_cache_progress_req_t));
static_assert(BodyFieldOffset(kFlushCacheBody, 0, 0) == offsetof(flush_ssd_cache_req_t, poolId) &&
              BodyFieldSize(kFlushCacheFields[0], 0) == sizeof(flush_ssd_cache_req_t::poolId) &&
              BodyFieldOffset(kFlushCacheBody, 1, 0) == offsetof(flush_ssd_cache_req_t, dev) &&
              BodyFieldSize(kFlushCacheFields[1], 0) == sizeof(flush_ssd_cache_req_t::dev));

// 0x36: DA_ERR_PARA (body under 4 bytes), DA_ERR_FLUSH_SSD_CACHE.
int norvane_agent_flush_ssd_cache(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// 0x4F: a 1,024-byte answer holding the script's value text; DA_ERR_PARA, DA_ERR_QUERY_FLUSH_SSD_CACHE.
int norvane_agent_query_flush_ssd_cache_progress(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// 0 when the progress query may go on; else 1 with the status set.
int CheckInputParaForQueryFlushSsdCache(const norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// 0x102: DA_ERR_PARA, DA_ERR_ANALYZE_REQ_HDR, the MDC exchange's codes, or the MDC's result.
int norvane_agent_change_ssd_cache_to_mdc(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// 0 when the request has a body; else 1 with the status set.
int CheckParaWhileChangeSsdCache2Mdc(const norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// The MDC message of command 0x1900003F: 8 reserved bytes, cache_num, the records. Null with the
// status set (DA_ERR_MALLOC_FAIL, DA_ERR_INNER_ERROR).
send_to_mdc_msg *BuildMsg2MdcForChangeSsdCache(norvane_agent_rsp_hdr *rsp, const agt_cache_req_t *cache);
