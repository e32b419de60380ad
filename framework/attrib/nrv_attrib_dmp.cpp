// The callbacks only forward: what a change means belongs to the component behind the slot.
#include "attrib/nrv_attrib_dmp.h"

namespace nrv_frm {

dynamic_mod_functions_t dynamic_mod_functions = {};

#define NRV_DMP_CB_DEF_(slot)                                                    \
  nrv_int cb_dmp_##slot(nrv_message_block_t *msg, nrv_s32 para_idx) {             \
    nrv_mod_attrib_t hook = dynamic_mod_functions.dmp_##slot;                     \
    return hook != nullptr ? hook(msg, para_idx) : 0;                             \
  }
NRV_DMP_CALLBACKS(NRV_DMP_CB_DEF_)

}  // namespace nrv_frm
