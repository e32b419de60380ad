#include "mem/nrv_mem_config.h"

namespace nrv_frm {

config_info_t g_config_info;

config_info_t *nrv_global_config_info_get(void) { return &g_config_info; }

}  // namespace nrv_frm
