// The gRPC channel to the management service: its target address (manager_ip and grpc_manager_port),
// its certificates, the re-targeting on a management-address change, and the start of the heartbeat
// and device-information reports (service step "DevReport").
//
// The channel and the report services belong to the statistics-and-reports subsystem and the
// address-change hook to the maintenance handlers (set by the program at start); they enter through
// g_agent_report_ops, which tests replace member by member. A null member's call is skipped (set-up) or
// fails the step (service start).
#pragma once

#include <stddef.h>

inline constexpr int GRPC_ADDR_LEN = 128;
inline constexpr int GRPC_PATH_LEN = 256;
#define GRPC_SERVER_CERT_FILE "conf/ssl/uvo_server.cer"
#define GRPC_CLIENT_KEY_FILE "conf/ssl/uvo_server_pkcs8.key"
#define GRPC_BAK_SERVER_CERT_FILE "conf/ssl/uvi_server.cer"

using grpc_passwd_cb_t = int (*)(char *passwd, int len);
using manage_ip_hook_t = void (*)(const char *ip);

struct agent_report_ops_t {
  void (*init_grpc_log)();
  void (*set_passwd_cb)(grpc_passwd_cb_t cb);
  void (*set_uvo_channel_cert)(const char *server_cert, const char *root_cert, const char *client_key,
                               const char *bak_server_cert);
  void (*set_manager_addr)(const char *address);
  // 0, or 1 when a hook is already attached (the first one stays).
  int (*attach_manage_ip_hook)(manage_ip_hook_t hook);
  int (*start_agent_heartbeat_service)();
  int (*InitCollectParams)();
  // GetDevInfoReportCfgHandle()->delayStart, in seconds.
  unsigned (*dev_info_report_delay_start)();
  int (*RandomDelayExecute)(unsigned max_delay, void (*func)(const void *data));
  void (*DelayStartCollectWrapper)(const void *data);
};
extern agent_report_ops_t g_agent_report_ops;

// "addr:port", or "[addr]:port" when the address holds a colon. 0; 1 for a missing argument, len <= 0
// ("params invalid!") or a text that does not fit.
int make_grpc_addr_str(const char *ip, int port, char *manage_addr, int len);
// Address-change hook: re-targets the channel; a target that cannot be built keeps the old one.
void manage_ip_cfg_changed(const char *ip);
// Log hook, password callback, certificate paths, address-change hook, target. 0 or 1.
int init_grpc_channels();
// Device-information collection after a random delay. 0 or 1.
int start_devinfo_report_service();
// Service step "DevReport". 0, or 1 when the channel, the heartbeat or the device reports cannot start.
int StartDevReportService();
