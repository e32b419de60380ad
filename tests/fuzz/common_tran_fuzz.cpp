// The built-in conversions of common-command bodies on arbitrary bytes: the first two input bytes pick
// a row of the table and the node's address layout, the rest is the body behind the 98 bytes of head
// room, in a buffer of exactly its size. A conversion stays within the body, never changes its length,
// and accepts a body only when its count matches the room it announces.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "common_cmd/agent_common_cmd.h"
#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "rivnet/nrv_message_head.h"

bool is_multi_ip_env() { return g_agent_sys_val.cluster_ip_num > 1 || g_agent_sys_val.storage_ip_num > 1; }

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  size_t rows = 0;
  const common_tran_fun_entry_t *table = GetTranFuntionsTable(&rows);
  check(table != nullptr && rows == 16);
  const common_tran_fun_entry_t &row = table[data[0] % rows];
  g_agent_sys_val.cluster_ip_family = data[1] & 1;
  g_agent_sys_val.cluster_ip_num = (data[1] & 2) != 0 ? 2 : 1;
  g_agent_sys_val.storage_ip_num = 1;
  size_t body = size - 2;
  auto *buf = static_cast<uint8_t *>(malloc(NRV_MSG_HEAD_LEN + body));
  check(buf != nullptr);
  memset(buf, 0, NRV_MSG_HEAD_LEN);
  if (body > 0) memcpy(buf + NRV_MSG_HEAD_LEN, data + 2, body);
  norvane_agent_req_hdr req{row.agent_code, static_cast<uint32_t>(NRV_MSG_HEAD_LEN + body), 0, buf};
  int ret = row.tran_f(&req);
  check(req.value == buf && req.length == NRV_MSG_HEAD_LEN + body);
  if (ret == 0) {
    for (size_t i = 0; i < NRV_MSG_HEAD_LEN; ++i) check(buf[i] == 0);
  }
  free(buf);
  return 0;
}
