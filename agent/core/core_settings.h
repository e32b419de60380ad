// Settings of the core that are not in the agent settings record.
#pragma once

namespace nrv_core {

// Receive and send time-out of an accepted management connection in milliseconds (60,000).
long conn_timeout_ms();
// Test hook: shortens the time-out so that stalled peers are given up quickly in tests.
void TEST_set_conn_timeout_ms(long ms);

}  // namespace nrv_core
