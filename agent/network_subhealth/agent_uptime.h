// How long the agent and the system have been up, as the sub-health pacing reads them.
#pragma once

#include <stdint.h>

// The agent's running time: its timer ticks times the tick length, in schedule milliseconds (a
// schedule second shortened by NORVANE_TEST_SECOND_MS counts as a whole second; real time on a node).
uint64_t net_subhealth_agent_uptime_ms();
// The system's uptime: true with *seconds, false when it cannot be read.
bool net_subhealth_sys_uptime_s(uint64_t *seconds);
