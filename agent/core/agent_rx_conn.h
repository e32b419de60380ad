// Management connections between accept and a whole request: the table the listeners fill and the
// event loop drains, the idle time-out and the whole-request deadline, the bound on open connections,
// the share of it one peer may hold (its address, or a local user: core/agent_peer_admit.h), and the bound
// on the bytes held for half-received requests, shared the same way (core/agent_shares.h).
//
// A listener admits a connection (non-blocking socket, TLS object not yet handshaken); the loop
// thread's rx_handle drives its handshake and reads, and either hands the connection over with its
// request (rx_conn_release) or closes it (rx_conn_close). A sweep on the loop closes a connection with
// no byte for the socket time-out, one whose TLS handshake and request header are not done within the
// login grace time from its accept, and one whose request is not whole within the socket time-out from
// its first byte, however often bytes come. Everything but rx_conn_admit runs on the loop thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <string>

#include "core/agent_frame.h"
#include "core/agent_frame_rx.h"
#include "core/agent_peer_admit.h"
#include "core/agent_shares.h"

struct nrv_rx_conn {
  int fd = -1;
  ev_user_data_t *ud = nullptr;
  bool handshaking = false;  // TLS: handshake not finished yet
  int64_t accept_ms = 0;     // monotonic time of the accept
  int64_t last_ms = 0;       // monotonic time of the accept or of the last byte
  int64_t first_ms = 0;      // monotonic time of the first byte, 0 before it
  nrv_rx_state st;
  size_t held = 0;           // body bytes counted against the held bound
  std::string peer;          // the peer's share key: its address (no port) or "user <uid>", "" when unknown
  bool reserved = false;     // a local peer of root or the agent's user: only the whole bounds apply
  bool shared = false;       // counted against the other peers' pool
};

namespace nrv_core {

// Monotonic milliseconds.
int64_t rx_now_ms();
// Open connections the table takes at most: the management ports' part of the descriptors
// (core/agent_fd_budget.h), below the event table.
int rx_conn_limit();
// Connections in the table now.
int rx_conn_count();
// Bytes held for half-received bodies now.
size_t rx_held_bytes();

// How the connection bound is shared now (mgmt_conn_peer_share).
mgmt_shares rx_conn_shares();
// Connections one peer other than root's and the agent user's may hold.
int rx_conn_peer_limit();
// Connections of the peers other than root's and the agent user's now.
int rx_conn_others_count();
// How the held-bytes bound is shared now, and the bytes one peer's key holds.
mgmt_shares rx_held_shares();
size_t rx_held_bytes_of(const std::string &peer);

// Connections in the table of the peer's share key now.
int rx_conn_peer_count(const std::string &peer);

// Listener thread: puts an accepted connection of the peer (mgmt_peer_judge; a share key "" when unknown,
// then counted against the pool but apart from every peer) in the table and registers it for reading.
// False when the bound, the pool or the peer's share is reached, the loop refuses it, or (tool_only) the
// peer's user is no longer admitted (mgmt_peer_still_admitted); the caller then closes the socket and
// frees ud.
[[nodiscard]] bool rx_conn_admit(int fd, ev_user_data_t *ud, bool tls, bool tool_only, const mgmt_peer &who);
// Held by the admission of a tool_only connection from its last owner check until it is registered with
// the loop, and by whoever closes tool_only connections found in the table for their peers' users: such a
// scan finds each connection either registered or not yet in the table (never one a listener still
// fills), and an admission after the scan sees the users' change that caused it.
[[nodiscard]] std::unique_lock<std::mutex> rx_conn_hold_ruled();
// Notes a byte from the peer at now_ms: restarts the silence time-out, starts the request's deadline.
void rx_conn_touch(nrv_rx_conn *c, int64_t now_ms);

// Loop thread. The entry of fd, or null.
nrv_rx_conn *rx_conn_find(int fd);
// Takes an entry for a connection registered without rx_conn_admit (plain, no handshake).
nrv_rx_conn *rx_conn_adopt(int fd, ev_user_data_t *ud);
// Counts the body's current allocation against the bound. False (with a log line) when the bound is
// passed; the caller then closes the connection.
bool rx_conn_account(nrv_rx_conn *c);
// After a read that found the request not yet whole: the registration waits for the next bytes (a
// one-shot one is armed again; failing that, the connection is closed).
void rx_conn_wait(nrv_rx_conn *c);
// Removes the entry and the loop registration; the socket and ud travel on with the request.
void rx_conn_release(nrv_rx_conn *c);
// Removes the entry, the loop registration, and closes the connection.
void rx_conn_close(nrv_rx_conn *c);
// Closes every connection idle for the socket time-out, past the grace time without its handshake and
// request header, or whose request is not whole within the socket time-out from its first byte; returns
// how many.
int rx_conn_sweep(int64_t now_ms);
// Test hook: the bound on open connections (0: computed from the descriptor limit again).
void TEST_set_rx_conn_limit(int limit);

}  // namespace nrv_core
