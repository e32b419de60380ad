// Which transport each storage plane runs on (Ethernet with TCP, InfiniBand, RoCE), learnt once from
// the sub-health script when the device monitor starts, and the physical ports of a storage plane.
//
// Threads: the flags are plain integers written only during start-up (net_module_sys_network_init,
// get_net_type) and read by any thread afterwards; a reader before that sees 0 (no transport).
#pragma once

#include <stddef.h>

#include "utility/nrv_types.h"

enum DEV_NETWORK_TYPE : nrv_u32 {
  NETWORK_TCP_TYPE = 0,
  NETWORK_IBV_TYPE = 1,
  NETWORK_ROCE_TYPE = 2,
  NETWORK_BUFF_TYPE = 3,  // bound; a plane not learnt yet
};

enum NODE_STORAGE_NET_TYPE : nrv_u32 {
  BACK_END = 0,
  FONT_END = 1,
  NOT_STORAGE = 2,
  MAX_STORAGE_TYPE_NUM = 3,
};

struct NET_MODULE_NET_WORK_TYPE {
  nrv_bool is_ib_net;        // back end is InfiniBand
  nrv_bool is_ib_net_fe;     // front end is InfiniBand
  nrv_bool is_roce_net;      // back end is RoCE
  nrv_bool is_roce_net_fe;
  nrv_bool is_3quendas_env;  // a RoCE node of the product-family environment
  nrv_bool is_tcp_net;       // back end is Ethernet
  nrv_bool is_tcp_net_fe;
};
extern NET_MODULE_NET_WORK_TYPE g_node_network_info;

struct NetworkMapPara {
  DEV_NETWORK_TYPE type;
  nrv_bool *value;
};

// Clears all seven flags.
void net_module_sys_network_init();
// Learns the front end, then the back end (both always tried). 0 when both succeeded, else 1. The
// flags are only ever set here, never cleared.
int get_net_type();
int get_net_type_fe();  // 0 or 1
int get_net_type_be();  // 0 or 1
// Asks sub_health_handler.sh get_net_type <"FE_NET"|"BE_NET"> (600 s). 0 with *value set (and
// *is_3quendas for RoCE); 1 when the script fails or answers no known transport. A "RoCE<x>=<n>"
// answer whose name is not exactly RoCE leaves *value as it was.
int get_net_type_by_type(const char *type, DEV_NETWORK_TYPE *value, nrv_bool *is_3quendas);
// Sets to 1 the flag of every row whose type equals net_type. 0, or 1 for a net_type above 2.
int set_net_type(const NetworkMapPara *array, int num, nrv_u32 net_type);

nrv_bool is_ib_net();
nrv_bool be_is_ib_net();
nrv_bool fe_is_ib_net();
nrv_bool is_ib_net_by_type(nrv_u32 type);  // 0 back end, 1 front end, else 0
nrv_bool is_roce_net();
nrv_bool be_is_roce_net();
nrv_bool fe_is_roce_net();
nrv_bool is_roce_net_by_type(nrv_u32 type);
nrv_bool is_tcp_net();
nrv_bool be_is_tcp_net();
nrv_bool fe_is_tcp_net();
nrv_bool is_tcp_net_by_type(nrv_u32 type);
nrv_bool is_3quendas_env();

// The physical ports of plane `type` as network_command.sh net_op get_storage_phy_port <type> (30 s)
// answers them: "<port>=<device type>" entries joined by "@", or "null". 0 on success; 1 when the
// line cannot be formed or the value does not fit len bytes (output_value is then empty); otherwise
// the script's non-zero status.
int get_phy_port_list_by_type(nrv_u32 type, char *output_value, size_t len);
