// The states of the role machine of a client.
#include "cm_client_fsm.h"

// Rows without rules: the role machine's actions come with the role road.
const FSM_STATE_S g_cmClientRoleFsm[CM_CLIENT_ROLE_STATE_BUTT] = {
    {CM_CLIENT_ROLE_STATE_INIT, nullptr, 0, nullptr},   {CM_CLIENT_ROLE_STATE_IDLE, nullptr, 0, nullptr},
    {CM_CLIENT_ROLE_STATE_SLAVE, nullptr, 0, nullptr},  {CM_CLIENT_ROLE_STATE_RISE, nullptr, 0, nullptr},
    {CM_CLIENT_ROLE_STATE_MASTER, nullptr, 0, nullptr}, {CM_CLIENT_ROLE_STATE_DROP, nullptr, 0, nullptr},
    {CM_CLIENT_ROLE_STATE_WAIT, nullptr, 0, nullptr},
};

s32 cm_initClientRoleFsm(void) { return fsmRegType(FSM_TYPE_CLIENT_ROLE, g_cmClientRoleFsm); }
