// Stand-ins for what the NIC, link and PCIe batch handlers reach beyond the batch: a device table of
// three devices, a PCIe-address script that always answers, no timers, no notifications sent and no RoCE planes.
#include <stdlib.h>
#include <string.h>

#include "devmon/devmon_dev.h"
#include "devmon/devmon_link.h"
#include "devmon/devmon_records.h"
#include "devmon/devmon_timer.h"
#include "net_module/free_arp.h"
#include "net_module/net_subhealth_devmon.h"
#include "utility/oru_dir.h"
#include "utility/oru_shell.h"

int g_storage_network_separate = 3;

namespace {
bool Known(const char *name) {
  return strcmp(name, "eth0") == 0 || strcmp(name, "eth1") == 0 || strcmp(name, "bond0") == 0;
}
}  // namespace

int DumpOruScriptDirPath(char *buf, size_t size) {
  if (size < 2) return -1;
  strcpy(buf, "/");
  return 0;
}
int OruShellQuoteArg(const char *arg, char *out, size_t size) {
  size_t n = strlen(arg);
  if (n + 3 > size || strchr(arg, '\'') != nullptr) return -1;
  out[0] = '\'';
  memcpy(out + 1, arg, n);
  out[n + 1] = '\'';
  out[n + 2] = '\0';
  return 0;
}
char *run_command(const char *, int, int) { return strdup("0000:3b:00.1\n"); }
void clear_all_net_dev_check() {}
void GetMgntPortStackInfo() {}  // no management-port registration in the fuzz run
int dev_need_send_first_nic_event(const char *name) { return Known(name) ? 1 : 0; }
void dev_set_first_nic_event(const char *) {}
int devmon_nic_first_event_construct(const char *) { return 0; }
int devmon_nic_pcie_speed_event_construct(const char *, uint32_t) { return 0; }
void devmon_error_pass_worker_stop() {}
void drain_already_checked_nic_list() {}
int error_timer_handler(nrv_u32) { return 0; }
int handle_save_msg(int, const void *, size_t, sub_health_msg_handler_t) { return 0; }
void net_subhealth_event_intake(void *, size_t) {}
int nrv_add_net_dev_by_name(const char *name) { return Known(name) ? 0 : -1; }
int nrv_get_net_dev_link_type(const char *name, nrv_net_dev_type_t *type) {
  if (!Known(name)) return -1;
  *type = ETH;
  return 0;
}
int nrv_set_net_dev_need_check_by_name(const char *name, int, nrv_bool) { return Known(name) ? 0 : -1; }
int set_all_nic_storage_type(nrv_u8) { return 0; }
// RoCE planes never come up here (is_roce_net answers no).
int roce_ping_update_ping_map(nrv_map_ipv4_link_t *) { return -1; }
