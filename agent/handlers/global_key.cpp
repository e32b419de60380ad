// 0xf76: a key of section NRV_GLOBAL in the configuration of the first local storage process.
#include "handlers/global_key.h"

#include <stdlib.h>
#include <string.h>

#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"
#include "utility/oru_cmd_check.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"

// Both look-ups are null until the program sets them, so get_first_process_from_monitor_list and
// GetConfFilePath test them before each call.
global_key_hooks g_global_key_hooks;

namespace {

// Size of the read buffer and of the answer body alike: a successful answer is 64 bytes however
// short the value is.
constexpr size_t kValueLen = 64;
constexpr int kPoolSlots = 128;
constexpr nrv_u16 kNoPool = 0xFFFF;

// A text that would change a command line were it ever passed on: refused.
bool HasForbiddenChar(const char *text) {
  for (const char *p = text; *p != '\0'; ++p) {
    if (OruIsShellMetachar(*p) || *p == '\n') return true;
  }
  return false;
}

// The address and the key of the request; the address's field is 16 bytes before message version
// 42 and at 50.
int GetGlobalKeyValue(const norvane_agent_req_hdr *req, char *key, size_t key_len) {
  // Versions 41 and 50 put the key at offset 16, versions 42 and 43 at offset 64. The body stays
  // 160 bytes either way; only the padding behind the key grows.
  bool short_ip = req->version < 42 || req->version == 50;
  size_t ip_field = short_ip ? 16 : sizeof(get_nrv_global_key_value_info::manage_ip);
  char manage_ip[sizeof(get_nrv_global_key_value_info::manage_ip)] = {0};
  memcpy(manage_ip, req->value, ip_field);
  // No NUL inside the field means the address fills it, so at most 15 or 63 characters pass. The
  // terminator set below only serves the log line.
  if (strnlen(manage_ip, ip_field) == ip_field) {
    manage_ip[ip_field - 1] = '\0';
    ORU_LOG(ORU_LOG_ERROR, "strncpy_s manage_ip(%s) failed.", manage_ip);
    return DA_ERR_INNER_ERROR;
  }
  // The address is checked and then dropped; only the key goes back to the caller.
  if (HasForbiddenChar(manage_ip)) {
    ORU_LOG(ORU_LOG_ERROR, "invalue input param %s", manage_ip);
    return DA_ERR_PARA;
  }
  const char *field = reinterpret_cast<const char *>(req->value) + ip_field;
  // The scan stops at 64 bytes, so an unterminated key gives n = 64, which equals key_len and is
  // refused. The longest accepted key has 63 characters.
  size_t n = strnlen(field, sizeof(get_nrv_global_key_value_info::nrv_global_key));
  if (n >= key_len) {
    ORU_LOG(ORU_LOG_ERROR, "strncpy_s global_key(%.*s) failed.", static_cast<int>(key_len - 1), field);
    return DA_ERR_INNER_ERROR;
  }
  memcpy(key, field, n);
  key[n] = '\0';
  if (HasForbiddenChar(key)) {
    ORU_LOG(ORU_LOG_ERROR, "invalue input param %s", key);
    return DA_ERR_PARA;
  }
  return 0;
}

}  // namespace

monitored_process get_first_process_from_monitor_list() {
  if (g_global_key_hooks.process_monitored == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "process lists not reachable");
    return monitored_process::none;
  }
  // The order of these tests is the priority: with VBS and OSD both listed, the VBS file is read.
  if (g_global_key_hooks.process_monitored("MDC")) return monitored_process::mdc;
  if (g_global_key_hooks.process_monitored("VBS")) return monitored_process::vbs;
  if (g_global_key_hooks.process_monitored("OSD")) return monitored_process::osd;
  ORU_LOG(ORU_LOG_ERROR, "no have process");
  return monitored_process::none;
}

int GetConfFilePath(char *path, size_t len) {
  switch (get_first_process_from_monitor_list()) {
    case monitored_process::mdc:
      return DumpMdcConfigFilePath(path, len);
    case monitored_process::vbs:
      return OruDumpVbsConfigFilePath(path, len);
    case monitored_process::osd: {
      nrv_u16 ids[kPoolSlots];
      // The order matters: ids is uninitialised and may be read only after the look-up returned 0.
      // Only the first pool counts, and kNoPool in its slot means there is none.
      if (g_global_key_hooks.osd_pool_array == nullptr || g_global_key_hooks.osd_pool_array(ids, kPoolSlots) != 0 ||
          ids[0] == kNoPool) {
        ORU_LOG(ORU_LOG_ERROR, "get_real_esn error.");
        return DA_FAIL;
      }
      norvane_agent_get_osd_conf(ids[0], path, static_cast<int>(len));
      // An empty path is the failure sign here, so the caller must hand in a zeroed buffer.
      return path[0] == '\0' ? DA_ERR_INNER_ERROR : 0;
    }
    case monitored_process::none:
      break;
  }
  ORU_LOG(ORU_LOG_ERROR, "can't get process from monitor list.");
  return DA_FAIL;
}

// Refusals are reported in p_rsp->status while the function still returns 0; only a null p_rsp
// gives a non-zero return.
int norvane_agent_query_nrv_global_key_value(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  nrv_u32 len = (p_req == nullptr || p_req->value == nullptr) ? 0 : p_req->length;
  constexpr nrv_u32 kLen = BodyLayoutSize(kGlobalKeyBody, 0);
  if (len != kLen) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%d real_len=%d", static_cast<int>(kLen), static_cast<int>(len));
    p_rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 0;
  }
  char key[sizeof(get_nrv_global_key_value_info::nrv_global_key)] = {0};
  int ret = GetGlobalKeyValue(p_req, key, sizeof key);
  if (ret != 0) {
    p_rsp->status = ret;
    return 0;
  }
  char file[ORU_DIR_LEN] = {0};
  ret = GetConfFilePath(file, sizeof file);
  if (ret != 0) {
    p_rsp->status = ret;
    return 0;
  }
  char value[kValueLen] = {0};
  // A key absent from the section is no error: the default "0" is answered with status 0.
  ret = read_profile_string("NRV_GLOBAL", key, value, sizeof value, "0", file);
  if (ret < 0) {
    ORU_LOG(ORU_LOG_ERROR, "read_profile_string error, the retcode is %u", static_cast<unsigned>(ret));
    p_rsp->status = DA_ERR_READ_NORVANE_FILE;
    return 0;
  }
  p_rsp->value = static_cast<uint8_t *>(calloc(1, kValueLen));
  if (p_rsp->value == nullptr) {
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return 0;
  }
  // At most 63 bytes go into the zeroed block, so the text stays NUL-terminated. The block is left
  // to the holder of p_rsp to free.
  memcpy(p_rsp->value, value, strnlen(value, kValueLen - 1));
  p_rsp->length = kValueLen;
  p_rsp->status = 0;
  return 0;
}
