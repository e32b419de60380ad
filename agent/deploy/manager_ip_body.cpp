// The body of the management address change (0x28): four addresses, or five with the node's own.
#include <stddef.h>
#include <string.h>

#include <iterator>

#include "deploy/manager_ip_change.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/request_layouts.h"

// The long forms lie over the record: the addresses in its order, each no wider than its field.
static_assert(BodyLayoutSize(kChangeManagerIpOwnBody, 42) == sizeof(AllIpInfo) &&
              BodyFieldOffset(kChangeManagerIpOwnBody, 0, 42) == offsetof(AllIpInfo, oldFloatIp) &&
              BodyFieldOffset(kChangeManagerIpOwnBody, 1, 42) == offsetof(AllIpInfo, newFloatIp) &&
              BodyFieldOffset(kChangeManagerIpOwnBody, 2, 42) == offsetof(AllIpInfo, firstUviIp) &&
              BodyFieldOffset(kChangeManagerIpOwnBody, 3, 42) == offsetof(AllIpInfo, secondUviIp) &&
              BodyFieldOffset(kChangeManagerIpOwnBody, 4, 42) == offsetof(AllIpInfo, uvoManagerIp) &&
              BodyFieldSize(kChangeManagerIpFields[4], 42) == sizeof(AllIpInfo::uvoManagerIp));
static_assert(BodyLayoutSize(kChangeManagerIpBody, 42) == offsetof(AllIpInfo, uvoManagerIp));

int analyze_change_manager_ip_req(const norvane_agent_req_hdr *req, AllIpInfo *ips) {
  *ips = AllIpInfo{};
  const BodyLayout *form = nullptr;
  for (const BodyLayout *f = &kChangeManagerIpBody; f != nullptr; f = f->next_form) {
    if (req->length == BodyLayoutSize(*f, req->version)) form = f;
  }
  if (req->value == nullptr || form == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]get ip_value_info error, invalid length is %d", static_cast<int>(req->length));
    return DA_ERR_CHANGE_MANAGER_IP;
  }
  char *fields[] = {ips->oldFloatIp, ips->newFloatIp, ips->firstUviIp, ips->secondUviIp, ips->uvoManagerIp};
  static_assert(std::size(fields) == std::size(kChangeManagerIpFields));
  for (size_t i = 0; i < form->count; ++i) {
    const char *text = reinterpret_cast<const char *>(req->value) + BodyFieldOffset(*form, i, req->version);
    const size_t n = strnlen(text, BodyFieldSize(form->fields[i], req->version));
    // A field wider than its text leaves its end: a 64-byte address without one does not fit the record.
    if (n >= sizeof(ips->oldFloatIp)) {
      ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]strncpy_s ip error.");
      return DA_ERR_INNER_ERROR;
    }
    memcpy(fields[i], text, n);
  }
  return 0;
}
