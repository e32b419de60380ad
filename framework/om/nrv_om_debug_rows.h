// The debug sub-command table: which handler serves a sub-command, for module 19 alone or for any
// destination module (the memory commands).
#pragma once

#include <span>

#include "om/nrv_om_debug.h"

namespace nrv_frm {

enum class nrv_om_debug_scope { om, any };

struct nrv_om_debug_row_t {
  nrv_u32 sub_cmd;
  const char *name;
  nrv_om_debug_handler_t handler;
  nrv_om_debug_scope scope;
};

std::span<const nrv_om_debug_row_t> nrv_om_debug_rows(void);

}  // namespace nrv_frm
