// What the device monitor's dispatcher reaches outside the framing and its handlers: the sub-health
// log (formatted, then dropped), the settings reader (no file), the plane types (TCP back end), the
// device table's link-state push and the peer check (never reached from a socket pair).
#include <stdarg.h>
#include <stdio.h>
#include <sys/types.h>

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
nrv_bool is_tcp_net_by_type(nrv_u32 type) { return type == 0; }
nrv_bool is_roce_net_by_type(nrv_u32) { return 0; }
bool is_multi_ip_by_storage_type(uint8_t) { return false; }
void update_nic_status() {}
int devmon_peer_socket_uid(int, uid_t *) { return -1; }
bool devmon_peer_uid_allowed(uid_t) { return false; }
