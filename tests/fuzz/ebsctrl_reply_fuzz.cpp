// The DAZ's EBS-control reply on any bytes: a scale-progress reply becomes an answer of exactly
// 4 + 8 n bytes (n its pool count, 1 to 128) read within the reply; anything else answers no body.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "cfgclient/cfgobj_handle.h"
#include "tvlog.h"

// The client's module log: formatted (a bad format argument still shows) and dropped.
void tvlog_write(uint32_t, int, const char *, int, const char *, const char *fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0x10000) return 0;
  // An exact-size copy, so that a read past the reply is a read past the allocation.
  std::vector<uint8_t> reply(data, data + size);
  norvane_agent_rsp_hdr resp = {0, 0, nullptr};
  daz_processEbsCtrlMsg(&resp, reply.empty() ? nullptr : reply.data(), static_cast<uint32_t>(reply.size()));
  if (resp.value != nullptr) {
    uint32_t n = 0;
    memcpy(&n, resp.value, 4);
    if (n == 0 || n > 128 || resp.length != 4 + 8 * n || resp.status != 0) __builtin_trap();
    if (memcmp(resp.value + 4, reply.data() + 8, 8 * n) != 0) __builtin_trap();
  } else if (resp.length != 0) {
    __builtin_trap();
  }
  free(resp.value);
  return 0;
}
