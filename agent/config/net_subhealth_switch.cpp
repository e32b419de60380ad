// The network sub-health monitor switch as the parameter query reads it. The network sub-health
// manager owns the switch; until it sets it, the configured value of conf/network.cfg stands.
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <string>

#include "config/oru_conf_var.h"
#include "config/oru_runtime_cfg.h"
#include "nrv_root.h"
#include "utility/oru_log.h"

namespace {

constexpr int kUnset = -1;
std::atomic<int> g_enable_sub_health{kUnset};

int configured_switch() {
  std::string file = nrv_rooted("/opt/kelvane/agent/conf/network.cfg");
  char *text = nullptr;
  if (get_conf_var(file.c_str(), "enable_sub_health_monitor", &text) != 0) return 1;
  int v = atoi(text) == 0 ? 0 : 1;
  free(text);
  return v;
}

}  // namespace

int setNetSubhealthSwitchValue(int value) {
  if (value != 0 && value != 1) {
    ORU_LOG(ORU_LOG_ERROR, "set net subhealth switch failed, param valid : %d", value);
    return 1;
  }
  g_enable_sub_health.store(value);
  return 0;
}

int getNetSubhealthSwitchValue() {
  int v = g_enable_sub_health.load();
  return v == kUnset ? configured_switch() : v;
}

void setNetSubhealthSwitchDisable() { g_enable_sub_health.store(0); }

int get_net_subhealth_switch(const char *key, char *value) {
  if (key == nullptr || value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "key or value is null");
    return 1;
  }
  int v = g_enable_sub_health.load();
  if (v == kUnset) v = configured_switch();
  snprintf(value, CONFIG_PARAM_LEN, "%d", v);
  ORU_LOG(ORU_LOG_INFO, "enable_sub_health_switch:%d(0--close, 1--open)", v);
  return 0;
}
