// What the client core reaches of the OM client through its up-call table: the background expansion
// behind open-and-register.
#include "client/cm_client_hooks.h"
#include "cm_client_for_om.h"

void cm_om_install_hooks(void) {
  CMC_UPCALLS_S up = *cmc_get_upcalls();
  up.start_expand_ds = cm_startExpandDs;
  up.start_expand_ds_with_kv = cm_startExpandDsWithKv;
  cmc_set_upcalls(&up);
}
