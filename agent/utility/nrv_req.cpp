// The request records' release and the thread's flow-trace record.
#include <stdlib.h>

#include "utility/nrv_req.h"
#include "utility/oru_mem_trim.h"

// No flow-trace library is loaded: every hook stays null and the callers skip it.
FLS_INTERFACE_S g_flsGlobl = {};

namespace {
thread_local FlowLogInfo_S g_flowLogInfo = {~0ULL, 0};
}  // namespace

FlowLogInfo_S *FlsGetFlowLogInfo() { return &g_flowLogInfo; }

void FlsLoadInterface(void *handle) { (void)handle; }

void norvane_agent_req_free(norvane_agent_req_hdr *req) {
  if (req == nullptr) return;
  if (req->value != nullptr) oru_mgmt_trim_gate().Freed(req->length);
  free(req->value);
  free(req);
}

void norvane_agent_rsp_free(norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return;
  free(rsp->value);
  free(rsp);
}
