/*
 * Validates frame heads and measures the run of whole frames in a buffer, the scan parsing one
 * head after another until one fails.
 */
#include "tvuc_frame.h"

#include <string.h>

#include "tvuc.h"

tvuc_frame_status tvuc_frame_parse(const uint8_t *buf, size_t len, tvuc_frame_head *head) {
  if (len < TVUC_FRAME_HEAD_LEN) {
    return TVUC_FRAME_MORE;
  }
  // Copying suits a buf of any alignment; head is overwritten even when TVUC_FRAME_BAD follows.
  memcpy(head, buf, TVUC_FRAME_HEAD_LEN);
  if (head->magic != TVUC_FRAME_MAGIC || head->version != TVUC_FRAME_VERSION) {
    return TVUC_FRAME_BAD;
  }
  if (head->kind != TVUC_MSG_POST && head->kind != TVUC_MSG_REQUEST && head->kind != TVUC_MSG_RESPONSE) {
    return TVUC_FRAME_BAD;
  }
  // A request id is never 0: 0 means none, so such a frame could never be answered or matched.
  if (head->request_id == 0 || head->data_len > TVUC_MAX_DATA || head->prio > TVUC_PRIO_MAX) {
    return TVUC_FRAME_BAD;
  }
  return TVUC_FRAME_OK;
}

size_t tvuc_frame_scan(const uint8_t *buf, size_t len, uint32_t limit, tvuc_frame_status *status) {
  size_t at = 0;
  for (;;) {
    tvuc_frame_head head;
    *status = tvuc_frame_parse(buf + at, len - at, &head);
    if (*status != TVUC_FRAME_OK) {
      return at;
    }
    if (head.data_len > limit) {
      *status = TVUC_FRAME_LONG;
      return at;
    }
    // With 100 bytes left and data_len 60, 108 are needed: at stays on this head.
    if (len - at < TVUC_FRAME_HEAD_LEN + head.data_len) {
      *status = TVUC_FRAME_MORE;
      return at;
    }
    // The check above keeps at within len, so len - at cannot wrap.
    at += TVUC_FRAME_HEAD_LEN + head.data_len;
  }
}
