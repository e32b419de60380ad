// The device monitor's ping check list and subscription batch on arbitrary bytes. The first input byte
// picks the decoder and the storage IP family; the links and watchers an input makes are dropped after it.
#include <stdint.h>
#include <string.h>

#include <mutex>
#include <vector>

#include "config/oru_sys_val.h"
#include "devmon/devmon.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_link.h"
#include "devmon/devmon_nic.h"
#include "net_module/net_subhealth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    g_sub_health_ctrl.map_iv4l = nrv_create_ipv4_link_map(64);
    g_sub_health_ctrl.map_conn_detect = nrv_create_conn_detect_link_map(64);
    g_sub_health_switch = 1;
    g_conn_detect_switch = 1;
    return g_sub_health_ctrl.map_iv4l != nullptr && g_sub_health_ctrl.map_conn_detect != nullptr;
  }();
  if (!ready || size == 0) return 0;
  g_agent_sys_val.storage_ip_family = (data[0] & 0x40) ? 1 : 0;
  bool subscription = (data[0] & 0x80) != 0;
  // An exact copy, so that reading one byte past the input is caught.
  std::vector<uint8_t> body(data + 1, data + size);
  if (subscription) {
    HandleAgentSubcribeMsg(40, body.data(), static_cast<nrv_u32>(body.size()));
  } else if (body.size() >= sizeof(ip_check_req_v51)) {
    (void)HandleAgentCheckIplist(reinterpret_cast<const ip_check_req_v51 *>(body.data()),
                                 static_cast<nrv_u32>(body.size()));
  }
  devmon_nic_TEST_reset();  // the watchers a batch makes go too
  std::lock_guard<std::mutex> lk(g_link_mgr_lock);
  nrv_map_ipv4_link_t *m = g_sub_health_ctrl.map_iv4l;
  for (int i = 0; i < m->capacity; ++i) {
    while (m->table[i] != nullptr) {
      nrv_link_id_t k = reinterpret_cast<nrv_map_ipv4_link_entry_t *>(m->table[i])->key;
      nrv_map_ipv4_del_link(m, &k);
    }
  }
  std::lock_guard<std::mutex> lk2(g_link_conn_detect_lock);
  nrv_map_conn_detect_link_t *c = g_sub_health_ctrl.map_conn_detect;
  for (int i = 0; i < c->capacity; ++i) {
    while (c->table[i] != nullptr) {
      nrv_link_id_t k = reinterpret_cast<nrv_map_conn_detect_link_entry_t *>(c->table[i])->key;
      nrv_map_conn_detect_del_link(c, &k);
    }
  }
  return 0;
}
