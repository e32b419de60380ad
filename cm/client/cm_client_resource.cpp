// The library's one-time bring-up as the opens see it.
#include "cm_client_handle_msg.h"
#include "cm_client_open.h"
#include "common/cm_log.h"

// The start-up steps have not joined yet: a library that is not up fails the open (and a later open
// may try again) rather than opening a client nothing serves.
s32 cm_clientResourceInit(u32 ls_id) {
  if (is_client_common_init() != 0) return 0;
  CM_LOG(CM_LOG_ERR, "cm client resource is not initialised, ls_id=%u.", ls_id);
  return 1;
}
