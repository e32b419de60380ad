// The set-lld-switch body (0xF66): the manager's address of the message version, then the switch
// record. The first byte is the message version, the rest is the body in a heap block of exactly its
// length. The manager has no VBS here and the settings write is a stand-in: a body taken must hold the
// address ended within its field and a switch of 0 or 1, which is what is written; nothing is sent.
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "client_pool/agent_client_pool.h"
#include "client_pool/agent_sync_service.h"
#include "client_pool/agent_vbs_notice.h"
#include "client_pool/table_common.h"
#include "config/oru_conf_file.h"
#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "net/agent_net_msg.h"
#include "utility/oru_dir.h"
#include "utility/oru_peer_state.h"

// The address helpers beside the version rules read no configuration here.
char g_uvi_agent_dir[ORU_DIR_LEN];
int get_conf_var(const char *, const char *, char **) { return 1; }
pthread_mutex_t g_vbs_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

uint32_t g_width = 0;     // the address field of the request under test
std::string g_manager;    // the address the VBS table was asked for
std::string g_written;    // the switch written to the settings
std::string g_file;       // the settings file it was written to
bool g_refreshed = false; // that file was copied on to the USB store

}  // namespace

vbs_op_info_s_m *get_vbs_op_info_by_manager_ip(const char *ip) {
  check(ip != nullptr && strnlen(ip, g_width) < g_width);
  g_manager = ip;
  return nullptr;
}
int OruDumpVbsConfigFilePath(char *buf, size_t size) {
  if (buf == nullptr || size < 8) return 1;
  memcpy(buf, "/v.ini", 7);
  return 0;
}
int write_profile_string(const char *section, const char *key, const char *value, const char *file) {
  check(section != nullptr && key != nullptr && value != nullptr && file != nullptr);
  g_written = value;
  g_file = file;
  return 0;
}
// Only the file just written is copied on.
int refresh_file_to_usb(const char *file) {
  check(file != nullptr && !g_file.empty() && g_file == file);
  g_refreshed = true;
  return 0;
}
// Nothing is sent: a manager without VBSs is told nothing.
void agent_print_msg(const void *, uint32_t) {}
int agent_set_vbs_head(nrv_message_head_t *, const char *, uint32_t, uint32_t, uint32_t, uint64_t, uint32_t) {
  __builtin_trap();
}
int agent_set_iscsi_head(nrv_message_head_t *, uint32_t, uint32_t, uint32_t, const char *, uint64_t) {
  __builtin_trap();
}
int handle_vbs_service(const char *, int, uint32_t, const void *, uint32_t, char **, uint32_t *, uint64_t, uint32_t) {
  __builtin_trap();
}
int handle_named_vbs_service(const char *, int, uint32_t, const void *, uint32_t, char **, uint32_t *, uint64_t) {
  __builtin_trap();
}
int net_alloc_req_meta(req_meta_data *) { __builtin_trap(); }
void net_release_req_meta(req_meta_data *) { __builtin_trap(); }
uint64_t op_net_alloc_req_id() { __builtin_trap(); }
int oru_peer_echo_level(int level, const char *) { return level; }
int send_agent_message_to_vbs(norvane_agent_req_hdr *, const vbs_info_t *, const char *, norvane_agent_rsp_hdr *) {
  __builtin_trap();
}
int copy_single_vbs_op_info_by_manager_ip_with_mutex(const char *, vbs_op_info_s_m *) { __builtin_trap(); }
uint32_t get_cmd(uint32_t) { __builtin_trap(); }
int client_pool::TakeVbsReply(int, char *, uint32_t, send_to_vbs_msg *, norvane_agent_rsp_hdr *) { __builtin_trap(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 0x10000) return 0;
  const size_t len = size - 1;
  auto *body = static_cast<uint8_t *>(malloc(len == 0 ? 1 : len));
  if (body == nullptr) return 0;
  if (len != 0) memcpy(body, data + 1, len);
  norvane_agent_req_hdr req{0xF66, static_cast<uint32_t>(len), data[0], len == 0 ? nullptr : body};
  norvane_agent_rsp_hdr rsp{};
  g_width = BodyAddressLen(req.version);
  g_manager.clear();
  g_written.clear();
  g_file.clear();
  g_refreshed = false;
  if (set_lld_switch(&req, &rsp) == 0) {
    check(len >= BodyLayoutSize(kLldSwitchBody, req.version) && rsp.status == 0);
    int32_t lld = 0;
    memcpy(&lld, body + BodyFieldOffset(kLldSwitchBody, 1, req.version), sizeof(lld));
    check((lld == 0 || lld == 1) && g_written == std::to_string(lld) && g_refreshed);
    check(g_manager == std::string(reinterpret_cast<const char *>(body)));
  } else {
    check(g_written.empty() && !g_refreshed);
  }
  free(body);
  return 0;
}
