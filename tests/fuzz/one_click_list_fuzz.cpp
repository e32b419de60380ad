// The one-click check list walked entry by entry: every entry handed on must lie within the list, hold
// its head and all its peers; the first byte of the input picks after how many entries the taker fails.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "network_subhealth/one_click.h"
#include "utility/oru_sub_health_log.h"

void oru_sub_health_log(int, const char *format, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof(line), format, ap);
  va_end(ap);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  uint32_t fail_at = data[0];
  // An exact copy, so that reading one byte past the input is caught.
  std::vector<char> body(data + 1, data + size);
  if (body.size() < sizeof(ip_check_req_v51)) body.resize(sizeof(ip_check_req_v51));
  const char *begin = body.data();
  const char *end = begin + body.size();
  uint32_t taken = 0;
  int ret = OneClickWalkList(reinterpret_cast<const ip_check_req_v51 *>(begin), static_cast<uint32_t>(body.size()),
                             [&](const char *entry, uint32_t len) {
                               if (entry < begin + sizeof(ip_check_req_v51) || len < sizeof(check_entry_v51_t) ||
                                   entry + len > end)
                                 abort();
                               check_entry_v51_t head;
                               memcpy(&head, entry, sizeof(head));
                               if (len != sizeof(head) + static_cast<uint64_t>(head.ip_num) * CHECK_ENTRY_PEER_LEN)
                                 abort();
                               size_t text = 0;
                               for (uint32_t i = 0; i < head.ip_num; ++i)
                                 text += strnlen(entry + sizeof(head) + static_cast<size_t>(i) * CHECK_ENTRY_PEER_LEN, 63);
                               (void)text;
                               return ++taken == fail_at ? 7 : 0;
                             });
  uint32_t announced;
  memcpy(&announced, begin + 16, sizeof(announced));
  if (ret == 0 && taken != announced) abort();
  if (ret == 7 && taken != fail_at) abort();
  return 0;
}
