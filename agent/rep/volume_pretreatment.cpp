#include "rep/volume_pretreatment.h"

#include <string.h>

#include <string>

#include "component_monitor/mon_cfg.h"
#include "config/oru_ini.h"
#include "config/oru_runtime_cfg.h"
#include "nrv_root.h"
#include "rep/component_names.h"
#include "rep/lvm_flow.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {
constexpr int NRV_ERR_SYSTEM_PARTITION_CHECK_FAIL = 33759832;

// True when service_vol.cfg lists metadata volumes for the component cluster.
bool has_volumes(const char *component_type, nrv_u32 cluster_id) {
  std::string file = nrv_rooted(COMPONENT_CONFIG_DIR "/service_vol.cfg");
  std::string key = std::string(component_type) + "_id_list";
  char ids[1024] = {0};
  if (read_profile_string("global", key.c_str(), ids, sizeof(ids), "", file.c_str()) != 0) return false;
  std::string id = std::to_string(cluster_id);
  return check_whole_word_matching(ids, static_cast<int>(strlen(ids)), id.c_str(), '@') == 0;
}
}  // namespace

int pretreatment_for_start(const char *component_type, const char *process_type, nrv_u32 cluster_id,
                           int *update_result) {
  if (component_type == nullptr || process_type == nullptr || update_result == nullptr) return 1;
  char install[256] = {0};
  if (get_component_install_path(component_type, install, sizeof(install)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "not find %s install path", component_type);
    return 1;
  }
  std::string path = std::string(install) + "/" + process_type + "/config/" + process_type + ".cfg";
  if (has_volumes(component_type, cluster_id)) {
    // Writing the volumes' devices needs the metadata volume store; starting without them would hand
    // the process a stale configuration.
    ORU_LOG(ORU_LOG_ERROR, "write vol info not supported, type=%s clusterId=%u", component_type, cluster_id);
    return DA_ERR_NOT_SUPPORT_FUNCTION;
  }
  ORU_LOG(ORU_LOG_INFO, "no vol info, no need write, type=%s", component_type);
  if (strncmp(process_type, "ccdb_server", 11) == 0) {
    ORU_LOG(ORU_LOG_INFO, "start to set lvm flow control ");
    if (set_lvm_flow_control("dr_ccdb", nullptr) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "set lvm  flow control failed");
      return NRV_ERR_SYSTEM_PARTITION_CHECK_FAIL;
    }
  }
  if (set_service_paths_authority(component_type, path.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set_service_paths_authority fail");
    return 1;
  }
  return 0;
}
