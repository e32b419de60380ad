// The OSD information query.
#include "handlers/osd_info_query.h"

#include <string.h>

#include <string>

#include "handlers/mdc_query.h"
#include "utility/request_layouts.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

int norvane_agent_query_osd_info(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent start handle quiry_osd_info request");
  if (req == nullptr || rsp == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_query_osd_info input para failed");
    if (rsp != nullptr) rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 1;
  }
  rsp->status = 0;
  rsp->length = 0;
  if (req->length != BodyLayoutSize(kQueryOsdInfoBody, req->version)) {
    ORU_LOG(ORU_LOG_ERROR, "analyze norvane_agent_query_osd_info (req_value_length) error, req_value_length is %d",
            static_cast<int>(req->length));
    rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 1;
  }
  uint8_t body[10] = {0};
  const uint16_t pool = static_cast<uint16_t>((req->value[0] << 8) | req->value[1]);
  memcpy(body, &pool, sizeof(pool));
  std::string reply;
  if (mdc_query_exchange(NRV_CMD_AGENT_QUERY_OSD, body, sizeof(body), &reply, rsp) != 0) return 1;
  return agent_osd_info_from_reply(reply.data(), reply.size(), req->version, rsp);
}
