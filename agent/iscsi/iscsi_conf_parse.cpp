// The configuration's answer of its portals.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "iscsi/iscsi_conf_op.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

int ParseIscsiConfPortals(char *value, int *num, iscsi_portal_info *portals, iscsi_vbs_info *vbs, int max) {
  *num = 0;
  if (strcmp(value, "\\0") == 0) {
    ORU_LOG(ORU_LOG_INFO, "there is no iscsi info in conf file");
    return NRV_VBS_NO_EXIST_ISCSI_IP;
  }
  int n = 0;
  char *save = nullptr;
  for (char *item = strtok_r(value, ",", &save); item != nullptr; item = strtok_r(nullptr, ",", &save)) {
    if (n == max) {
      // The caller has room for max portals only; a partial list would read as the whole one.
      ORU_LOG(ORU_LOG_ERROR, "more than %d iscsi portals in conf file", max);
      return DA_ERR_QRY_ISCSI_PORTAL_FROM_CONF;
    }
    char id[32] = {0}, ip[64] = {0}, port[32] = {0}, wwn[32] = {0};
    if (sscanf(item, "%31[^@]@%63[^@]@%31[^@]@%31[^@]", id, ip, port, wwn) != 4) {
      ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp failed,iscsi_portal=%s", item);
      return DA_ERR_QRY_ISCSI_PORTAL_FROM_CONF;
    }
    memset(&portals[n], 0, sizeof(portals[n]));
    memset(&vbs[n], 0, sizeof(vbs[n]));
    memcpy(portals[n].iscsi_ip, ip, sizeof(portals[n].iscsi_ip) - 1);
    portals[n].port = atoi(port);
    vbs[n].vbs_id = atoi(id);
    memcpy(vbs[n].wwn, wwn, sizeof(vbs[n].wwn) - 1);
    ++n;
  }
  *num = n;
  return 0;
}
