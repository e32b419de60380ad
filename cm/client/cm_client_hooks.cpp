// The client's up-call and message-layer tables.
#include "cm_client_hooks.h"

namespace {

// Keeps one process-wide copy of each call table, zeroed until a setter runs; a getter returns
// that copy's address, so later sets show through it.
CMC_UPCALLS_S g_upcalls = {};
CMC_MSG_CALLS_S g_msg_calls = {};

}  // namespace

void cmc_set_upcalls(const CMC_UPCALLS_S *calls) { g_upcalls = calls != nullptr ? *calls : CMC_UPCALLS_S{}; }
const CMC_UPCALLS_S *cmc_get_upcalls(void) { return &g_upcalls; }
void cmc_set_msg_calls(const CMC_MSG_CALLS_S *calls) {
  g_msg_calls = calls != nullptr ? *calls : CMC_MSG_CALLS_S{};
}
const CMC_MSG_CALLS_S *cmc_get_msg_calls(void) { return &g_msg_calls; }
