// The state-machine types of the client: the heartbeat machine of a local service (type 11) and the
// role machine of a client (type 12). Their states are registered here; their actions come with the
// heartbeat and role roads, and until then an event of either type is consumed without effect.
#pragma once

#include "common/fsm/cm_fsm.h"

typedef enum tagCM_CLIENT_HB_STATE_E {
  CM_CLIENT_HB_STATE_INIT = 0,
  CM_CLIENT_HB_STATE_IDLE = 1,
  CM_CLIENT_HB_STATE_CONNECT = 2,
  CM_CLIENT_HB_STATE_WORK = 3,
  CM_CLIENT_HB_STATE_DISCONNECT = 4,
  CM_CLIENT_HB_STATE_WAIT = 5,
  CM_CLIENT_HB_STATE_DEPART = 6,
  CM_CLIENT_HB_STATE_BUTT = 7,
} CM_CLIENT_HB_STATE_E;

typedef enum tagCM_CLIENT_ROLE_STATE_E {
  CM_CLIENT_ROLE_STATE_INIT = 0,
  CM_CLIENT_ROLE_STATE_IDLE = 1,
  CM_CLIENT_ROLE_STATE_SLAVE = 2,
  CM_CLIENT_ROLE_STATE_RISE = 3,
  CM_CLIENT_ROLE_STATE_MASTER = 4,
  CM_CLIENT_ROLE_STATE_DROP = 5,
  CM_CLIENT_ROLE_STATE_WAIT = 6,
  CM_CLIENT_ROLE_STATE_BUTT = 7,
} CM_CLIENT_ROLE_STATE_E;

extern const FSM_STATE_S g_cmClientHbFsm[CM_CLIENT_HB_STATE_BUTT];
extern const FSM_STATE_S g_cmClientRoleFsm[CM_CLIENT_ROLE_STATE_BUTT];

// Register the two types with the engine; 0 or -1.
s32 cm_initClientHbFsm(void);
s32 cm_initClientRoleFsm(void);
