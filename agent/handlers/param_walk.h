// The walk over a decoded block of parameter records (value_len already in host order), shared by the
// configuration writers.
#pragma once

#include <stdint.h>
#include <string.h>

#include "utility/oru_util.h"

// Calls each(key, value) for every whole record head within len bytes of block; stops at the first
// non-zero result and returns it. 0 for a null block.
template <typename Each>
int walk_parameters(const parameter *block, uint32_t len, Each each) {
  if (block == nullptr) return 0;
  const char *base = reinterpret_cast<const char *>(block);
  for (uint32_t off = 0; off + PARAMETER_HEAD_LEN <= len;) {
    const char *key = base + off;
    uint16_t value_len;
    memcpy(&value_len, key + PARAMETER_KEY_LEN, sizeof(value_len));
    int ret = each(key, key + PARAMETER_HEAD_LEN);
    if (ret != 0) return ret;
    off += PARAMETER_HEAD_LEN + value_len;
  }
  return 0;
}
