// Small helpers shared by the "cmc" handlers.
#pragma once

#include <stdlib.h>
#include <string.h>

#include "common/cm_big_lock.h"
#include "common/cm_types.h"

namespace cmc_diag {

// "cmc" and the sub-command word, taken off by the dispatchers before a handler runs.
constexpr s32 kDispatchShift = 2;

// Holds the big lock for a scope (a printer's whole output, a handler's look-up).
class BigLockScope {
 public:
  BigLockScope() { CM_BIG_LOCK(); }
  ~BigLockScope() { CM_BIG_UNLOCK(); }
  BigLockScope(const BigLockScope &) = delete;
  BigLockScope &operator=(const BigLockScope &) = delete;
};

// A number word as the commands read it: atoi, cut to 32 bits (no error detection).
inline u32 atoi_u32(const char *text) { return static_cast<u32>(atoi(text)); }

// Copies at most room - 1 characters of src into a zeroed field; false when src does not fit.
inline bool copy_field(char *dst, size_t room, const char *src) {
  memset(dst, 0, room);
  const size_t len = strlen(src);
  if (len >= room) return false;
  memcpy(dst, src, len);
  return true;
}

}  // namespace cmc_diag
