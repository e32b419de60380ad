// The bond port lists that the bond check (net_module/agent_bond.h) builds and the bond-change alarm
// reports.
#pragma once

#include "utility/nrv_types.h"

#define BOND_NAME_LEN 32
#define BOND_HDADDR_LEN 64

typedef struct port_HdWare {
  list_head_t other_port;
  char name[BOND_NAME_LEN];
  char HdAddr[BOND_HDADDR_LEN];  // hardware address text
  int flag;                      // 1 when the port changed
} port_HdWare;

typedef struct bond_HdWare {
  list_head_t other_bond;
  char bond_name[BOND_NAME_LEN];
  int port_num;
  int flag;               // 1 when a port of the bond changed
  list_head_t port_list;  // of port_HdWare.other_port
} bond_HdWare;
