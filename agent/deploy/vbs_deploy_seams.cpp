#include "deploy/vbs_deploy_seams.h"

#include <atomic>

#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

using Deploy = int (*)(add_vbs_req_v52 *, uint8_t);
using Remove = int (*)(const char *, const vbs_id_port_info *, int);
std::atomic<Deploy> g_add{nullptr};
std::atomic<Deploy> g_expand{nullptr};
std::atomic<Remove> g_remove{nullptr};

}  // namespace

int start_add_vbs_to_monitor_v52(add_vbs_req_v52 *req, uint8_t version) {
  if (auto fn = g_add.load()) return fn(req, version);
  ORU_LOG(ORU_LOG_ERROR, "add vbs to monitor not available in this build");
  return DA_ERR_INNER_ERROR;
}

int start_expansion_vbs_to_monitor_v52(add_vbs_req_v52 *req, uint8_t version) {
  if (auto fn = g_expand.load()) return fn(req, version);
  ORU_LOG(ORU_LOG_ERROR, "expansion vbs to monitor not available in this build");
  return DA_ERR_INNER_ERROR;
}

int remove_vbs_process(const char *manager_ip, const vbs_id_port_info *vbs, int vbs_num) {
  if (auto fn = g_remove.load()) return fn(manager_ip, vbs, vbs_num);
  ORU_LOG(ORU_LOG_ERROR, "remove vbs process not available in this build");
  return 1;
}

void TEST_set_start_add_vbs_to_monitor_v52(Deploy fn) { g_add = fn; }
void TEST_set_start_expansion_vbs_to_monitor_v52(Deploy fn) { g_expand = fn; }
void TEST_set_remove_vbs_process(Remove fn) { g_remove = fn; }
