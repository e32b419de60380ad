#include "node_clear.h"

#include <atomic>

#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {
std::atomic<clear_node_fn> g_clear_node{nullptr};
}  // namespace

void supervision_set_clear_node(clear_node_fn fn) { g_clear_node.store(fn); }

int clear_node_by_supervisor(const clear_node_t *record) {
  clear_node_fn fn = g_clear_node.load();
  if (fn == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "clear_node type %.16s: none registered", record == nullptr ? "" : record->type);
    return DA_ERR_CLEAR_NODE;
  }
  return fn(record);
}
