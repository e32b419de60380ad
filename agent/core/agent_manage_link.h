// The outbound link to the management service and the relay of manager operations.
//
// Every call the agent makes to the management service on its own initiative (alarm reports, device
// information, the high-risk public key, relayed tool commands) goes through send_req_to_manage: one
// fresh TCP connection per request to g_agent_sys_val.manager_ip, on manager_port (plain) or on
// manager_port + 1 with TLS when norvane_openssl_switch is on. No retry; no lock of its own; callable
// from any thread.
//
// Wire form (request header in the agent's host byte order, answer header big-endian):
//   request: [0..4) operation code (req->type)  [4..8) body length  [8..) body
//   answer:  [0..4) status  [4..8) top 8 bits version (ignored), low 24 bits body length  [8..) body
#pragma once

#include <stdint.h>

#include "core/agent_frame.h"

// Manager operation codes of the relayed commands.
inline constexpr uint32_t ORU_MANAGER_OP_ADD_NORVANE_LOCK = 0x3002;
inline constexpr uint32_t ORU_MANAGER_OP_RELEASE_NORVANE_LOCK = 0x3003;
inline constexpr uint32_t ORU_MANAGER_OP_QUERY_VEMRA_INFO = 0x3005;
inline constexpr uint32_t ORU_MANAGER_OP_NOTIFY_FAULT_HANDLE = 0x3007;
inline constexpr uint32_t ORU_MANAGER_OP_NOTIFY_ARB_STATUS = 0xB201;

// Sends one request and reads one answer. `rsp->value` must be null on entry.
// Returns 0 when an answer was read, whatever its status: rsp->status, rsp->length and rsp->value hold
// it; the body (if any) is a fresh buffer of length + 1 bytes ending in 0 that the caller frees with
// free(); an empty answer leaves value null.
// Returns 1 when connecting, the TLS set-up, writing or reading fails (rsp->status left as the caller
// set it, rsp->value stays null), and 1 with
// rsp->status = DA_ERR_PARA when req/rsp/req->value is null, the body is shorter than an IP field of
// the request's message version (16 bytes, 64 for wide-IP versions), or the manager address fails the
// command-parameter check. Never connects to the loop-back address of the manager's family.
[[nodiscard]] int send_req_to_manage(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);

// A connected blocking socket to ip:port (send time-out connect_timeout for the connect, then send and
// receive time-outs sent_recv_manage_timeout), -1 on failure, DA_ERR_PARA when ip is null.
[[nodiscard]] int oru_connect_to_manage(int port, char *ip);
// Sets SO_SNDTIMEO (which also bounds connect); a failure is only logged.
void oru_set_conn_timeout(int socket, int seconds);
// Shuts down and frees the TLS object of a TLS record, then closes the socket. Does not free the record.
void free_ssl_and_close_fd(ev_user_data_t *user_data, int socket_fd);
// 0 when both are set, else 1 (logged).
[[nodiscard]] int oru_check_input_para(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);

