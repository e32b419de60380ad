// The CM agent's decoders of outside bytes: a process's session answer (what the service-node monitor
// delivers) and the CM servers' fault acknowledgement. The first byte picks the decoder; the rest is the
// message. Addresses end within their fields, a refused answer fills nothing, an entry of more than nine
// servers keeps its servers untouched, and each decode gives back all the CM memory it took.
#include <stdlib.h>
#include <string.h>

#include "cm_fuzz_support.h"
#include "cm_msg_zul_agent_codec.h"

namespace {

void require(bool ok) {
  if (!ok) abort();
}

void session_ack(const uint8_t *d, size_t n) {
  cma_get_session_ack_t ack;
  memset(&ack, 0x5a, sizeof ack);  // what was there before
  cma_get_session_ack_t before = ack;
  if (cma_session_ack_decode_pb(d, n, &ack) != 0) {
    require(memcmp(&ack, &before, sizeof ack) == 0);
    return;
  }
  for (const cma_get_cmc_info_t &e : ack.cmc_info) {
    for (const cm_server_ip_info_s &s : e.server_ip) {
      // Decoded and ended within the field, or left as it was (unused, or an entry of too many servers).
      require(memchr(s.ip, 0, sizeof s.ip) != nullptr ||
              memcmp(s.ip, before.cmc_info[0].server_ip[0].ip, sizeof s.ip) == 0);
    }
    require(memchr(e.cur_server.ip, 0, sizeof e.cur_server.ip) != nullptr ||
            memcmp(e.cur_server.ip, before.cmc_info[0].cur_server.ip, sizeof e.cur_server.ip) == 0);
  }
}

void send_fault(const uint8_t *d, size_t n) {
  CM_AGENT_SEND_FAULT_S *rec = nullptr;
  const int32 ret = decodeSendFaultBuff(d, static_cast<u32>(n), &rec);
  require(ret == 0 || ret == -1 || ret == -101);
  freeSendFaultBuff(rec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (cm_fuzz::lv_table() == nullptr || size < 1) return 0;
  const int64_t live = cm_fuzz::lv_live();
  if (data[0] % 2 == 0) {
    session_ack(data + 1, size - 1);
  } else {
    send_fault(data + 1, size - 1);
  }
  require(cm_fuzz::lv_live() == live);
  return 0;
}
