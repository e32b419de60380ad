// The storage-process message head: 98 packed bytes in front of every message the agent exchanges
// with an MDC, VBS, VFS, KVS, OSD or DGW on loop-back TCP, followed by a body of seg_desc[0].length
// bytes. Every field is in host byte order (little-endian on the agent's platforms); nothing is
// converted on either side. Header-only, so that peers of the agent (test fakes, other programs) can
// share the layout without linking the agent; the framework's message header checks read it too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define NRV_MSG_MAGIC 0x12345678u
#define NRV_MSG_VERSION 5u
#define NRV_MSG_HEAD_LEN 98u
#define NRV_MSG_SEG_MAX 4u
#define NRV_MSG_NET_POINT 200u
#define NRV_MSG_HANDLE_ID 0xFFFFu
// Largest body accepted from a storage process (40 MiB; exactly this much is accepted).
#define NRV_MSG_BODY_MAX 41943040u

// Command codes of the agent's own protocol logic.
#define NRV_CMD_NEGOTIATION_REQ 1u
#define NRV_CMD_NEGOTIATION_ACK 2u
#define NRV_CMD_UNSUPPORTED 27u
#define NRV_CMD_AGENT_QUERY_MDC_MASTER 0x19000003u
#define NRV_CMD_AGENT_QUERY_MDC_ROLE 0x1900003Du

// Node types of a node id (cluster id << 20 | node type << 16 | node number).
#define NRV_NODE_TYPE_MDC 0u
#define NRV_NODE_TYPE_OSD 1u
#define NRV_NODE_TYPE_VBS 2u
#define NRV_NODE_TYPE_VFS 3u
#define NRV_NODE_TYPE_KVS 4u
#define NRV_NODE_ID_DGW 0xD0006u
// The agent's fixed node id (synchronous MDC exchanges, named-VBS connections, iSCSI heads).
#define NRV_AGENT_FIXED_NID 0x90009u

// Module ids, shared product-wide: 0..200 index the framework's module registry; 201 and 202 also name
// the attribute pseudo-modules "NRV_GLOBAL" and "NRV_POOL".
enum nrv_mod_id_definition : uint8_t {
  NRV_MID_MEM = 1,
  NRV_MID_TIMER = 2,
  NRV_MID_MDCVOZORIZ = 5,
  NRV_MID_MDC = 8,
  NRV_MID_RSM = 10,
  NRV_MID_VBS = 14,
  NRV_MID_OM = 19,
  NRV_MID_VBSHB = 20,
  NRV_MID_ISCSI = 22,
  NRV_MID_VFS = 24,
  NRV_MID_DGW = 45,
  NRV_MID_PLOGCLIENT_CLIENT = 60,
  NRV_MID_PLOGCLIENT = 61,
  NRV_MID_PLOGCLIENTHB = 62,
  NRV_MID_DEBUG = 83,
  NRV_MID_AGENT = 200,
  NRV_MID_NR = 201,  // registry slots; also the global attribute pseudo-module (202: the pool one)
};

#pragma pack(push, 1)
struct nrv_message_segment_desc_t {
  uint32_t type;
  uint32_t length;
};

struct nrv_message_head_t {
  uint32_t magic;        // 0   NRV_MSG_MAGIC
  uint32_t version;      // 4   5; ignored on receipt
  uint64_t request_id;   // 8   an answer carries its request's id
  uint32_t src_nid;      // 16
  uint32_t dst_nid;      // 20
  uint8_t net_point;     // 24  200
  uint8_t src_mid;       // 25  200 (the agent)
  uint8_t dst_mid;       // 26
  uint32_t cmd_type;     // 27  unaligned
  uint16_t slice_id;     // 31
  uint16_t priority;     // 33
  uint16_t handle_id;    // 35  0xFFFF
  uint8_t seg_num;       // 37  valid descriptors, 0 to 4
  nrv_message_segment_desc_t seg_desc[NRV_MSG_SEG_MAX];  // 38  seg_desc[0].length: the body length
  uint32_t crc;          // 70  0, never computed
  uint64_t try_id;       // 74  0
  uint8_t reserved[12];  // 82
  uint32_t head_crc;     // 94  0, never computed
};

// Segments handed to the MDC head builder.
struct nrv_msg_head_seg_desc {
  uint8_t seg_num;
  nrv_message_segment_desc_t seg_desc[NRV_MSG_SEG_MAX];
};
typedef nrv_msg_head_seg_desc seg_desc_t;
#pragma pack(pop)

static_assert(sizeof(nrv_message_segment_desc_t) == 8, "segment descriptor is 8 bytes");
static_assert(sizeof(nrv_message_head_t) == NRV_MSG_HEAD_LEN, "storage-process head is 98 bytes");
static_assert(offsetof(nrv_message_head_t, cmd_type) == 27, "cmd_type sits at offset 27");
static_assert(offsetof(nrv_message_head_t, seg_desc) == 38, "descriptors start at offset 38");
static_assert(offsetof(nrv_message_head_t, head_crc) == 94, "head_crc closes the head");
static_assert(sizeof(seg_desc_t) == 33, "segment list is 33 bytes");
