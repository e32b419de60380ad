// A VBS's answer of its iSCSI portals.
#include <string.h>

#include "handlers/iscsi_portal.h"

namespace {
constexpr uint32_t kListReplyHead = 16;  // retcode, reserved[8], num
}  // namespace

int ParseQueryIscsiPortalRsp(const uint8_t *reply, uint32_t len, std::vector<portal_info> *out) {
  if (reply == nullptr || len < kListReplyHead) return 0;
  int32_t retcode = 0, num = 0;
  memcpy(&retcode, reply, sizeof(retcode));
  memcpy(&num, reply + 12, sizeof(num));
  if (retcode != 0 || num <= 0) return 0;
  if (num >= ISCSI_VBS_PORTAL_NUM_LIMIT || len < kListReplyHead + sizeof(portal_info) * static_cast<uint64_t>(num)) {
    return 1;
  }
  for (int32_t k = 0; k < num; ++k) {
    portal_info p;
    memcpy(&p, reply + kListReplyHead + sizeof(portal_info) * static_cast<size_t>(k), sizeof(p));
    p.ip_addr[sizeof(p.ip_addr) - 1] = '\0';
    out->push_back(p);
  }
  return 0;
}
