// The state-machine types of the client: the heartbeat machine of a local service (type 11) and the
// role machine of a client (type 12).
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

// Entries and actions of the heartbeat machine (engine thread, big lock held). A state timer's expiry in
// CONNECT, WAIT or DISCONNECT, and in DEPART before its notice was queued, posts again the LS event
// whose post was refused.
void cm_clientHbIdleEntry(FSM_INSTANCE_S *instance);
void cm_clientHbConnectEntry(FSM_INSTANCE_S *instance);
void cm_clientHbWorkEntry(FSM_INSTANCE_S *instance);
void cm_clientHbDisconnectEntry(FSM_INSTANCE_S *instance);
void cm_clientHbDepartEntry(FSM_INSTANCE_S *instance);
void cm_procStartWorkInClientHbInit(FSM_INSTANCE_S *instance, void *arg);
void cm_procBootstrapAckInClientHbIdle(FSM_INSTANCE_S *instance, void *arg);
void cm_procDepartInClientHbIdle(FSM_INSTANCE_S *instance, void *arg);
void cm_procTimeoutInClientHbIdle(FSM_INSTANCE_S *instance, void *arg);
void cm_procClientHbTimeoutInClientHbConnect(FSM_INSTANCE_S *instance, void *arg);
void cm_procClientConnectDoneInClientHbConnect(FSM_INSTANCE_S *instance, void *arg);
void cm_procClientHbTimeoutInClientHbWork(FSM_INSTANCE_S *instance, void *arg);
void cm_procClientCreateVirLsInClientHbWork(FSM_INSTANCE_S *instance, void *arg);
void cm_procClientDisconnectDoneInClientHbDisconnect(FSM_INSTANCE_S *instance, void *arg);
void cm_procClientConnectDoneInClientHbWait(FSM_INSTANCE_S *instance, void *arg);
void cm_procClientDepartDoneInClientHbDepart(FSM_INSTANCE_S *instance, void *arg);
void cm_procTimeoutInClientHbDepart(FSM_INSTANCE_S *instance, void *arg);
void cm_procTimeoutRepostLsEvent(FSM_INSTANCE_S *instance, void *arg);

// Entries and actions of the role machine (engine thread, big lock held; the object is the cm_client).
void cm_clientRoleIdleEntry(FSM_INSTANCE_S *instance);
void cm_clientRoleRiseEntry(FSM_INSTANCE_S *instance);
void cm_clientRoleDropEntry(FSM_INSTANCE_S *instance);
void cm_procStartWorkInClientRoleInit(FSM_INSTANCE_S *instance, void *arg);
void cm_procClientConnectDoneInClientRoleIdle(FSM_INSTANCE_S *instance, void *arg);
void cm_procClientDropInClientRoleSlave(FSM_INSTANCE_S *instance, void *arg);
void cm_procClientDisconnectDoneInClientRoleSlave(FSM_INSTANCE_S *instance, void *arg);
void cm_procClientRiseInClientRoleSlave(FSM_INSTANCE_S *instance, void *arg);
void cm_procClientRiseFailInClientRoleRise(FSM_INSTANCE_S *instance, void *arg);
void cm_procClientRiseSucceessInClientRoleRise(FSM_INSTANCE_S *instance, void *arg);
void cm_procClientDisconnectDoneInClientRoleRise(FSM_INSTANCE_S *instance, void *arg);
void cm_procClientDropInClientRoleMaster(FSM_INSTANCE_S *instance, void *arg);
void cm_procClientDisconnectDoneInClientRoleMaster(FSM_INSTANCE_S *instance, void *arg);
void cm_procClientRiseInClientRoleMaster(FSM_INSTANCE_S *instance, void *arg);
void cm_procClientDropFailInClientRoleDrop(FSM_INSTANCE_S *instance, void *arg);
void cm_procClientDropSuccessInClientRoleDrop(FSM_INSTANCE_S *instance, void *arg);
void cm_procClientDisconnectDoneInClientRoleDrop(FSM_INSTANCE_S *instance, void *arg);
void cm_procClientRiseFailInClientRoleWait(FSM_INSTANCE_S *instance, void *arg);
void cm_procClientRiseSucceessInClientRoleWait(FSM_INSTANCE_S *instance, void *arg);
void cm_procClientDropFailInClientRoleWait(FSM_INSTANCE_S *instance, void *arg);
void cm_procClientDropSuccessInClientRoleWait(FSM_INSTANCE_S *instance, void *arg);

// Register the two types with the engine; 0 or -1.
s32 cm_initClientHbFsm(void);
s32 cm_initClientRoleFsm(void);
