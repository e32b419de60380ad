#include "fault/fault_bodies.h"

#include <string.h>

#include "utility/norvane_agent_err.h"

bool fault_address_of(const char *field, std::string *out) {
  const size_t n = strnlen(field, 64);
  if (n == 64) return false;
  out->assign(field, n);
  return true;
}

int fault_notice_decode(const uint8_t *value, uint32_t length, ardenel_notify_uvo_req_t *notice, std::string *ip) {
  if (value == nullptr || length < sizeof(*notice)) return DA_ERR_PARA;
  memcpy(notice, value, sizeof(*notice));
  return fault_address_of(notice->ip, ip) ? 0 : DA_ERR_PARA;
}

int fault_op_req_decode(const uint8_t *value, uint32_t length, fault_op_req_t *op, std::string *ip) {
  if (value == nullptr || length < sizeof(*op)) return DA_ERR_PARA;
  memcpy(op, value, sizeof(*op));
  return fault_address_of(op->ip, ip) ? 0 : DA_ERR_PARA;
}
