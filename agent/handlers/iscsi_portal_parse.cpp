// A VBS's answer of its iSCSI portals.
#include <string.h>

#include "handlers/iscsi_portal.h"

namespace {
// The portal records start right behind this head, so a reply of exactly 16 bytes can hold no
// record.
constexpr uint32_t kListReplyHead = 16;  // retcode, reserved[8], num
}  // namespace

void attach_portals_in_agent_query_resp(const agt_qry_iscsi_portal_rsp &rsp, std::vector<portal_info> *out) {
  for (int32_t k = 0; k < rsp.num; ++k) {
    portal_info p;
    // Copied bytewise because a record may lie at an address that does not suit its int32_t port.
    memcpy(&p, rsp.portals + sizeof(portal_info) * static_cast<size_t>(k), sizeof(p));
    p.ip_addr[sizeof(p.ip_addr) - 1] = '\0';
    out->push_back(p);
  }
}

int ParseQueryIscsiPortalRsp(const uint8_t *reply, uint32_t len, std::vector<portal_info> *out) {
  if (reply == nullptr || len < kListReplyHead) return 0;
  agt_qry_iscsi_portal_rsp rsp{};
  memcpy(&rsp.retcode, reply, sizeof(rsp.retcode));
  memcpy(rsp.reserved, reply + 4, sizeof(rsp.reserved));
  memcpy(&rsp.num, reply + 12, sizeof(rsp.num));
  if (rsp.retcode != 0 || rsp.num <= 0) return 0;
  // The test comes before any append, so a rejected reply leaves out as it was. A num of 2 needs
  // 16 + 2 x 76 = 168 bytes; 92 bytes yield 1.
  if (rsp.num >= ISCSI_VBS_PORTAL_NUM_LIMIT ||
      len < kListReplyHead + sizeof(portal_info) * static_cast<uint64_t>(rsp.num)) {
    return 1;
  }
  rsp.portals = reply + kListReplyHead;
  attach_portals_in_agent_query_resp(rsp, out);
  return 0;
}
