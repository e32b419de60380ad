// The bodies of the pool mode change (0xF24), the fault recovery command (0xFB1) and the sentinel's
// fault notice. The first input byte chooses the body (and the version for 0xF24); the rest is the body.
// Taken bodies hold the fields of the frame exactly, each text ended in its field; short ones are
// refused; the frame is never changed.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fault/fault_bodies.h"
#include "storage_pool/pool_mode_body.h"
#include "utility/norvane_agent_err.h"
#include "config/oru_conf_var.h"
#include "utility/oru_dir.h"

// The address helpers beside the version rules read no configuration here.
char g_uvi_agent_dir[ORU_DIR_LEN];
int get_conf_var(const char *, const char *, char **) { return 1; }

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Every text ends inside its field and is the frame's text cut at its width.
void check_text(const char *field, size_t size, const uint8_t *frame, size_t kept) {
  const size_t n = strnlen(field, size);
  check(n < size && n <= kept && memcmp(field, frame, n) == 0);
  check(n == kept || frame[n] == '\0');
}

void pool_mode(uint8_t pick, const uint8_t *body, size_t len) {
  static const uint8_t kVersions[] = {0, 41, 42, 50, 51, 52};
  const uint8_t version = kVersions[(pick >> 2) % 6];
  const bool wide = version >= 42 && version != 50;
  pool_mode_req req;
  int r = pool_mode_body_decode(len == 0 ? nullptr : body, static_cast<uint32_t>(len), version, &req);
  if (len < (wide ? 136u : 88u)) {
    check(r == DA_ERR_PARA);
    return;
  }
  check(r == 0);
  const size_t ip_len = wide ? 64 : 16;
  check_text(req.manager_ip, sizeof(req.manager_ip), body, ip_len - 1);
  check_text(req.process_name, sizeof(req.process_name), body + ip_len, 31);
  check_text(req.pool_mode, sizeof(req.pool_mode), body + ip_len + 32, 31);
}

template <typename Body, typename Decode>
void address_body(const uint8_t *body, size_t len, Decode decode) {
  Body out;
  std::string ip;
  int r = decode(len == 0 ? nullptr : body, static_cast<uint32_t>(len), &out, &ip);
  const bool ended = len >= sizeof(Body) && memchr(body, '\0', 64) != nullptr;
  check(r == (ended ? 0 : DA_ERR_PARA));
  if (r == 0) {
    check(memcmp(&out, body, sizeof(Body)) == 0);
    check(ip.size() < 64 && ip == std::string(reinterpret_cast<const char *>(body), ip.size()) && body[ip.size()] == 0);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const size_t len = size - 1;
  auto *body = static_cast<uint8_t *>(malloc(len == 0 ? 1 : len));
  if (len != 0) memcpy(body, data + 1, len);
  switch (data[0] % 3) {
    case 0:
      pool_mode(data[0], body, len);
      break;
    case 1:
      address_body<fault_op_req_t>(body, len, fault_op_req_decode);
      break;
    default:
      address_body<ardenel_notify_uvo_req_t>(body, len, fault_notice_decode);
      break;
  }
  check(len == 0 || memcmp(body, data + 1, len) == 0);
  free(body);
  return 0;
}
