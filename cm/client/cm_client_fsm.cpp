// The states of the heartbeat and role machines of the client.
#include "cm_client_fsm.h"

// Rows without rules: the actions belong to the heartbeat and role roads.
const FSM_STATE_S g_cmClientHbFsm[CM_CLIENT_HB_STATE_BUTT] = {
    {CM_CLIENT_HB_STATE_INIT, nullptr, 0, nullptr},       {CM_CLIENT_HB_STATE_IDLE, nullptr, 0, nullptr},
    {CM_CLIENT_HB_STATE_CONNECT, nullptr, 0, nullptr},    {CM_CLIENT_HB_STATE_WORK, nullptr, 0, nullptr},
    {CM_CLIENT_HB_STATE_DISCONNECT, nullptr, 0, nullptr}, {CM_CLIENT_HB_STATE_WAIT, nullptr, 0, nullptr},
    {CM_CLIENT_HB_STATE_DEPART, nullptr, 0, nullptr},
};

const FSM_STATE_S g_cmClientRoleFsm[CM_CLIENT_ROLE_STATE_BUTT] = {
    {CM_CLIENT_ROLE_STATE_INIT, nullptr, 0, nullptr},   {CM_CLIENT_ROLE_STATE_IDLE, nullptr, 0, nullptr},
    {CM_CLIENT_ROLE_STATE_SLAVE, nullptr, 0, nullptr},  {CM_CLIENT_ROLE_STATE_RISE, nullptr, 0, nullptr},
    {CM_CLIENT_ROLE_STATE_MASTER, nullptr, 0, nullptr}, {CM_CLIENT_ROLE_STATE_DROP, nullptr, 0, nullptr},
    {CM_CLIENT_ROLE_STATE_WAIT, nullptr, 0, nullptr},
};

s32 cm_initClientHbFsm(void) { return fsmRegType(FSM_TYPE_CLIENT_HB, g_cmClientHbFsm); }
s32 cm_initClientRoleFsm(void) { return fsmRegType(FSM_TYPE_CLIENT_ROLE, g_cmClientRoleFsm); }
