// One CM server as the client core and the CM agent's session answer carry it.
#pragma once

#include "common/cm_types.h"

#define CM_SERVER_IP_LEN 256u

// One CM server: its address text as the host list gives it (address, colon, port) and its LS id.
typedef struct tagcm_server_ip_info_s {
  char ip[CM_SERVER_IP_LEN];
  uint32 ls_id;
  uint32 pad;  // the agent's answer: the local-service type of the registration
} cm_server_ip_info_s;
typedef cm_server_ip_info_s tagcm_server_ip_info_s;
