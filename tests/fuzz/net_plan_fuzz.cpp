// The segment list of the network plan command (0xF84): the records after the 163-byte head and the
// extension block. The first input byte is the record count, the second picks the list capacity (a
// small one reaches the room checks); the rest is the body. The parser may not read past the body,
// and the list never outgrows its capacity (terminator included).
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>

#include "network_configure/network_plan.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t segs = data[0];
  const size_t cap = data[1] < 128 ? 64 + data[1] * 8 : NETWORK_IP_LIST_LEN;
  data += 2;
  size -= 2;
  // An exact-size copy, so a read past the body shows under the sanitizer.
  std::unique_ptr<uint8_t[]> body(new uint8_t[size > 0 ? size : 1]);
  if (size > 0) memcpy(body.get(), data, size);
  std::string list;
  (void)parseNetworkConfigIpList(body.get(), static_cast<uint32_t>(size), segs, &list, cap);
  check(list.size() < cap);
  check(list.find('\0') == std::string::npos);
  return 0;
}
