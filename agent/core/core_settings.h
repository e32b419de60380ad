// Settings of the core that are not in the agent settings record.
#pragma once

#include <stddef.h>

namespace nrv_core {

// Receive and send time-out of an accepted management connection in milliseconds (60,000); a
// connection still being read is closed once it has sent nothing for this long.
long conn_timeout_ms();
// Test hook: shortens the time-out so that stalled peers are given up quickly in tests.
void TEST_set_conn_timeout_ms(long ms);

// Login grace time of an accepted management connection in milliseconds (30,000): its TLS handshake and
// first request header must be done this long after its accept, however often bytes come.
long login_grace_ms();
void TEST_set_login_grace_ms(long ms);

// Bytes all half-received request bodies together may hold (128 MiB).
size_t rx_held_max_bytes();
void TEST_set_rx_held_max_bytes(size_t bytes);

// Size of the OpenSSL error log before it is separated (4 MiB), and the separated files kept.
long ssl_log_max_bytes();
int ssl_log_max_files();

}  // namespace nrv_core
