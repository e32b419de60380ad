// The set-system-parameter rows of the network sub-health switches: the setters belong to network
// sub-health, a folder above this one, which agent/program registers at start. Until it does, every
// request is refused with a log line, so no switch is reported as set while nothing changed.
#include <atomic>
#include <mutex>

#include "handlers/mdc_exchange.h"
#include "utility/oru_log.h"

namespace {

std::mutex g_lock;
sys_switch_setters g_setters{};

int refuse(const char *what, const char *key, const char *value) {
  ORU_LOG(ORU_LOG_ERROR, "%s switch: no network sub-health manager to set %s=%s", what, key != nullptr ? key : "",
          value != nullptr ? value : "");
  return 1;
}

int call(int (*sys_switch_setters::*member)(const char *, const char *), const char *what, const char *key,
         const char *value) {
  int (*fn)(const char *, const char *);
  {
    std::lock_guard<std::mutex> lk(g_lock);
    fn = g_setters.*member;
  }
  return fn != nullptr ? fn(key, value) : refuse(what, key, value);
}

}  // namespace

void sys_set_switch_setters(const sys_switch_setters &setters) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_setters = setters;
}

int sys_sub_health_switch_row(const char *key, const char *value) {
  return call(&sys_switch_setters::sub_health, "sub health", key, value);
}
int sys_udp_check_switch_row(const char *key, const char *value) {
  return call(&sys_switch_setters::udp_check, "udp check", key, value);
}
int sys_storm_switch_row(const char *key, const char *value) {
  return call(&sys_switch_setters::storm, "storm", key, value);
}
int sys_local_drop_switch_row(const char *key, const char *value) {
  return call(&sys_switch_setters::local_drop, "local drop", key, value);
}
int sys_nic_down_switch_row(const char *key, const char *value) {
  return call(&sys_switch_setters::nic_down, "nic down", key, value);
}
int sys_speed_down_switch_row(const char *key, const char *value) {
  return call(&sys_switch_setters::speed_down, "speed down", key, value);
}
