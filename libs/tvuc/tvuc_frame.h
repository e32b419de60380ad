// The bytes of one library message on a connection: a fixed 48-byte head, then the data area.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define TVUC_FRAME_MAGIC 0x43555654u  // "TVUC"
#define TVUC_FRAME_VERSION 1
#define TVUC_FRAME_HEAD_LEN 48u

#pragma pack(push, 1)
struct tvuc_frame_head {
  uint32_t magic;
  uint8_t version;
  uint8_t kind;  // TVUC_MSG_POST, TVUC_MSG_REQUEST or TVUC_MSG_RESPONSE
  uint8_t prio;  // 0 to 7: the order in which waiting frames leave
  uint8_t pad0;
  uint16_t opcode;
  uint16_t pad1;
  int32_t result;
  uint32_t data_len;
  uint64_t request_id;
  uint64_t src_eid;
  uint64_t dst_eid;
  uint32_t pad2;
};
#pragma pack(pop)
static_assert(sizeof(tvuc_frame_head) == TVUC_FRAME_HEAD_LEN);

enum tvuc_frame_status {
  TVUC_FRAME_MORE = 0,  // not a whole head yet
  TVUC_FRAME_OK = 1,    // the head is good; data_len bytes follow it
  TVUC_FRAME_BAD = 2,   // not a frame of ours, or one too large: the connection must close
  TVUC_FRAME_LONG = 3,  // a good head whose data is longer than the reader takes: the connection must close
};

// Reads the head at the start of `buf` (host byte order: both ends are on one node).
tvuc_frame_status tvuc_frame_parse(const uint8_t *buf, size_t len, tvuc_frame_head *head);

// The whole frames at the start of `buf`, walked as a connection's reader does: their length in bytes.
// *status is TVUC_FRAME_MORE when the rest is an unfinished frame (or nothing), TVUC_FRAME_BAD for a
// malformed head and TVUC_FRAME_LONG for a head announcing more than `limit` data bytes; each head is
// judged as soon as it is whole, before any of its data is waited for.
size_t tvuc_frame_scan(const uint8_t *buf, size_t len, uint32_t limit, tvuc_frame_status *status);
