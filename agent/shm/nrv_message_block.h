// The message block that travels through the shared-memory queues: the 98-byte storage-process head
// followed by the segment-buffer pointers and the library's bookkeeping. 174 packed bytes; the wrapper
// allocates a longer 184-byte form whose first 158 bytes are the same. Both cross process boundaries
// inside a segment, so every offset is pinned.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rivnet/nrv_message_head.h"
#include "shm_layout.h"
#include "shm_msg.h"

#pragma pack(push, 1)
struct nrv_message_block_t {
  nrv_message_head_t head;
  void *seg_buf[NRV_MSG_SEG_MAX];
  uint64_t ts;
  uint32_t seg_buf_crc;
  uint8_t msg_node[16];  // the owner's list link
  uint64_t ts_1;         // send time stamp, CLOCK_MONOTONIC ns; 0 when unset
  uint8_t rsv[8];
};

// The wrapper's form.
struct nrv_shm_message_block_t {
  nrv_message_head_t head;
  void *seg_buf[NRV_MSG_SEG_MAX];
  uint64_t ts;
  uint32_t seg_buf_crc;
  uint8_t msg_node[16];
  uint64_t sgl;  // where the library keeps ts_1; cleared on allocation
  uint64_t time_recv_begin_ns;
  uint8_t conn_mid;
  uint8_t conn_net_point;
  int32_t conn_socket_fam;
  uint32_t conn_dst_nid;
};
#pragma pack(pop)

static_assert(offsetof(nrv_message_block_t, seg_buf) == 98);
static_assert(offsetof(nrv_message_block_t, ts) == 130);
static_assert(offsetof(nrv_message_block_t, seg_buf_crc) == 138);
static_assert(offsetof(nrv_message_block_t, msg_node) == 142);
static_assert(offsetof(nrv_message_block_t, ts_1) == 158);
static_assert(offsetof(nrv_message_block_t, rsv) == 166);
static_assert(sizeof(nrv_message_block_t) == 174);
static_assert(offsetof(nrv_message_block_t, head) + offsetof(nrv_message_head_t, seg_num) == 37);
static_assert(offsetof(nrv_message_head_t, seg_desc) == 38);
// The library reads these fields at its own pinned offsets.
static_assert(sizeof(nrv_message_block_t) == SHM_MSG_SIZE);
static_assert(offsetof(nrv_message_head_t, seg_num) == SHM_MSG_SEG_NUM_OFF);
static_assert(offsetof(nrv_message_head_t, priority) == SHM_MSG_PRIORITY_OFF);
static_assert(offsetof(nrv_message_head_t, seg_desc) == SHM_MSG_SEG_DESC_OFF);
static_assert(sizeof(nrv_message_segment_desc_t) == SHM_MSG_SEG_DESC_SIZE);
static_assert(offsetof(nrv_message_segment_desc_t, length) == 4);
static_assert(offsetof(nrv_message_block_t, seg_buf) == SHM_MSG_SEG_BUF_OFF);
static_assert(offsetof(nrv_message_block_t, ts_1) == SHM_MSG_TS1_OFF);
static_assert(NRV_MSG_SEG_MAX == SHM_MSG_SEG_MAX);
static_assert(sizeof(nrv_message_head_t) == SHM_MSG_HEAD_SIZE);
static_assert(offsetof(nrv_message_head_t, magic) == SHM_MSG_MAGIC_OFF);
static_assert(offsetof(nrv_message_head_t, src_nid) == SHM_MSG_SRC_NID_OFF);

static_assert(offsetof(nrv_shm_message_block_t, sgl) == 158);
static_assert(offsetof(nrv_shm_message_block_t, time_recv_begin_ns) == 166);
static_assert(offsetof(nrv_shm_message_block_t, conn_mid) == 174);
static_assert(offsetof(nrv_shm_message_block_t, conn_net_point) == 175);
static_assert(offsetof(nrv_shm_message_block_t, conn_socket_fam) == 176);
static_assert(offsetof(nrv_shm_message_block_t, conn_dst_nid) == 180);
static_assert(sizeof(nrv_shm_message_block_t) == 184);
