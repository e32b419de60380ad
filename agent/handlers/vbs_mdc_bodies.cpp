// The 0x7D records and the MDC's 0x25A answer, read strictly within their lengths.
#include "handlers/vbs_mdc_bodies.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"
#include "utility/oru_log.h"

namespace {
constexpr uint32_t kCountAt = BodyFieldOffset(kVbsLimitBody, 2, 0);
constexpr uint32_t kStatusAnswerLen = 11;
}  // namespace

std::string vbs_limit_field(const uint8_t *field) {
  const char *p = reinterpret_cast<const char *>(field);
  return std::string(p, strnlen(p, VBS_LIMIT_FIELD_LEN - 1));
}

int analyze_vbs_limit_req(const norvane_agent_req_hdr *req, std::vector<vbs_limit_record> *records) {
  records->clear();
  uint32_t len = (req == nullptr || req->value == nullptr) ? 0 : req->length;
  if (len < VBS_LIMIT_RECORDS_AT) {
    ORU_LOG(ORU_LOG_ERROR, "Parameter length(%u) error.", len);
    return 1;
  }
  uint32_t count_be;
  memcpy(&count_be, req->value + kCountAt, sizeof count_be);
  uint32_t count = ntohl(count_be);
  ORU_LOG(ORU_LOG_INFO, "total_para_num=%d", static_cast<int>(count));
  uint64_t need = VBS_LIMIT_RECORDS_AT + static_cast<uint64_t>(VBS_LIMIT_RECORD_LEN) * count;
  if (need != len) {
    ORU_LOG(ORU_LOG_ERROR, "Parameter length error, p_req->length=%d, acture_len=%d", static_cast<int>(len),
            static_cast<int>(need));
    return 1;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *rec = req->value + VBS_LIMIT_RECORDS_AT + static_cast<size_t>(i) * VBS_LIMIT_RECORD_LEN;
    records->push_back({vbs_limit_field(rec), vbs_limit_field(rec + VBS_LIMIT_FIELD_LEN)});
  }
  return 0;
}

void get_norvane_status_callback(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *rsp, void *) {
  if (rsp == nullptr) return;
  if (rsp->value == nullptr || rsp->length < sizeof(int32_t) + kStatusAnswerLen) {
    ORU_LOG(ORU_LOG_ERROR, "rsp length is invalid.");
    return;
  }
  int32_t retcode;
  memcpy(&retcode, rsp->value, sizeof retcode);
  if (retcode != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_norvane_status [%d]", retcode);
    rsp->status = retcode;
    return;
  }
  auto *body = static_cast<uint8_t *>(malloc(kStatusAnswerLen));
  if (body == nullptr) {
    rsp->status = DA_ERR_MALLOC_FAIL;
    return;
  }
  memcpy(body, rsp->value + sizeof retcode, kStatusAnswerLen);
  free(rsp->value);
  rsp->value = body;
  rsp->length = kStatusAnswerLen;
}
