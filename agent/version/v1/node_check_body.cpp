#include "version/v1/node_check_body.h"

#include "utility/oru_log.h"

namespace {

template <typename Req>
int verify(norvane_agent_req_hdr *p_req) {
  if (p_req == nullptr || p_req->value == nullptr) return 1;
  // The head's address width is the record's own.
  constexpr uint8_t kVersion = sizeof(Req::manager_ip) == BodyAddressLen(0) ? 0 : 42;
  const uint32_t head = BodyLayoutSize(kCheckNodeBody, kVersion);
  if (p_req->length < head) {
    ORU_LOG(ORU_LOG_ERROR, "request length is too small,req->length=%d,min need length=%d",
            static_cast<int>(p_req->length), static_cast<int>(head));
    return 1;
  }
  auto *req = reinterpret_cast<Req *>(p_req->value);
  const uint16_t n = req->media_num;
  if (n > CHECK_NODE_MEDIA_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "media num(%u) error!", static_cast<unsigned>(n));
    return 1;
  }
  const uint32_t len = head + BodyRecordSize(kCheckNodeBody, kVersion) * n;
  if (p_req->length != len) {
    ORU_LOG(ORU_LOG_ERROR, "mesg length not equal,req->length=%d,mesg_len=%d", static_cast<int>(p_req->length),
            static_cast<int>(len));
    return 1;
  }
  req->manager_ip[sizeof(req->manager_ip) - 1] = '\0';
  req->type[sizeof(req->type) - 1] = '\0';
  for (uint16_t i = 0; i < n; ++i) req->media_entrys[i].dev_esn[sizeof(req->media_entrys[i].dev_esn) - 1] = '\0';
  return 0;
}

}  // namespace

int verification_request(norvane_agent_req_hdr *p_req) { return verify<check_node_v1_req>(p_req); }
int verification_request_v51(norvane_agent_req_hdr *p_req) { return verify<check_node_v51_req>(p_req); }
