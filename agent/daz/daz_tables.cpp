#include "daz/daz_process.h"

#include <string.h>

// The fixed path tables of the data-service processes.

const char *const g_dazProcessTypeArray[DAZ_PROCESS_TYPE_NUM] = {
    "daz", "edsf", "cm", "kms", "dlm_mm", "dlm_vm", "djob", "ccdb_server", "ccdb_monitor", "cmsworker", "ccdbx",
    "arb_ctrl_agent",
};

// Scripts whose start and status calls get 300 s; the first five also for the stop. Row 4 is the object
// REST server's script.
const char *const g_need_upd_timeout[DAZ_NEED_UPD_TIMEOUT_NUM] = {
    "/opt/nubix/trelm_service_layer/objectwebservice/dps/action/uvi_appctl.sh",
    "/opt/nubix/trelm_service_layer/objectwebservice/elasticsearch/action/uvi_appctl.sh",
    "/opt/nubix/trelm_service_layer/objectwebservice/kafka/action/uvi_appctl.sh",
    "/opt/nubix/trelm_service_layer/objectwebservice/kafka/action/expand_quarnix_appctl.sh",
    "/opt/nubix/trelm_service_layer/objectwebservice/osc/bin/osc_norvane_agent.sh",
    "/opt/nubix/trelm_service_layer/objectroutingservice/ls/bin/ls_norvane_agent.sh",
    "/opt/kelvane/vemra/script/vemra_srv_handle.sh",
};

const char *const g_config_file_white_list[DAZ_CFG_WHITE_LIST_NUM] = {
    "/opt/nubix/oam/oam-u/data/kmm-server/kmm_server.cfg",
    "/opt/nubix/trelm_service_layer/objectwebservice/dps/conf/install_from_uvi.ini",
    "/opt/nubix/trelm_service_layer/objectwebservice/elasticsearch/conf/install_from_uvi.ini",
    "/opt/nubix/trelm_service_layer/objectwebservice/wqv/conf/wqv_network.properties",
    "/opt/nubix/trelm_service_layer/objectwebservice/kafka/conf/install_from_uvi.ini",
    "/opt/nubix/trelm_service_layer/objectwebservice/osc/conf/trelm_sod_from_uvi.ini",
    "/opt/nubix/servicelayer/webservice/osc_rest_server/conf/trelm_sod_from_uvi.ini",
    "/opt/dr/config/cmr_auth.cfg",
    "/opt/dr/config/cmr_cm.cfg",
    "/opt/dr/config/cmr_kagent.cfg",
    "/opt/dr/config/cmr_msrpc.cfg",
    "/opt/dr/config/cmr_store.cfg",
    "/opt/dr/config/Balvoro.cfg",
    "/opt/dr/config/rpc_mountd.cfg",
    "/opt/norvane/daz/daz/conf/ebs_server.conf",
    "/opt/norvane/daz/daz-f/conf/dsm.conf",
    "/opt/norvane/daz/daz-f/conf/ebs_server.conf",
    "/opt/norvane/daz/daz-f/conf/kovar.cfg",
    "/opt/norvane/daz/daz-f/conf/qos_agent.cfg",
    "/opt/norvane/daz/daz-o/conf/ebs_server.conf",
    "/opt/norvane/daz/daz-o/conf/qos_agent.cfg",
    "/opt/norvane/infrastructure/ccdb/ccdb_monitor/config/ccdb_monitor.cfg",
    "/opt/norvane/infrastructure/ccdb/ccdb_server/config/ccdb_server.cfg",
    "/opt/norvane/infrastructure/ccdbx/config/ccdb_server.cfg",
    "/opt/norvane/infrastructure/cm/config/arb_ctrl.cfg",
    "/opt/norvane/infrastructure/cm/config/cm.cfg",
    "/opt/norvane/infrastructure/djob/config/djob.cfg",
    "/opt/norvane/infrastructure/dlm_mm/config/dlm_mm.cfg",
    "/opt/norvane/infrastructure/dlm_vm/config/dlm_vm.cfg",
    "/opt/norvane/infrastructure/olm/OLX/config/cmsworker.cfg",
    "/opt/norvane/infrastructure/olm/OLX/config/ardenel.cfg",
    "/opt/norvane/infrastructure/olm/OLX/script/grafana_beats.conf",
    "/opt/norvane/infrastructure/olm/OLX/config/olm.cfg",
    "/opt/norvane/qos_nas_center/conf/qos_center.properties",
    "/opt/kelvane/dpc/client/conf/plogclient_uvi_dpc.conf",
    "/opt/kelvane/dpc/conf/dpc.conf",
    "/opt/kelvane/vemra/conf/vemra_cluster_srv.conf",
    "/opt/kelvane/vemra/conf/vemra_srv.conf",
    "/opt/kelvane/persistence_layer/vbs/conf/plogclient_uvi.conf",
    "/opt/nubix/trelm_service_layer/objectroutingservice/ls/conf/trelm_sod_from_uvi.ini",
};

bool daz_cfg_file_in_white_list(const char *path) {
  if (path == nullptr) return false;
  for (const char *entry : g_config_file_white_list) {
    if (strcmp(path, entry) == 0) return true;
  }
  return false;
}
