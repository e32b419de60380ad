// The run-time setters of the network sub-health switches belong to the network sub-health manager,
// which this build does not hold yet: until it does, every request is refused with a log line, so no
// switch is reported as set while nothing changed.
#include "handlers/mdc_exchange.h"
#include "utility/oru_log.h"

namespace {

int refuse(const char *what, const char *key, const char *value) {
  ORU_LOG(ORU_LOG_ERROR, "%s switch: no network sub-health manager to set %s=%s", what, key != nullptr ? key : "",
          value != nullptr ? value : "");
  return 1;
}

}  // namespace

int net_sub_health_set_switch_callback(const char *key, const char *value) { return refuse("sub health", key, value); }
int net_udp_check_switch_callback(const char *key, const char *value) { return refuse("udp check", key, value); }
int net_storm_set_switch_callback(const char *key, const char *value) { return refuse("storm", key, value); }
int net_local_drop_set_switch_callback(const char *key, const char *value) { return refuse("local drop", key, value); }
int net_nic_down_set_switch_callback(const char *key, const char *value) { return refuse("nic down", key, value); }
int net_speed_down_set_switch_callback(const char *key, const char *value) { return refuse("speed down", key, value); }
