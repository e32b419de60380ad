#include "storage_pool/pool_mode_body.h"

#include <string.h>

#include "utility/request_layouts.h"
#include "utility/norvane_agent_err.h"

namespace {
constexpr size_t kPoolModeTailLen = 72;  // process name, pool mode, reserved
static_assert(BodyLayoutSize(kPoolModeBody, 0) == 16 + kPoolModeTailLen &&
              BodyLayoutSize(kPoolModeBody, 42) == 64 + kPoolModeTailLen);
}  // namespace

int pool_mode_body_decode(const uint8_t *value, uint32_t length, uint8_t version, pool_mode_req *out) {
  const size_t ip_len = BodyFieldSize(kPoolModeFields[0], version);
  const size_t need = BodyLayoutSize(kPoolModeBody, version);
  if (value == nullptr || length < need) return DA_ERR_PARA;
  memset(out, 0, sizeof(*out));
  memcpy(out->manager_ip, value, ip_len - 1);
  char tail[kPoolModeTailLen] = {0};
  memcpy(tail, value + ip_len, sizeof(tail));
  memcpy(out->process_name, tail, POOL_MODE_NAME_LEN - 1);
  memcpy(out->pool_mode, tail + POOL_MODE_NAME_LEN, POOL_MODE_NAME_LEN - 1);
  return 0;
}
