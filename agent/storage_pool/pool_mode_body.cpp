#include "storage_pool/pool_mode_body.h"

#include <string.h>

#include "config/agent_ip.h"
#include "utility/norvane_agent_err.h"

namespace {
constexpr size_t kPoolModeWideLen = 136;
constexpr size_t kPoolModeNarrowLen = 88;
constexpr size_t kPoolModeTailLen = 72;  // process name, pool mode, reserved
}  // namespace

int pool_mode_body_decode(const uint8_t *value, uint32_t length, uint8_t version, pool_mode_req *out) {
  const bool wide = is_new_ip_struct_version(version);
  const size_t ip_len = wide ? 64 : 16;
  const size_t need = wide ? kPoolModeWideLen : kPoolModeNarrowLen;
  if (value == nullptr || length < need) return DA_ERR_PARA;
  memset(out, 0, sizeof(*out));
  memcpy(out->manager_ip, value, ip_len - 1);
  char tail[kPoolModeTailLen] = {0};
  memcpy(tail, value + ip_len, sizeof(tail));
  memcpy(out->process_name, tail, POOL_MODE_NAME_LEN - 1);
  memcpy(out->pool_mode, tail + POOL_MODE_NAME_LEN, POOL_MODE_NAME_LEN - 1);
  return 0;
}
