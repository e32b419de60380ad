#include "network_subhealth/agent_uptime.h"

#include "utility/nrv_schedule_clock.h"
#include "utility/oru_timer.h"

uint64_t net_subhealth_agent_uptime_ms() {
  uint64_t ms = agent_nrv_timer_get_ticks() * agent_nrv_timer_get_precision();
  // A shortened schedule second (tests only) makes the boot and quiet windows pass as fast as the
  // device monitor's clocks; whole multiples, as there, so that the uptime never runs backwards.
  unsigned long second_ms = nrv_schedule_second_ms();
  if (second_ms == 0 || second_ms >= 1000) return ms;
  return ms * (1000ul / second_ms);
}

bool net_subhealth_sys_uptime_s(uint64_t *seconds) { return agent_get_sys_uptime_seconds(seconds) == 0; }
