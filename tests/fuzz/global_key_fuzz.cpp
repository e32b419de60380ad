// The global-key query body (0xF76) through its handler: 160 bytes, the manager's address in the
// message version's width, the key behind it. The first byte is the message version, the rest is the
// body in a heap block of exactly its length. An MDC is supervised here and the file read is a stand-in:
// a body is read only when whole, and the key read is the one ended within its field behind the address,
// free of shell characters; nothing reads past the body or changes it.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "handlers/global_key.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"
#include "utility/oru_cmd_check.h"
#include "utility/oru_dir.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool g_read = false;
std::string g_key;  // the key the configuration was asked for

}  // namespace

int DumpMdcConfigFilePath(char *buf, size_t size) {
  if (buf == nullptr || size < 8) return 1;
  memcpy(buf, "/m.cfg", 7);
  return 0;
}
int OruDumpVbsConfigFilePath(char *, size_t) { __builtin_trap(); }
void norvane_agent_get_osd_conf(nrv_u16, char *, int) { __builtin_trap(); }
int read_profile_string(const char *section, const char *key, char *value, int size, const char *, const char *file) {
  check(section != nullptr && key != nullptr && value != nullptr && file != nullptr && size > 0);
  g_read = true;
  g_key = key;
  memcpy(value, "1", 2);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t version = data[0];
  const size_t len = size - 1;
  uint8_t *body = static_cast<uint8_t *>(malloc(len == 0 ? 1 : len));
  if (len != 0) memcpy(body, data + 1, len);
  g_global_key_hooks = {[](const char *type) { return strcmp(type, "MDC") == 0; }, nullptr};
  g_read = false;
  g_key.clear();
  norvane_agent_req_hdr req{0xF76, static_cast<uint32_t>(len), version, len == 0 ? nullptr : body};
  norvane_agent_rsp_hdr rsp{};
  norvane_agent_query_nrv_global_key_value(&req, &rsp);
  if (g_read) {
    check(len == sizeof(get_nrv_global_key_value_info));
    const size_t width = (version >= 42 && version != 50) ? 64 : 16;
    check(memchr(body, '\0', width) != nullptr);
    const char *field = reinterpret_cast<const char *>(body) + width;
    check(g_key == std::string(field, strnlen(field, 64)) && g_key.size() < 64);
    for (char c : g_key) check(!OruIsShellMetachar(c) && c != '\n');
    check(rsp.status == 0 && rsp.value != nullptr);
  } else {
    check(rsp.status != 0 && rsp.value == nullptr);
  }
  free(rsp.value);
  g_global_key_hooks = {};
  check(len == 0 || memcmp(body, data + 1, len) == 0);
  free(body);
  return 0;
}
