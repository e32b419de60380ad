// What the client core and the name-service client reach of the diagnostics through the up-call table:
// the trace points of both and the "cmc" commands, registered by the bring-up of a full client.
#include <mutex>

#include "client/cm_client_hooks.h"
#include "cm_client_diagnose.h"
#include "cm_tp.h"

namespace {

std::once_flag g_diag_hooks_once;

// A program that links this library whole has the slots filled before main, so that no thread of the
// library ever reads the table while it is written.
[[maybe_unused]] const bool g_diag_hooks_installed = (cm_diag_install_hooks(), true);

}  // namespace

void cm_diag_install_hooks(void) {
  std::call_once(g_diag_hooks_once, [] {
    CMC_UPCALLS_S up = *cmc_get_upcalls();
    up.reg_trace_points = regCmClientTracePoint;
    up.init_diagnose = cm_client_init_diagnose;
    up.reg_ns_trace_points = regNsClientTracePoint;
    up.unreg_ns_trace_points = unRegNsClientTracePoint;
    cmc_set_upcalls(&up);
  });
}
