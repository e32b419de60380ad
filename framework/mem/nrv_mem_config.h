// The process memory configuration record: filled by the user-mode memory library, completed by the
// memory adapter's set-up (nrv_mem_adapter.h).
#pragma once

#include <stdint.h>

#include "tvumm.h"

namespace nrv_frm {

typedef ::pool_info_t pool_info_t;
typedef ::config_info_t config_info_t;

config_info_t *nrv_global_config_info_get(void);

}  // namespace nrv_frm
