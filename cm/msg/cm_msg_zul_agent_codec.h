// The CM agent's messages: the fault report and its acknowledgement (CM_AGENT_SEND_FAULT, commands 38
// and 39), the 24-byte session request the agent sends a process over the service-node monitor, and the
// process's session answer in its two layouts (a packed CM_AGENT_GET_SESSION_ACK, or the raw 848-byte
// past record).
//
// The codecs keep no state: every call allocates and frees its own structures and unpacking allocator,
// so they run on any thread without a lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "common/cm_types.h"
#include "msg/cm_server_ip_info.h"

#define CMA_CMC_NUM 2u       // CM slots (client registrations) of one process
#define CMA_CM_SERVER_MAX 9u  // CM servers of one slot
#define CMA_PAST_IP_LEN 32u
#define CMA_PAST_ACK_LEN 848u
#define CMA_REQ_VERSION 1u   // the request's cma_version: answer with the packed layout

typedef enum tagCM_AGENT_STATE_E {
  CM_AGENT_STATE_INIT = 0,
  CM_AGENT_STATE_GET_SESSION = 1,
  CM_AGENT_STATE_NORMAL = 2,
  CM_AGENT_STATE_FAULT = 3,
  CM_AGENT_STATE_BUTT = 4,
} CM_AGENT_STATE_E;

// The reasons of a fault report.
typedef enum tagCM_AGENT_PROCESS_STATE_E {
  CM_AGENT_PROCESS_STATE_NORMAL = 0,
  CM_AGENT_PROCESS_STATE_FAULT = 1,
  CM_AGENT_PROCESS_STATE_STOP = 2,
  CM_AGENT_PROCESS_STATE_RESTART = 3,
} CM_AGENT_PROCESS_STATE_E;

typedef struct tagCM_AGENT_SEND_FAULT_S {
  u32 lsid;
  u32 version;
  u64 cmSession;
  u32 fault_reason;
} CM_AGENT_SEND_FAULT_S;

// The session request, raw in host byte order.
typedef struct __attribute__((packed)) tagCM_AGENT_PROCESS_GET_SESSION_INFO_S {
  u32 lsid;
  u32 version;
  u64 cmSession;       // always 0
  u32 cm_agent_state;  // CM_AGENT_STATE_GET_SESSION or CM_AGENT_STATE_NORMAL
  u32 cma_version;     // CMA_REQ_VERSION
} CM_AGENT_PROCESS_GET_SESSION_INFO_S;
static_assert(sizeof(CM_AGENT_PROCESS_GET_SESSION_INFO_S) == 24);

// The session answer as a plain record.
typedef struct tagcma_get_cmc_info_t {
  u64 cmSession;
  u32 cm_num;
  cm_server_ip_info_s server_ip[CMA_CM_SERVER_MAX];
  cm_server_ip_info_s cur_server;  // the registration's CM master
} cma_get_cmc_info_t;

typedef struct tagcma_get_session_ack_t {
  s32 ret;
  u32 lsid;
  u32 version;
  u32 cm_agent_state;  // echoes the request's state
  cma_get_cmc_info_t cmc_info[CMA_CMC_NUM];
} cma_get_session_ack_t;
static_assert(sizeof(cma_get_session_ack_t) == 5328);

// The past layout of the answer, read from the wire as it stands (host byte order).
typedef struct tagcm_server_ip_info_past_s {
  char ip[CMA_PAST_IP_LEN];
  u32 ls_id;
  u32 pad;
} cm_server_ip_info_past_s;
typedef struct tagcma_get_cmc_info_past_t {
  u64 cmSession;
  u32 cm_num;
  cm_server_ip_info_past_s server_ip[CMA_CM_SERVER_MAX];
  cm_server_ip_info_past_s cur_server;
} cma_get_cmc_info_past_t;
typedef struct tagcma_get_session_ack_past_t {
  s32 ret;
  u32 lsid;
  u32 version;
  u32 cm_agent_state;
  cma_get_cmc_info_past_t cmc_info[CMA_CMC_NUM];
} cma_get_session_ack_past_t;
static_assert(sizeof(cm_server_ip_info_past_s) == 40);
static_assert(offsetof(cma_get_cmc_info_past_t, server_ip) == 12);
static_assert(offsetof(cma_get_cmc_info_past_t, cur_server) == 372);
static_assert(sizeof(cma_get_cmc_info_past_t) == 416);
static_assert(offsetof(cma_get_session_ack_past_t, cmc_info) == 16);
static_assert(sizeof(cma_get_session_ack_past_t) == CMA_PAST_ACK_LEN);

// Fault report. A record from CM memory, zeroed (null when short); its release (null ignored).
CM_AGENT_SEND_FAULT_S *allocSendFaultBuff(void);
void freeSendFaultBuff(CM_AGENT_SEND_FAULT_S *buff);
// Packs the record (the reason always written) into a CM-memory buffer the caller frees with freePbMsg.
// 0, -1 (bad arguments, packing failed) or -101 (no memory).
int32 encodeSendFaultBuff(const CM_AGENT_SEND_FAULT_S *in, void **msg, u32 *len);
// Unpacks into a new record (*out, the caller's to free with freeSendFaultBuff, also when decoding
// failed); a missing reason reads as 1. 0, -1 (no record, bad arguments) or -101 (unpacking failed).
int32 decodeSendFaultBuff(const void *msg, u32 len, CM_AGENT_SEND_FAULT_S **out);

// Session answer. The packed answer in a new CM-memory buffer (nine servers per entry whatever cm_num
// says), or null with *len 0; freed with cma_session_ack_destroy_encode_pb (null ignored).
void *cma_session_ack_encode_pb(const cma_get_session_ack_t *ack, size_t *len);
void cma_session_ack_destroy_encode_pb(void *buf);
// 0 with ack filled; -1 when the buffer does not unpack, misses a required field or carries fewer than
// two entries (ack left as handed in). An entry with more than nine servers keeps only its session and
// count (logged), the result still 0.
int32 cma_session_ack_decode_pb(const void *buf, size_t len, cma_get_session_ack_t *ack);
