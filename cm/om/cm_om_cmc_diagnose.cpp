// The "omcmc" debug command. Its commands are not built yet: registration answers -1, which start-up
// logs and passes.
#include "cm_client_for_om.h"

int32 cm_omCmcDbgInit(void) { return -1; }
