// The memory adapter's process-wide configuration record, as far as other parts read it. Zero until the
// memory adapter fills it.
#pragma once

#include <stdint.h>

namespace nrv_frm {

typedef struct config_info {
  uint32_t usr_rdma_flag;  // 1 when user-mode RDMA is switched on
} config_info_t;

config_info_t *nrv_global_config_info_get(void);

}  // namespace nrv_frm
