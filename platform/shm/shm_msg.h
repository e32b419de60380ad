// The library's view of a message block. The block's type belongs to the layer above (a storage
// process's head followed by the buffer pointers); the library reads only the fields it needs, at their
// pinned offsets, which the type's own header checks against these constants.
#pragma once

#include <stdint.h>
#include <string.h>

struct nrv_message_block_t;

inline constexpr uint32_t SHM_MSG_SIZE = 174;
inline constexpr uint32_t SHM_MSG_PRIORITY_OFF = 33;  // u16, 1 high, 0 normal
inline constexpr uint32_t SHM_MSG_SEG_NUM_OFF = 37;   // u8, number of segment buffers
inline constexpr uint32_t SHM_MSG_SEG_DESC_OFF = 38;  // 4 x {u32 type, u32 length}
inline constexpr uint32_t SHM_MSG_SEG_DESC_SIZE = 8;
inline constexpr uint32_t SHM_MSG_SEG_BUF_OFF = 98;   // 4 x pointer
inline constexpr uint32_t SHM_MSG_TS1_OFF = 158;      // u64, send stamp in CLOCK_MONOTONIC ns
inline constexpr int SHM_MSG_SEG_MAX = 4;
inline constexpr uint32_t SHM_MSG_HEAD_SIZE = 98;    // the head the socket transport writes as it lies
inline constexpr uint32_t SHM_MSG_MAGIC_OFF = 0;     // u32
inline constexpr uint32_t SHM_MSG_SRC_NID_OFF = 16;  // u32
inline constexpr uint32_t SHM_SOCK_HELLO_MAGIC = 0x12345679;

inline uint8_t *shm_msg_bytes(nrv_message_block_t *m) { return reinterpret_cast<uint8_t *>(m); }

// The number of segment buffers, capped at 4 (a larger count is never walked past the pointer array).
inline int shm_msg_seg_num(nrv_message_block_t *m) {
  int n = shm_msg_bytes(m)[SHM_MSG_SEG_NUM_OFF];
  return n > SHM_MSG_SEG_MAX ? SHM_MSG_SEG_MAX : n;
}
inline uint16_t shm_msg_priority(nrv_message_block_t *m) {
  uint16_t v;
  memcpy(&v, shm_msg_bytes(m) + SHM_MSG_PRIORITY_OFF, sizeof v);
  return v;
}
inline uint32_t shm_msg_seg_len(nrv_message_block_t *m, int i) {
  uint32_t v;
  memcpy(&v, shm_msg_bytes(m) + SHM_MSG_SEG_DESC_OFF + i * SHM_MSG_SEG_DESC_SIZE + 4, sizeof v);
  return v;
}
inline void *shm_msg_seg_buf(nrv_message_block_t *m, int i) {
  void *v;
  memcpy(&v, shm_msg_bytes(m) + SHM_MSG_SEG_BUF_OFF + i * sizeof(void *), sizeof v);
  return v;
}
inline void shm_msg_set_seg_buf(nrv_message_block_t *m, int i, void *p) {
  memcpy(shm_msg_bytes(m) + SHM_MSG_SEG_BUF_OFF + i * sizeof(void *), &p, sizeof p);
}
inline uint64_t shm_msg_ts1(nrv_message_block_t *m) {
  uint64_t v;
  memcpy(&v, shm_msg_bytes(m) + SHM_MSG_TS1_OFF, sizeof v);
  return v;
}
inline void shm_msg_set_ts1(nrv_message_block_t *m, uint64_t v) { memcpy(shm_msg_bytes(m) + SHM_MSG_TS1_OFF, &v, sizeof v); }
