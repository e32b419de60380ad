// The body of the pool mode change (0xF24): the management service's address (16 or 64 bytes by
// version), then the process name and the pool mode (32 bytes each, at most 31 characters kept) and
// 8 reserved bytes. Longer bodies are accepted.
#pragma once

#include <stdint.h>

#include "utility/request_layouts.h"

#define POOL_MODE_NAME_LEN 32
static_assert(BodyFieldSize(kPoolModeFields[1], 0) == POOL_MODE_NAME_LEN &&
              BodyFieldSize(kPoolModeFields[2], 0) == POOL_MODE_NAME_LEN);

struct pool_mode_req {
  char manager_ip[64];
  char process_name[POOL_MODE_NAME_LEN + 1];
  char pool_mode[POOL_MODE_NAME_LEN + 1];
};

// 0 with *out filled (every text terminated), or DA_ERR_PARA for a body too short for its version.
int pool_mode_body_decode(const uint8_t *value, uint32_t length, uint8_t version, pool_mode_req *out);
