// Small helpers the RoCE probing and the RoCE connection detection share over qorlin's records.
#pragma once

#include <stdlib.h>

#include "utility/nrv_types.h"

namespace devmon_roce {

// A trip time or drop count qorlin has not filled in.
constexpr nrv_u32 kNone = 0xFFFFFFFFu;

// Deleter of qorlin's malloc'ed lists and plans.
struct Free {
  void operator()(void *p) const { free(p); }
};

// At most 45 characters of an address into a 46-byte field.
void Addr46(char *dst, const char *src);

}  // namespace devmon_roce
