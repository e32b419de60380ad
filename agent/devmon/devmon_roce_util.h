// Small helpers the RoCE probing and the RoCE connection detection share over qorlin's records (the
// deleter also serves the InfiniBand, speed and PCIe checks).
#pragma once

#include <stdlib.h>

#include "utility/nrv_types.h"

namespace devmon_roce {

// A trip time or drop count qorlin has not filled in.
constexpr nrv_u32 kNone = 0xFFFFFFFFu;

// Deleter of malloc'ed memory: qorlin's lists and plans, scripts' output, buffers.
struct Free {
  void operator()(void *p) const { free(p); }
};

// At most 45 characters of an address into a 46-byte field.
void Addr46(char *dst, const char *src);

}  // namespace devmon_roce
