// The command traits index: one lookup per request.
#include <unordered_map>

#include "core/agent_cmd_traits.h"
#include "core/agent_dispatch.h"
#include "utility/oru_log.h"

namespace {

// Never destroyed: the listener and queue threads look codes up until the process ends (main.cpp).
std::unordered_map<uint16_t, nrv_cmd_traits> &g_traits = *new std::unordered_map<uint16_t, nrv_cmd_traits>;

}  // namespace

int nrv_cmd_traits_install(const nrv_cmd_traits *rows, size_t n) {
  std::unordered_map<uint16_t, nrv_cmd_traits> next;
  for (size_t i = 0; i < n; ++i) {
    const nrv_cmd_traits &row = rows[i];
    if (!next.emplace(row.code, row).second) {
      ORU_LOG(ORU_LOG_ERROR, "command traits: code 0x%x has two rows", static_cast<unsigned>(row.code));
      return 1;
    }
    // The SDI thread answers its codes itself; every other queue dispatches through the tables.
    bool routed = row.queue != nrv_cmd_queue::sync;
    bool has_row = nrv_dispatch_has_row(row.code);
    bool rowless = (row.flags & NRV_CMD_NO_ROW) != 0;
    if (routed && !has_row && !rowless) {
      ORU_LOG(ORU_LOG_ERROR, "command traits: code 0x%x is routed to a queue but no dispatch table has its row",
              static_cast<unsigned>(row.code));
      return 1;
    }
    if (rowless && has_row) {
      ORU_LOG(ORU_LOG_ERROR, "command traits: code 0x%x is marked as having no row but has one",
              static_cast<unsigned>(row.code));
      return 1;
    }
  }
  g_traits = std::move(next);
  return 0;
}

nrv_cmd_traits nrv_cmd_traits_of(uint16_t code) {
  auto it = g_traits.find(code);
  return it != g_traits.end() ? it->second : nrv_cmd_traits{code, nrv_cmd_queue::sync, 0};
}

bool nrv_cmd_audited(uint32_t type) {
  if ((type >> 16) != 0) return true;
  return (nrv_cmd_traits_of(static_cast<uint16_t>(type)).flags & NRV_CMD_NOT_AUDITED) == 0;
}
