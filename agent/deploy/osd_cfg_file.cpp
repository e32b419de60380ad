#include "deploy/osd_cfg_file.h"

#include <string.h>

#include "config/agent_ip.h"
#include "config/oru_conf_file.h"
#include "config/oru_ini.h"
#include "config/oru_runtime_cfg.h"
#include "disk/node_ip.h"
#include "handlers/conf_writers.h"
#include "handlers/osd_vbs_conf.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

constexpr int kConfPathLen = 128;
constexpr int kIpsLen = 1024;

int failed(const char *what, const char *file) {
  ORU_LOG(ORU_LOG_ERROR, "write %s to osd conf %s failed", what, file);
  return DA_ERR_WRITE_NORVANE_FILE;
}

// A parameter list with no record writes nothing; the list writer itself refuses an empty list.
int write_params(nrv_u16 len, const parameter *params, const char *file, nrv_u8 flag) {
  if (len == 0) return 0;
  return write_global_and_pool_conf_to_norvane_cfg_file_once(len, params, file, "OSD", flag);
}

// The node's addresses into NRV_GLOBAL, the backup copy, the RSS keys and the port groups.
int ReturnWriteIpInfo(add_osd_req_v52 *p_osd_v52, char *ips, const char *osd_conf, int ipLength) {
  memset(ips, 0, static_cast<size_t>(ipLength));
  int ret = get_node_control_ip(ips, ipLength);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get node control ip failed, ret=%d", ret);
    return ret;
  }
  if (write_profile_string("NRV_GLOBAL", "ctrl_ip", ips, osd_conf) != 0) return failed("ctrl_ip", osd_conf);
  memset(ips, 0, static_cast<size_t>(ipLength));
  ret = get_multi_cluster_ip_string_v52(ips, ipLength);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get cluster ip string failed, ret=%d", ret);
    return ret;
  }
  if (write_profile_string("NRV_GLOBAL", "g_local_storage_ip", ips, osd_conf) != 0) {
    return failed("g_local_storage_ip", osd_conf);
  }
  memset(ips, 0, static_cast<size_t>(ipLength));
  ret = get_multi_storage_ip_string_v52(ips, ipLength);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get storage ip string failed, ret=%d", ret);
    return ret;
  }
  if (write_profile_string("NRV_GLOBAL", "g_local_storage_be_ip", ips, osd_conf) != 0) {
    return failed("g_local_storage_be_ip", osd_conf);
  }
  if (refresh_file_to_usb(osd_conf) != 0) return failed("backup copy", osd_conf);
  if (write_osd_cfg_file_rsskeyinfo(osd_conf) != 0) return failed("rss keys", osd_conf);
  if (write_port_group_info_osd_file(static_cast<const port_group_info *>(p_osd_v52->pg_info),
                                     static_cast<int>(p_osd_v52->pg_count), osd_conf) != 0) {
    return failed("port groups", osd_conf);
  }
  return 0;
}

}  // namespace

int write_osd_cfg_file_v52(add_osd_req_v52 *p_osd_v52, nrv_u8 version) {
  if (p_osd_v52 == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "write_osd_cfg_file input para failed");
    return DA_ERR_PARA;
  }
  char osd_conf[kConfPathLen] = {0};
  norvane_agent_get_osd_conf(p_osd_v52->poolId, osd_conf, sizeof(osd_conf));
  if (osd_conf[0] == '\0') return failed("path", "");
  if (write_osd_cfg_file_pre_v52(p_osd_v52, osd_conf) != 0) return failed("osd parameters", osd_conf);
  if (write_mdc_info_cfg_file_factory(p_osd_v52->mdc_info, p_osd_v52->mdc_info_len, "osd_mdc_url_2", "NRV_MID_RSM",
                                      osd_conf, version, ADDR_FE) != 0) {
    return failed("osd_mdc_url_2", osd_conf);
  }
  if (write_mdc_info_cfg_file_factory(p_osd_v52->mdc_info, p_osd_v52->mdc_info_len, "osd_mdc_be_url_2",
                                      "NRV_MID_RSM", osd_conf, version, ADDR_BE) != 0) {
    return failed("osd_mdc_be_url_2", osd_conf);
  }
  char ctrl_ip[sizeof(p_osd_v52->ctrl_ip) + 1] = {0};
  memcpy(ctrl_ip, p_osd_v52->ctrl_ip, sizeof(p_osd_v52->ctrl_ip));
  if (write_profile_string("NRV_MID_RSM", "ctrl_ip", ctrl_ip, osd_conf) != 0) return failed("ctrl_ip", osd_conf);
  if (write_params(p_osd_v52->global_parameter_len, p_osd_v52->global_parameter, osd_conf, 0) != 0) {
    return failed("global parameters", osd_conf);
  }
  if (write_params(p_osd_v52->pool_parameter_len, p_osd_v52->pool_parameter, osd_conf, 1) != 0) {
    return failed("pool parameters", osd_conf);
  }
  char ips[kIpsLen];
  return ReturnWriteIpInfo(p_osd_v52, ips, osd_conf, sizeof(ips));
}
