// The node's storage and cluster addresses from the disk-inquiry script, and their '@'-joined texts
// (bracketed for IPv6 planes). No state; each call runs the script and fills the caller's buffers.
#pragma once

#include <stdint.h>

#include "utility/nrv_types.h"

#define NODE_IP_MAX_NUM 4
#define NODE_IP_PLANE_STORAGE 0u
#define NODE_IP_PLANE_CLUSTER 1u

#pragma pack(push, 1)
typedef struct {
  char ip[64];
  char ip_type[16];  // the script's type letter, then zeros
} nrv_ip_t;

typedef struct {
  uint16_t ip_num;
  nrv_ip_t ip_info[NODE_IP_MAX_NUM];
} query_node_ip_rsp;
#pragma pack(pop)
static_assert(sizeof(nrv_ip_t) == 80, "address entry");
static_assert(sizeof(query_node_ip_rsp) == 322, "address list");

// Appends the plane's addresses (0 storage, 1 cluster) after the list's ip_num entries, at most four.
// 0, or 1 when the script fails, its answer has no value or an item has no '=' (the items before it
// stay).
int get_multi_node_ip(uint32_t ip_plane, query_node_ip_rsp *pbuff);
int get_multi_storage_ip(query_node_ip_rsp *pbuff);
int get_multi_cluster_ip(query_node_ip_rsp *pbuff);
// Renders 1 to 4 addresses joined by '@' (one address twice), bracketed when is_ipv6_format. 0;
// DA_ERR_PARA for a missing argument; DA_ERR_GET_NODE_IP for 0 or more than 4 addresses or a text
// that does not fit len - 1 characters (ip_string is then empty).
int gen_multi_ip_string(query_node_ip_rsp *storage_ips, char *ip_string, int len, nrv_bool is_ipv6_format);
// net_type 1 cluster plane, 2 storage plane.
bool CheckMultiIpV52Param(query_node_ip_rsp *storage_ips, char *ipv6_string, int net_type);
// Renders with the brackets the plane's family setting asks for; results as gen_multi_ip_string.
int gen_multi_ip_string_v52(query_node_ip_rsp *storage_ips, char *ipv6_string, int len, int net_type);
// The plane's text: IPv6 form only when asked and the plane's family is IPv6. 0 or DA_ERR_GET_NODE_IP.
int get_multi_storage_ip_string(char *ip_string, int len, nrv_bool is_ipv6_format);
int get_multi_cluster_ip_string(char *ip_string, int len, nrv_bool is_ipv6_format);
int get_multi_storage_ip_string_v52(char *ip_string, int len);
int get_multi_cluster_ip_string_v52(char *ip_string, int len);
