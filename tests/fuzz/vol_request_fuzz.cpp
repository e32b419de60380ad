// The record area of a metadata volume query (0xF52) as the management service may send it: accepted
// only when whole records fill it exactly, each value ending in the NUL the check puts there; nothing
// read or written beyond the area.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "rep/component_vol_cmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0xFFFF) return 0;
  // An area of its own allocation, so that the sanitizer sees any step past it.
  std::vector<uint8_t> area(data, data + size);
  uint8_t *records = area.empty() ? nullptr : area.data();
  const nrv_u32 len = static_cast<nrv_u32>(size);
  if (norvane_agent_check_vol_parameter(len, records) != 0) return 0;
  nrv_u32 at = 0;
  while (at < len) {
    if (len - at < sizeof(vol_parameter)) abort();
    const auto *p = reinterpret_cast<const vol_parameter *>(records + at);
    nrv_u16 value_len = 0;
    memcpy(&value_len, records + at + offsetof(vol_parameter, value_len), sizeof(value_len));
    if (value_len == 0 || value_len > len - at - sizeof(vol_parameter)) abort();
    if (p->key[sizeof(p->key) - 1] != '\0' || records[at + sizeof(vol_parameter) + value_len - 1] != '\0') abort();
    at += sizeof(vol_parameter) + value_len;
  }
  if (at != len) abort();
  return 0;
}
