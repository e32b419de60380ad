// Node, pool, storage and VBS requests of the management handlers (n-z).
// Included by request_layouts.h only.
#pragma once

// 0x22 query osd info.
inline constexpr BodyField kQueryOsdInfoFields[] = {
    {"pool_id", 2, false, "storage pool id, big-endian"},
};
inline constexpr BodyLayout kQueryOsdInfoBody = {0x22, kQueryOsdInfoFields, 1, false};

// 0x36 flush ssd cache and 0x4F its progress (flush_ssd_cache_req_t): the same body. Its numbers are
// copied as they come, unswapped: the agent host's own order.
inline constexpr BodyField kFlushCacheFields[] = {
    {"pool_id", 2, false, "storage pool id, in the agent host's byte order (not swapped)"},
    {"dev", 2, false, "0: the SSD cache; else the battery-backed cache (host byte order)"},
};
inline constexpr BodyLayout kFlushCacheBody = {0x36, kFlushCacheFields, 2, true};
inline constexpr BodyLayout kFlushCacheProgressBody = {0x4F, kFlushCacheFields, 2, true};

// 0xA11 check esn (agent_check_esn_req).
inline constexpr BodyField kCheckEsnFields[] = {
    {"esn", 32, false, "cluster serial number to compare with this node's, text NUL-padded"},
};
inline constexpr BodyLayout kCheckEsnBody = {0xA11, kCheckEsnFields, 1, true};

inline constexpr const BodyLayout *kHandlerBodies[] = {&kQueryOsdInfoBody, &kFlushCacheBody, &kFlushCacheProgressBody, &kCheckEsnBody};
