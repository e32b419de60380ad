// What the client core reaches of the OM client through its up-call table: the background expansion
// behind open-and-register.
#include <mutex>

#include "client/cm_client_hooks.h"
#include "cm_client_for_om.h"

namespace {

std::once_flag g_om_hooks_once;

// A program that links this library whole has the slots filled before main, so that no thread of the
// library ever reads the table while it is written.
[[maybe_unused]] const bool g_om_hooks_installed = (cm_om_install_hooks(), true);

}  // namespace

void cm_om_install_hooks(void) {
  std::call_once(g_om_hooks_once, [] {
    CMC_UPCALLS_S up = *cmc_get_upcalls();
    up.start_expand_ds = cm_startExpandDs;
    up.start_expand_ds_with_kv = cm_startExpandDsWithKv;
    cmc_set_upcalls(&up);
  });
}
