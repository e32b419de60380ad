// The ESN lists of the storage switch requests: a count (host order) and 64-byte ESNs, each bounded to
// 63 characters; lengths are checked before anything is read.
#include <string.h>

#include "handlers/handler_util.h"
#include "handlers/storage_switch.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"
#include "utility/oru_log.h"

namespace {

// The count is a 16-bit word, so the first ESN starts two bytes after the list does.
constexpr nrv_u32 kEsnNumLen = sizeof(nrv_u16);

using handler_util::BodyLen;

// Reads one fixed-size field that need not hold a terminator: the scan stops at the first NUL or
// after 63 bytes, so a field filled to all 64 bytes loses its last one. The whole field must lie
// inside the body, as no length is known here.
std::string EsnAt(const uint8_t *p) {
  return std::string(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), SWITCH_ESN_LEN - 1));
}

// The ESN list at the body's start: count (host order) and 64-byte ESNs; the caller checked the length.
std::vector<std::string> EsnList(const norvane_agent_req_hdr *req, size_t at, nrv_u16 num) {
  std::vector<std::string> esns;
  // With at = 0 the third ESN (i = 2) starts at 0 + 2 + 64 * 2 = 130.
  for (nrv_u16 i = 0; i < num; ++i) esns.push_back(EsnAt(req->value + at + kEsnNumLen + SWITCH_ESN_LEN * i));
  return esns;
}

// Copies the bytes because the count may stand at an unaligned address; the caller must have
// checked that two bytes exist at this offset.
nrv_u16 EsnNum(const norvane_agent_req_hdr *req, size_t at) {
  nrv_u16 num = 0;
  memcpy(&num, req->value + at, sizeof num);
  return num;
}

}  // namespace

// Accepts a list only at its exact length and with at least one ESN, so one ESN needs 2 + 64 = 66
// bytes and two need 130. esns is written on success alone.
int AnalyzeReqEsnInfo(const norvane_agent_req_hdr *req, std::vector<std::string> *esns) {
  // 0xB28 and 0xB27 share the layout.
  constexpr nrv_u32 kHead = BodyLayoutSize(kTrimSwitchNewBody, 0);
  nrv_u32 len = BodyLen(req);
  if (len < kHead) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong, need_len=%u real_len=%u.", kHead, len);
    return DA_FAIL;
  }
  nrv_u16 num = EsnNum(req, 0);
  if (num > ESN_ARRAY_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "esn number(%u) too long(%d)!", static_cast<unsigned>(num), ESN_ARRAY_MAX);
    return DA_FAIL;
  }
  nrv_u32 need = kHead + BodyRecordSize(kTrimSwitchNewBody, 0) * num;
  if (len != need) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u.", need, len);
    return DA_FAIL;
  }
  if (num == 0) {
    ORU_LOG(ORU_LOG_ERROR, "esn number(%u) is invalid", 0u);
    return DA_FAIL;
  }
  *esns = EsnList(req, 0, num);
  return 0;
}

// Kind 1 returns without reading past the kind, and kind 0 may end there too; esns is then left as
// the caller passed it. A list may be followed by extra bytes, unlike in AnalyzeReqEsnInfo, and a
// count of 0 gives an empty list.
int analyze_spdk_request(const norvane_agent_req_hdr *req, const char **query_type, std::vector<std::string> *esns) {
  // The kind alone, or the kind with an ESN list.
  constexpr nrv_u32 kKindLen = BodyFieldSize(kGetSpdkSwitchFields[0], 0);
  constexpr nrv_u32 kHead = BodyLayoutSize(kGetSpdkSwitchBody, 0);
  nrv_u32 len = BodyLen(req);
  if (len < kKindLen) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u.", 4u, len);
    return DA_FAIL;
  }
  nrv_u32 type = 0;
  memcpy(&type, req->value, sizeof type);
  if (type == 1) {
    *query_type = "query_status";
    return 0;
  }
  if (type != 0) {
    ORU_LOG(ORU_LOG_ERROR, "query_type(%d) is wrong.", static_cast<int>(type));
    return DA_FAIL;
  }
  *query_type = "query_local";
  if (len == kKindLen) return 0;
  if (len < kHead) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u.", 6u, len);
    return DA_FAIL;
  }
  nrv_u16 num = EsnNum(req, BodyFieldOffset(kGetSpdkSwitchBody, 1, 0));
  if (num > ESN_ARRAY_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "esn number(%u) too long(%d)!", static_cast<unsigned>(num), ESN_ARRAY_MAX);
    return DA_FAIL;
  }
  nrv_u32 need = kHead + BodyRecordSize(kGetSpdkSwitchBody, 0) * num;
  if (len < need) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u.", need, len);
    return DA_FAIL;
  }
  *esns = EsnList(req, kKindLen, num);
  return 0;
}

int AnalyzeGetInstanceRequest(const norvane_agent_req_hdr *req, std::vector<std::string> *esns) {
  // One esn_info alone, or the ESN list.
  constexpr nrv_u32 kHead = BodyLayoutSize(kInstanceSwitchBody, 0);
  constexpr nrv_u32 kRecord = BodyRecordSize(kInstanceSwitchBody, 0);
  nrv_u32 len = BodyLen(req);
  // The length decides the form: a list with one ESN already takes 66 bytes, so a 64-byte body
  // cannot be a filled list. Testing this first keeps the ESN's first two characters from being
  // read as a count.
  if (len == kRecord) {
    esns->assign(1, EsnAt(req->value));
    return 0;
  }
  if (len < kHead) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u.", kHead, len);
    return DA_ERR_PARA;
  }
  nrv_u16 num = EsnNum(req, 0);
  // Computed before the limit is checked, yet it cannot overflow: 65535 records of 64 bytes stay
  // near 4 MB.
  nrv_u32 need = kHead + kRecord * num;
  if (num > ESN_ARRAY_MAX || len < need) {
    ORU_LOG(ORU_LOG_ERROR, "esn number(%u) or msg len(%u) is wrong.", static_cast<unsigned>(num), len);
    return DA_ERR_PARA;
  }
  if (num == 0) {
    ORU_LOG(ORU_LOG_ERROR, "get esns string failed.");
    return DA_FAIL;
  }
  *esns = EsnList(req, 0, num);
  return 0;
}

