#include "network_subhealth/client_worker.h"

#include <string.h>

#include <atomic>

#include "network_subhealth/subhealth_later.h"
#include "utility/oru_sub_health_log.h"

net_be_fe_stop_proc_t g_fe_stop_vbs;

namespace {
std::atomic<int (*)()> g_deploy_check{nullptr};
}  // namespace

void net_sub_health_set_deploy_check(int (*is_deployed)()) { g_deploy_check = is_deployed; }

int is_deploy_proc(const char *name) {
  int rc = 1;
  if (name != nullptr && strncmp(name, "vbs", 3) == 0) {
    int (*check)() = g_deploy_check.load();
    rc = check != nullptr ? check() : is_deploy_vbs();
  }
  if (rc == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[op_proc] is deploy %s!", name);
  } else if (rc == 1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[op_proc] is not deploy %s!", name == nullptr ? "" : name);
  } else {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[op_proc][%s] is_deploy_proc ret=%d", name, rc);
  }
  return rc;
}
