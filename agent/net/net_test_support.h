// Test support of the storage-process clients: a temp root holding the instance files the head
// builders and tables read, settings for the loop-back family, and a one-second receive time-out.
// Test code only.
#pragma once

#include <string.h>

#include <string>

#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "config/oru_time_out.h"
#include "utility/oru_test_support.h"

namespace net_test {

constexpr const char *kSerial = "SN0001";
constexpr const char *kManager = "10.20.0.5";

class NetRoot {
 public:
  // family: IP_FAMILY_IPV4 or IP_FAMILY_IPV6 for both the cluster and the manager network.
  explicit NetRoot(int family = IP_FAMILY_IPV4) {
    memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
    snprintf(g_agent_sys_val.g_cluster_sn, sizeof(g_agent_sys_val.g_cluster_sn), "%s", kSerial);
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "%s", kManager);
    g_agent_sys_val.cluster_ip_family = family;
    g_agent_sys_val.manager_ip_family = family;
    g_agent_sys_val.cluster_ip_num = 1;
    g_agent_sys_val.storage_ip_num = 1;
    root_.Write("/opt/kelvane/agent/conf/norvane_agent_time_out.cfg", "agent_recv_time_out=1\n");
    loaded_ = init_time_out_conf() == 0;
  }
  ~NetRoot() { memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val)); }

  bool ok() const { return loaded_; }
  const nrv_test::TempRoot &root() const { return root_; }
  void Write(const std::string &abs, const std::string &text) const { root_.Write(abs, text); }

  void MdcConf(int cluster_id, int mdc_id, int port) const {
    Write("/opt/kelvane/persistence_layer/mdc/conf/mdc_conf.cfg",
          "[NRV_GLOBAL]\ng_cluster_id=" + std::to_string(cluster_id) + "\n[NRV_MID_MDC]\nmdc_id=" +
              std::to_string(mdc_id) + "\nmdc_port=" + std::to_string(port) + "\n");
  }
  // The VBS file named by the cluster serial (cluster id and vbs_url; empty parts are left out).
  void VbsSerialConf(const std::string &cluster_id, const std::string &url) const {
    std::string text;
    if (!cluster_id.empty()) text += "[NRV_GLOBAL]\ng_cluster_id=" + cluster_id + "\n";
    if (!url.empty()) text += "[NRV_MID_VBS]\nvbs_url=" + url + "\n";
    Write(std::string("/opt/norvane/vbs/conf/vbs_") + kSerial + "_config.cfg", text);
  }

 private:
  nrv_test::TempRoot root_;
  bool loaded_ = false;
};

}  // namespace net_test
