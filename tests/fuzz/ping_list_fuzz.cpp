// The ping-check list from the management service (request 0xF15 and the heartbeat answer): its
// validation and hand-over, and the netmask walk over the same list. The first input byte picks the
// path and which planes are InfiniBand; the rest is the list. An accepted list reaches the device
// monitor whole; the netmask answer is either absent or the whole record with at most 16 IPs.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "config/net_subhealth_switch.h"
#include "devmon/devmon.h"
#include "net_module/net_type.h"
#include "network_subhealth/ping_check_list.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_shell.h"
#include "utility/oru_sub_health_log.h"

namespace {
subscribe_info g_info;
uint32_t g_handed = 0;
bool g_ib = false;
}  // namespace

void oru_sub_health_log(int, const char *format, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof(line), format, ap);
  va_end(ap);
}
subscribe_info *get_devmon_subscribe_info() { return &g_info; }
void set_uvi_version(const char *version) { (void)strlen(version); }
int check_replicate_ip(const char *ip) { return ip[0] == '1' ? 0 : 1; }
int HandleAgentCheckIplist(const ip_check_req_v51 *, nrv_u32 length) {
  g_handed = length;
  return 0;
}
nrv_bool is_ib_net_by_type(nrv_u32 type) { return g_ib && type == 0; }
int DumpOruScriptDirPath(char *buf, size_t size) { return snprintf(buf, size, "/s/") < 0; }
int command_parameter_check(const char *text) { return strpbrk(text, "|;&$><`\\!\n") != nullptr; }
std::string OruShellQuote(std::string_view word) { return "'" + std::string(word) + "'"; }
void shell_operate(const char *, shell_rsp *rsp, int) {
  rsp->status = 0;
  snprintf(rsp->value, sizeof(rsp->value), "255.255.255.0");
}
void shell_operate_with_size(const char *, nrv_s32 *status, char *, size_t, int) { *status = 1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  uint8_t mode = data[0];
  g_ib = (mode & 2) != 0;
  g_info.socket.store((mode & 4) != 0 ? -1 : 3);
  std::vector<uint8_t> body(data + 1, data + size);
  norvane_agent_req_hdr req{};
  req.length = static_cast<uint32_t>(body.size());
  req.value = body.empty() ? nullptr : body.data();
  if ((mode & 1) == 0) {
    g_handed = 0;
    int ret = net_subhealth_ping_check(&req);
    if (ret == DA_OK && g_handed != req.length) __builtin_trap();
    if (ret != DA_OK && g_handed != 0) __builtin_trap();
  } else {
    norvane_agent_rsp_hdr rsp{};
    int ret = net_get_storage_ip_netmask_v51(&req, &rsp);
    if (rsp.value != nullptr) {
      if (ret != 0 || rsp.length != sizeof(net_ping_storage_mask_resp_v51)) __builtin_trap();
      net_ping_storage_mask_resp_v51 a;
      memcpy(&a, rsp.value, sizeof(a));
      if (a.storage_ip_num < 1 || a.storage_ip_num > 16) __builtin_trap();
    }
    free(rsp.value);
  }
  return 0;
}
