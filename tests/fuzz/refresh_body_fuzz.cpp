// The body decoder of command 0x781 on arbitrary bytes, fed through a buffer of exactly the input's
// length (no terminator) so that a read past the body's length is caught. A decoded action is the text
// of a string member and holds no terminator of its own.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "supervision/refresh_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > UINT32_MAX) return 0;
  std::vector<uint8_t> body(data, data + size);
  std::string action;
  RefreshBody r = monitor_refresh_read_action(body.data(), static_cast<uint32_t>(size), &action);
  if (r == RefreshBody::kOk && action.find('\0') != std::string::npos) __builtin_trap();
  if (size > 0 && memcmp(body.data(), data, size) != 0) __builtin_trap();
  return 0;
}
