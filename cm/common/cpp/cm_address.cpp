// The CM endpoint address.
#include "cm_address.h"

#include <string.h>

#include "common/cm_mem.h"

namespace torvo {
namespace cm {
namespace common {

CMADDRESSINFO *cm_address::create_pbstruct() const {
  auto *pb = static_cast<CMADDRESSINFO *>(__cm_mem_malloc_lv("create_pbstruct", __LINE__, sizeof(CMADDRESSINFO)));
  if (pb == nullptr) return nullptr;
  // The defaults go in first: run later, this would overwrite the fields set below.
  cm__address__info__init(pb);
  pb->ip = static_cast<char *>(__cm_mem_malloc_lv("create_pbstruct", __LINE__, CM_ADDRESS_IP_BUF_LEN));
  if (pb->ip == nullptr) {
    // ip is null here, so this releases only the message block.
    free_pbstruct(pb);
    return nullptr;
  }
  pb->ls_id = _ls_id;
  pb->port = _port;
  // The last byte stays free for the terminator: 300 characters give n = 255, and pb->ip[255] ends
  // the text.
  const size_t n = _ip.size() < CM_ADDRESS_IP_BUF_LEN - 1 ? _ip.size() : CM_ADDRESS_IP_BUF_LEN - 1;
  memcpy(pb->ip, _ip.data(), n);
  pb->ip[n] = '\0';
  return pb;
}

void cm_address::free_pbstruct(CMADDRESSINFO *pb) {
  if (pb == nullptr) return;
  if (pb->ip != nullptr) {
    // The ip goes before the message, which holds the only pointer to it.
    __cm_mem_free_lv("free_pbstruct", __LINE__, pb->ip);
    pb->ip = nullptr;
  }
  __cm_mem_free_lv("free_pbstruct", __LINE__, pb);
}

}  // namespace common
}  // namespace cm
}  // namespace torvo
