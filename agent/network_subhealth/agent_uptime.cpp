#include "network_subhealth/agent_uptime.h"

#include "utility/oru_timer.h"

uint64_t net_subhealth_agent_uptime_ms() {
  return agent_nrv_timer_get_ticks() * agent_nrv_timer_get_precision();
}

bool net_subhealth_sys_uptime_s(uint64_t *seconds) { return agent_get_sys_uptime_seconds(seconds) == 0; }
