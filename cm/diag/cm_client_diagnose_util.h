// Small helpers shared by the "cmc" handlers.
#pragma once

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

}  // namespace cmc_diag
