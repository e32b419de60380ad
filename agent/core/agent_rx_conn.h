// Management connections between accept and a whole request: the table the listeners fill and the
// event loop drains, the idle time-out, the bound on open connections and on the bytes held for
// half-received requests.
//
// A listener admits a connection (non-blocking socket, TLS object not yet handshaken); the loop
// thread's rx_handle drives its handshake and reads, and either hands the connection over with its
// request (rx_conn_release) or closes it (rx_conn_close). A connection with no byte for the socket
// time-out is closed by a sweep on the loop. Everything but rx_conn_admit runs on the loop thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/agent_frame.h"
#include "core/agent_frame_rx.h"

struct nrv_rx_conn {
  int fd = -1;
  ev_user_data_t *ud = nullptr;
  bool handshaking = false;  // TLS: handshake not finished yet
  int64_t last_ms = 0;       // monotonic time of the accept or of the last byte
  nrv_rx_state st;
  size_t held = 0;           // body bytes counted against the held bound
};

namespace nrv_core {

// Monotonic milliseconds.
int64_t rx_now_ms();
// Open connections the table takes at most: below the event table and the descriptor limit.
int rx_conn_limit();
// Connections in the table now.
int rx_conn_count();
// Bytes held for half-received bodies now.
size_t rx_held_bytes();

// Listener thread: puts an accepted connection in the table and registers it for reading. False when
// the bound is reached or the loop refuses it; the caller then closes the socket and frees ud.
[[nodiscard]] bool rx_conn_admit(int fd, ev_user_data_t *ud, bool tls, bool tool_only);

// Loop thread. The entry of fd, or null.
nrv_rx_conn *rx_conn_find(int fd);
// Takes an entry for a connection registered without rx_conn_admit (plain, no handshake).
nrv_rx_conn *rx_conn_adopt(int fd, ev_user_data_t *ud);
// Counts the body's current allocation against the bound. False (with a log line) when the bound is
// passed; the caller then closes the connection.
bool rx_conn_account(nrv_rx_conn *c);
// Removes the entry and the loop registration; the socket and ud travel on with the request.
void rx_conn_release(nrv_rx_conn *c);
// Removes the entry, the loop registration, and closes the connection.
void rx_conn_close(nrv_rx_conn *c);
// Closes every connection idle for the socket time-out; returns how many.
int rx_conn_sweep(int64_t now_ms);

}  // namespace nrv_core
