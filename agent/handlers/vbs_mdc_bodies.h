// The bodies the asynchronous VBS and MDC handlers read: the records of the VBS I/O-limit change
// (0x7D) and the MDC's answer to the disk-pool status query (0x25A).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "utility/request_layouts.h"

struct norvane_agent_req_hdr;
struct norvane_agent_rsp_hdr;

// 0x7D: manager address (64), flag (u32 BE), count (u32 BE), then records of key (48), value (48) and
// 8 unread bytes.
inline constexpr uint32_t VBS_LIMIT_RECORDS_AT = BodyLayoutSize(kVbsLimitBody, 0);
inline constexpr uint32_t VBS_LIMIT_RECORD_LEN = BodyRecordSize(kVbsLimitBody, 0);
inline constexpr uint32_t VBS_LIMIT_FIELD_LEN = BodyFieldSize(kVbsLimitRecord[0], 0);
static_assert(BodyFieldSize(kVbsLimitFields[0], 0) == 64 && BodyFieldOffset(kVbsLimitBody, 1, 0) == 64 &&
              BodyFieldOffset(kVbsLimitBody, 2, 0) == 68 && VBS_LIMIT_RECORDS_AT == 72);
static_assert(VBS_LIMIT_RECORD_LEN == 104 && VBS_LIMIT_FIELD_LEN == 48 &&
              BodyFieldSize(kVbsLimitRecord[1], 0) == VBS_LIMIT_FIELD_LEN);

struct vbs_limit_record {
  std::string key;
  std::string value;
};

// A 48-byte field as text, its last byte taken as NUL.
std::string vbs_limit_field(const uint8_t *field);
// The records of a local change: 0 when the body is exactly 72 + 104 x count bytes (records filled in
// order), else 1 after its log line.
int analyze_vbs_limit_req(const norvane_agent_req_hdr *req, std::vector<vbs_limit_record> *records);

// The MDC's answer to 0x25A (head removed): 11 bytes behind a zero retcode become the body; a retcode
// becomes the status; a body under 15 bytes passes unchanged.
void get_norvane_status_callback(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp, void *args);
