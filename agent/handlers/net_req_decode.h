// Decoders of the host network request bodies (big-endian integers unless noted; every text field's
// last byte forced to 0). Each returns a new record (release it with its free function) or null on a
// short or malformed body; no decoder reads past the body's length.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "utility/nrv_req.h"
#include "utility/nrv_types.h"

struct net_port_list {
  char uplink_port[32];
  nrv_u32 speed;
  char mac[128];
  char pcibus[32];
};

struct set_net_info_req {
  nrv_s32 type;
  nrv_u32 length;
  nrv_u32 nic_id;
  char nic_type[32];
  nrv_u32 port_num;  // 1 to 100
  std::vector<net_port_list> port_list;
};

struct set_net_bond_req {
  char bond_name[256];
  char description[1024];
  nrv_u32 strategy;
  nrv_u32 port_num;  // 1 to 100
  std::vector<std::string> port_list;  // names of at most 31 characters
};

struct set_net_vlan_req {
  char name[256];
  char description[1024];
  char bond_name[256];
  nrv_u32 vlan_id;
  char net_addr[64];
  char net_mask[64];
  char gateway[64];
  nrv_u32 tx_limit;
};

// Host byte order. `parameter` holds param_len bytes of {key[48]; value_len u16; value} records.
struct agt_roce_cc_param {
  nrv_u32 version;
  nrv_u32 param_len;
  std::vector<char> parameter;
};

// Copies size bytes of the body from pos into dest, last byte forced to 0. 0, or 1 when the body is
// shorter than pos + size.
int analyze_string(const norvane_agent_req_hdr *req, char *dest, size_t pos, size_t size);

set_net_info_req *analyze_set_net_info_req(const norvane_agent_req_hdr *req);
void free_set_net_info(set_net_info_req *info);
set_net_bond_req *analyze_set_net_bond_req(const norvane_agent_req_hdr *req);
void free_set_net_bond(set_net_bond_req *bond);
// IP fields of 64 bytes each when is_new_ip_struct_version(req->version), else 16, 32, 16.
set_net_vlan_req *analyze_set_net_vlan_req(const norvane_agent_req_hdr *req);
void free_set_net_vlan(set_net_vlan_req *vlan);
agt_roce_cc_param *analyze_roce_congestion_parameter(const norvane_agent_req_hdr *req);
void free_roce_congestion_parameter(agt_roce_cc_param *param);
