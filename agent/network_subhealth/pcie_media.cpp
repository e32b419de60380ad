/*
 * Turns a reply of the form "num=N@details=type|serial,type|serial@" into info->esns. One sscanf
 * splits off the head, then the details are walked comma by comma and each item goes through
 * ReadMedia. The first unreadable item empties the list and fails the parse.
 */
#include "network_subhealth/pcie_event.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "utility/oru_sub_health_log.h"

namespace {

// One "type|serial" item of the details list; false when it does not read.
bool ReadMedia(const std::string &item, net_sub_health_esn_t *out) {
  unsigned char type = 0;
  char esn[64] = {};
  // The width 63 leaves the last byte of esn for the terminator. An item without a serial, such as
  // "3|", converts one field only and is refused.
  if (sscanf(item.c_str(), "%hhu|%63[^,]", &type, esn) != 2) return false;
  out->media_type = type;
  memcpy(out->esn, esn, sizeof(esn));
  return true;
}

}  // namespace

int parse_device_info(const char *value, device_info *info) {
  unsigned short num = 0;
  // One byte more than the width 8095 in the pattern, for the terminator sscanf writes.
  std::string details(8096, '\0');
  if (sscanf(value, "num=%hu@details=%8095[^@]@", &num, details.data()) != 2) {
    // A count of 0 comes with an empty details part, which the pattern cannot read.
    if (sscanf(value, "num=%hu@", &num) == 1 && num == 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "num<=0, pcie_id:%s, num:%d", info->pcie_id, num);
      info->esns.clear();
      return 0;
    }
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "analyze shell command value failed, rsp=%s", value);
    return 1;
  }
  // Cuts the zero filler off, or find and substr would carry it into the last item.
  details.resize(strlen(details.c_str()));
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "num:%d, details:%s", num, details.c_str());
  info->esns.clear();
  if (num == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "num<=0, pcie_id:%s, num:%d", info->pcie_id, num);
    return 0;
  }
  size_t pos = 0;
  while (true) {
    // Tested before the item is read, so text past the maximum is not parsed and cannot fail the
    // call.
    if (info->esns.size() >= static_cast<size_t>(PCIE_MEDIA_MAX)) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "number is too much, only get max number");
      break;
    }
    size_t comma = details.find(',', pos);
    std::string item = details.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "details=%s", item.c_str());
    net_sub_health_esn_t e{};
    if (!ReadMedia(item, &e)) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "analyze shell command value failed, rsp=%s", value);
      info->esns.clear();
      return 1;
    }
    info->esns.push_back(e);
    // The items decide how many entries there are, not num: "num=1@details=1|A,2|B@" gives two.
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "esn_num:%zu", info->esns.size());
  return 0;
}
