// The walk over the check entries of a one-click list, each read only within the list's length.
#include <string.h>

#include "network_subhealth/one_click.h"
#include "utility/oru_sub_health_log.h"

int OneClickWalkList(const ip_check_req_v51 *list, uint32_t length,
                     const std::function<int(const char *entry, uint32_t entry_len)> &take) {
  if (list == nullptr || length < sizeof(ip_check_req_v51)) return -1;
  const char *base = reinterpret_cast<const char *>(list);
  uint64_t at = sizeof(ip_check_req_v51);
  for (uint32_t i = 0; i < list->local_ip_num; ++i) {
    uint64_t entry_len = 0;
    if (length >= at + sizeof(check_entry_v51_t)) {
      check_entry_v51_t head;
      memcpy(&head, base + at, sizeof(head));
      entry_len = sizeof(head) + static_cast<uint64_t>(head.ip_num) * CHECK_ENTRY_PEER_LEN;
    }
    if (entry_len == 0 || at + entry_len > length) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]entry %u runs past the list, length=%u", i, length);
      return -1;
    }
    int ret = take(base + at, static_cast<uint32_t>(entry_len));
    if (ret != 0) return ret;
    at += entry_len;
  }
  return 0;
}
