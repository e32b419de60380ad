// The notification library's records from a CM server: a record that decodes has its texts ended in
// their fields and its payload exactly behind the head, and encodes back to the same bytes; any other
// input is refused.
#include <stdint.h>
#include <string.h>

#include <string>

#include "pruv_wire.h"

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > UINT32_MAX) return 0;
  pruv_wire_head_s head;
  const uint8_t *payload = nullptr;
  if (pruv_wire_decode(data, static_cast<uint32_t>(size), &head, &payload) != 0) return 0;
  check(size == sizeof(head) + head.payload_len);
  check(strnlen(head.host, sizeof(head.host)) < sizeof(head.host));
  check(strnlen(head.topic, sizeof(head.topic)) < sizeof(head.topic));
  check(strnlen(head.filter_key, sizeof(head.filter_key)) < sizeof(head.filter_key));
  check((payload == nullptr) == (head.payload_len == 0));
  check(pruv_wire_encode(head, payload, head.payload_len) == std::string(reinterpret_cast<const char *>(data), size));
  return 0;
}
