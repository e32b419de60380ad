#include "om/nrv_om_services.h"

#include "nrv_message_net.h"
#include "om/nrv_om_alarm.h"
#include "om/nrv_om_debug.h"
#include "om/nrv_om_dmp.h"
#include "om/nrv_user_log.h"

namespace nrv_frm {

namespace {

// The change callbacks: only the process's own modules send them.
constexpr nrv_u32 kLocalOnlyTypes[] = {0x29500093u, 0x29500097u, 0x29500101u, 0x29500105u, 0x29500113u, 0x2950020Fu};

}  // namespace

nrv_int nrv_om_services_init(void) {
  nrv_message_net_set_black_list(kLocalOnlyTypes, sizeof(kLocalOnlyTypes) / sizeof(kLocalOnlyTypes[0]));
  nrv_om_debug_install();
  nrv_om_dmp_install();
  nrv_user_log_init();
  return om_fml_init();
}

}  // namespace nrv_frm
