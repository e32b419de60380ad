// What the device monitor's dispatcher reaches outside the framing and its handlers: the sub-health
// log (formatted, then dropped), the settings reader (no file), the plane types (TCP back end), the
// device table's link-state push, the peer check and the port's bound (never reached from a socket pair).
#include <stdarg.h>
#include <stdio.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "config/settings_files.h"
#include "devmon/devmon_timer.h"
#include "utility/oru_log.h"
#include "utility/oru_sub_health_log.h"
#include "utility/oru_dir.h"
#include "utility/nrv_types.h"

char g_uvi_agent_dir[ORU_DIR_LEN] = "/nonexistent";

void oru_sub_health_log(int level, const char *format, ...) {
  (void)level;
  char line[ORU_LOG_LINE_MAX];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof(line), format, ap);
  va_end(ap);
}
int get_conf_var(const char *, const char *, char **) { return 1; }
bool OruKeyIsSecret(const char *, size_t) { return false; }
// The settings reader as for a node without devmon.conf: no key is found, so none is written and no
// line is left out; the fuzzed messages take the settings' defaults.
std::optional<std::string> oru_conf::SettingsFiles::value(const std::string &, const char *, bool) {
  return std::nullopt;
}
std::optional<std::string> oru_conf::SettingsFiles::written(const std::string &, const char *) {
  return std::nullopt;
}
size_t oru_conf::SettingsFiles::skipped(const std::string &, size_t *) const { return 0; }
// The fuzzed node's planes: a TCP back end, no front end.
struct FuzzPlane {
  nrv_u32 type;
  nrv_bool tcp;
  nrv_bool roce;
};
constexpr FuzzPlane kFuzzPlanes[] = {{0, 1, 0}};
const FuzzPlane *FuzzPlaneOf(nrv_u32 type) {
  for (const FuzzPlane &p : kFuzzPlanes) {
    if (p.type == type) return &p;
  }
  return nullptr;
}
nrv_bool is_tcp_net_by_type(nrv_u32 type) { return FuzzPlaneOf(type) != nullptr && FuzzPlaneOf(type)->tcp; }
nrv_bool is_roce_net_by_type(nrv_u32 type) { return FuzzPlaneOf(type) != nullptr && FuzzPlaneOf(type)->roce; }
bool is_multi_ip_by_storage_type(uint8_t) { return false; }
void update_nic_status() {}
int devmon_peer_socket_uid(int, uid_t *) { return -1; }
bool devmon_peer_uid_allowed(uid_t) { return false; }
void devmon_note_serving() {}
// The socket pair's peer stands for the agent's own link: it may set the key, so that the key
// handlers are reached. The port's bound is the accept's, never reached from a socket pair.
struct nrv_client_node;
bool devmon_peer_sets_key(const nrv_client_node *) { return true; }
bool devmon_conn_take(nrv_client_node *, uid_t) { return false; }
void devmon_conn_give_back(nrv_client_node *) {}
// The link code's neighbours: address tests as the agent's, no ping sockets, no device table, no
// InfiniBand or RoCE plane, and no ping controls to release.
#include <arpa/inet.h>
#include <string.h>

#include <initializer_list>
int is_loop_addr(const char *l, const char *r) {
  if (l == nullptr || r == nullptr) return 0;
  for (const char *a : {l, r}) {
    if (strncmp(a, "127.0.0.1", 64) == 0 || strncmp(a, "::1", 64) == 0) return 1;
  }
  return strncmp(l, r, 64) == 0 ? 1 : 0;
}
bool is_ip_valid_with_family(const char *ip, int family) {
  unsigned char buf[16];
  return ip != nullptr && inet_pton(family == 0 ? AF_INET : AF_INET6, ip, buf) == 1;
}
int devmon_add_ping_ctrl(const char *, nrv_u8, int) { return -1; }
int nrv_set_net_dev_need_check_by_storagetype(nrv_u8, int) { return 0; }
int nrv_get_ib_net_dev_link_status_by_lid(const char *, int *, nrv_u8) { return -1; }
int nrv_set_ib_net_dev_need_check(const char *, nrv_u8, int) { return -1; }
void FreePingCtrlResource() {}
nrv_bool fe_is_ib_net() { return 0; }
nrv_bool be_is_ib_net() { return 0; }
nrv_bool is_ib_net_by_type(nrv_u32) { return 0; }
nrv_bool is_roce_net() { return 0; }
int GetPingListNum() { return 0; }
// No timers run here (the key plugin's pass is not driven by the fuzzer).
int devmon_timer_create(DEVMON_TMOUT_MSG_PROC, nrv_u32, long, nrv_u32 *) { return -3; }
int devmon_timer_delete(nrv_u32) { return 1; }
// The bond manager reads bonds through a script: no bond here.
int nrv_get_bond_mode_by_storage_type(nrv_u8) { return 7; }  // no bond
int nrv_get_bond_mode_and_port_num_by_type(nrv_u8, const char *, int *, int *) { return -1; }
int devmon_add_bond_monitor(const char *) { return -1; }
// The sub-health manager's forwarder of ping events: no manager runs under the fuzzer.
void net_subhealth_ping_forward(void *, size_t) {}
