// Management framing: the request and response records, the per-connection record, the thread's
// flow-trace record and the reading and writing of one frame on a management connection.
//
// Wire form of a request (management service -> agent), big-endian:
//   [0..4)  type: low 16 bits command code, high 16 bits service version
//   [4..8)  top 8 bits message structure version, low 24 bits body length
//   [8..)   body
// An optional flow-trace frame (type 0xFF01, 16-byte body {flowId, parentSeqId}, both big-endian) may
// precede the request. A response is {int32 status, uint32 length} in host order, then the body.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <openssl/ssl.h>

#include "utility/nrv_req.h"

inline constexpr uint32_t NRV_FRAME_HDR_LEN = 8;
inline constexpr uint32_t NRV_FRAME_MAX_BODY = 0xFFFFFF;
inline constexpr uint32_t NRV_FLOW_TRACE_TYPE = 0xFF01;
inline constexpr uint32_t NRV_FLOW_TRACE_LEN = 16;
inline constexpr uint32_t NRV_TOOL_TYPE_MIN = 0x501;  // tool commands: the only ones the plain port
inline constexpr uint32_t NRV_TOOL_TYPE_MAX = 0x53F;  // takes while TLS is switched on
inline constexpr uint8_t NRV_MAX_MSG_VERSION = 52;

// Reads one frame. 0 on success (comm_msg filled, *version set); DA_ERR_PARA for a null comm_msg or
// p_user_data; 1 on any other failure, after which a body already allocated stays in comm_msg->value
// for the caller to free. On a plain connection with TLS switched on only tool types pass.
[[nodiscard]] int read_data_from_client(int fd, uvi_agent_comm_struct *comm_msg, ev_user_data_t *p_user_data,
                          uint8_t *version);
// Reads a request, taking one optional flow-trace frame first (which sets the thread's flow record).
[[nodiscard]] int recv_data_from_client(int fd, uvi_agent_comm_struct *comm_msg, ev_user_data_t *p_user_data,
                          uint8_t *version);
// Writes one response (reserved = status). 0 on success, 1 on failure; frees nothing.
[[nodiscard]] int write_data_to_client(int fd, uvi_agent_comm_struct *comm_msg, ev_user_data_t *p_user_data);

// 0 when a frame of this whole type word may come through the plain port, 1 when refused.
int norvane_openssl_chanle_msg_check(int32_t opcode);

uint64_t u64_reverse(uint64_t v);
uint16_t get_code_type_from_req(uint32_t type);
uint16_t get_service_version_from_req(uint32_t type);


// True for request types whose bodies carry secrets (passwords, keys, certificates); their bodies are
// never dumped to the run log.
bool nrv_frame_body_is_secret(uint32_t type);
