// The OM services of this unit, made ready by the OM module's start (phase 0 of module 19): the debug
// command dispatcher as the framework's type-15 hook, the change callbacks' loop row, the user logs'
// default size from the attributes, the message types never taken from the network, and the alarms.
#pragma once

#include "utility/nrv_types.h"

namespace nrv_frm {

// 0, or -1 when the alarm unit could not start (its map or its timer).
nrv_int nrv_om_services_init(void);

}  // namespace nrv_frm
