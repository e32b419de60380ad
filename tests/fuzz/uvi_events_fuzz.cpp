// The management service's ping event (0xF16) and speed-down event (0x839), and the device monitor's
// bond-member roles (tag 53) and ping events (tag 51), read from any bytes against a node of one
// active-backup bond. Every NIC container handed to the stat map must be whole (8 + 1,240 bytes a
// record, at most four records for a ping event, names terminated); every answer 32 zero bytes or none.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <vector>

#include "config/agent_ip.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_dev.h"
#include "devmon/devmon_sub_time.h"
#include "devmon/devmon_timer.h"
#include "net_module/net_type.h"
#include "net_module/storage_net_info.h"
#include "network_subhealth/agent_uptime.h"
#include "network_subhealth/bond_list.h"
#include "network_subhealth/bond_switch_report.h"
#include "network_subhealth/dev_stat_map.h"
#include "network_subhealth/network_subhealth.h"
#include "network_subhealth/storage_ip_check.h"
#include "network_subhealth/uvi_ping_event.h"
#include "utility/oru_sub_health_log.h"

// What the handlers reach outside their file: a node with one bond and one storage IP. The test build's
// replay links the sub-health library, whose bond list defines the network record (an object with a
// destructor: defined twice, it would be destroyed twice).
#ifndef NRV_FUZZ_REPLAY
sys_network g_sys_network;
#endif
storage_net_info g_storage_net_info[MAX_STORAGE_TYPE_NUM];
std::mutex g_storage_net_lock;
std::atomic<int> g_subhealth_silence_time{80};
nrv_u32 g_sub_health_ha_bond_auto_ok_time = 300;
NET_MODULE_NET_WORK_TYPE g_node_network_info;

void oru_sub_health_log(int, const char *format, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof(line), format, ap);
  va_end(ap);
}
int check_ip_available(const char *ip, size_t len) { return strnlen(ip, len) == 0 ? 1 : 0; }
bool is_multi_ip_by_storage_type(uint8_t) { return false; }
nrv_bool is_ib_net_by_type(nrv_u32) { return 0; }
int nrv_get_ib_net_dev_by_lid(const char *, nrv_u8, nrv_net_device_t **) { return -1; }
int devname_is_exist_down(const char *, size_t) { return 1; }
nrv_u64 devmon_timer_get_ticks() { return 10000; }
nrv_u32 devmon_timer_get_precision() { return 100; }
// When the device monitor's last bond subscription was made: the input's first byte says whether it is
// long past or just now, so both the settled and the settling paths are fuzzed.
time_t g_fuzz_subscribed_at = 0;
time_t get_subcribe_nic_msg_time() { return g_fuzz_subscribed_at; }
uint64_t net_subhealth_agent_uptime_ms() { return 1000000; }
bool net_subhealth_sys_uptime_s(uint64_t *s) {
  *s = 1000;
  return true;
}
int net_bond_switch_event_handler(const char *bond, size_t len, const char *) { return strnlen(bond, len) == 0; }
int send_req_to_manage(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *) {
  // Read the whole body, as the link would, so an overrun shows here.
  unsigned sum = 0;
  for (uint32_t i = 0; i < req->length; ++i) sum += req->value[i];
  asm volatile("" : : "r"(sum));
  return 0;
}
int net_sub_health_save_dev_stat(const devmon_subscribe_reg_rsp *rsp, size_t len) {
  uint32_t num = 0;
  memcpy(&num, reinterpret_cast<const char *>(rsp) + 4, 4);
  if (len != 8 + sizeof(devmon_event_notify) * static_cast<size_t>(num)) abort();
  for (uint32_t i = 0; i < num; ++i) {
    devmon_rsp_nic_msg m;
    memcpy(&m, reinterpret_cast<const char *>(rsp) + 8 + sizeof(devmon_event_notify) * i, sizeof(m));
    if (memchr(m.nic_name, '\0', sizeof(m.nic_name)) == nullptr) abort();
  }
  return 0;
}
// The records were checked above: the read-back finds none held, so the handler logs nothing more.
int dev_stat_map_get_inner(const char *, sub_health_device_stat *, int) { return 1; }

namespace {

void Node() {
  std::lock_guard<std::mutex> lk(g_sys_network.lock);
  if (!g_sys_network.sys_bond.empty()) return;
  bond_info b;
  strcpy(b.name, "bond0");
  b.mode = MODE_1;
  for (const char *n : {"eth0", "eth1", "eth2", "eth3", "eth4"}) {
    bond_nic m;
    strcpy(m.nic_name, n);
    m.role = strcmp(n, "eth0") == 0 ? NIC_ROLE_ACTIVE : NIC_ROLE_SLAVE;
    m.ping_switch_tick = 9990;
    b.nic.push_back(m);
  }
  g_sys_network.sys_bond.push_back(b);
  std::lock_guard<std::mutex> ip_lk(g_storage_net_lock);
  g_storage_net_info[0].ip_num = 1;
  strcpy(g_storage_net_info[0].ipInfo[0].ip, "192.168.1.10");
  strcpy(g_storage_net_info[0].ipInfo[0].on_devname, "bond0");
}

void Answer(int (*handler)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *), std::vector<uint8_t> &body) {
  norvane_agent_req_hdr req{};
  req.length = static_cast<uint32_t>(body.size());
  req.value = body.empty() ? nullptr : body.data();
  norvane_agent_rsp_hdr rsp{};
  (void)handler(&req, &rsp);
  if (rsp.value != nullptr) {
    if (rsp.length != 32) abort();
    for (uint32_t i = 0; i < rsp.length; ++i) {
      if (rsp.value[i] != 0) abort();
    }
  }
  free(rsp.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  Node();
  // An exact-size copy, so a read past the body shows.
  std::vector<uint8_t> body(data + 1, data + size);
  g_fuzz_subscribed_at = (data[0] & 0x80) != 0 ? time(nullptr) : 0;
  switch (data[0] % 4) {
    case 0:
      Answer(norvane_agent_handle_uvi_ping_event, body);
      break;
    case 1:
      Answer(norvane_agent_handle_uvi_speed_down_event, body);
      break;
    case 2:
      handle_devmon_bond_slave_event(body.empty() ? nullptr : body.data(), body.size());
      break;
    default:
      uvi_send_devmon_ping_event(body.empty() ? nullptr : body.data(), body.size());
      break;
  }
  return 0;
}
