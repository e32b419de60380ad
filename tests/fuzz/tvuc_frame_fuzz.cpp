// The message library's frame heads read off a stream of arbitrary bytes, as a connection's reader walks
// them: every frame taken lies within the bytes, carries a request id, a known kind (post, request or
// response), a priority of 0 to 7 and a data area within the limit.
#include <stdint.h>
#include <stddef.h>
#include <string.h>

#include "tvuc.h"
#include "tvuc_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The reader's scan under a limit taken from the input: it stops at the first frame it cannot take,
  // and what it took is whole frames, each within the limit.
  if (size >= 4) {
    uint32_t limit;
    memcpy(&limit, data, sizeof(limit));
    limit %= TVUC_MAX_DATA + 1;
    tvuc_frame_status status;
    const size_t taken = tvuc_frame_scan(data + 4, size - 4, limit, &status);
    if (taken > size - 4 || status == TVUC_FRAME_OK) {
      __builtin_trap();
    }
    size_t walked = 0;
    while (walked < taken) {
      tvuc_frame_head head;
      if (tvuc_frame_parse(data + 4 + walked, taken - walked, &head) != TVUC_FRAME_OK || head.data_len > limit ||
          taken - walked < TVUC_FRAME_HEAD_LEN + head.data_len) {
        __builtin_trap();
      }
      walked += TVUC_FRAME_HEAD_LEN + head.data_len;
    }
  }
  size_t at = 0;
  for (;;) {
    tvuc_frame_head head;
    tvuc_frame_status status = tvuc_frame_parse(data + at, size - at, &head);
    if (status != TVUC_FRAME_OK) {
      break;
    }
    if (head.request_id == 0 || head.data_len > TVUC_MAX_DATA || head.prio > TVUC_PRIO_MAX ||
        head.kind < TVUC_MSG_POST || head.kind > TVUC_MSG_RESPONSE) {
      __builtin_trap();
    }
    if (size - at < TVUC_FRAME_HEAD_LEN + head.data_len) {
      break;
    }
    at += TVUC_FRAME_HEAD_LEN + head.data_len;
  }
  return 0;
}
