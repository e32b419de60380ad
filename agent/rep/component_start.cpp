#include <stdlib.h>

#include "component_monitor/component_service.h"
#include "rep/agent_component.h"
#include "rep/component_names.h"
#include "rep/process_list.h"
#include "rep/volume_pretreatment.h"

namespace {

int read_process_ids(const char *component_type, nrv_u32 cluster_id, const char *process_type, nrv_u32 **node_ids,
                     int *count) {
  process_info *list = nullptr;
  int ret = read_process_cfg(component_type, cluster_id, process_type, &list, count);
  if (ret != 0) return ret;
  *node_ids = nullptr;
  if (*count > 0) {
    *node_ids = static_cast<nrv_u32 *>(calloc(static_cast<size_t>(*count), sizeof(nrv_u32)));
    if (*node_ids == nullptr) {
      free(list);
      return 1;
    }
    for (int i = 0; i < *count; ++i) (*node_ids)[i] = list[i].nodeId;
  }
  free(list);
  return 0;
}

}  // namespace

void register_rep_component_calls() {
  component_register_rep_calls({get_component_install_path, refresh_config_file, pretreatment_for_start,
                                set_mon_status, read_process_ids});
}

int InitRepComponentService() {
  register_rep_component_calls();
  return InitComponentService();
}
