// Moving the management service to another address (0x28): the node's own management address and
// its file, ZooKeeper's client address, the listeners' rebind, the host network scripts, and every
// local record that names the service's address (VBS and KVS files and tables, the volume attach file,
// the agent's own setting). And the object-service business address change (0x37). Request threads;
// empty answers. Not transactional: a failure leaves the earlier records rewritten.
#pragma once

#include "utility/nrv_req.h"

#define DA_ERR_CHANGE_MANAGER_IP 501020
#define DA_ERR_CHANGE_TRELM_BUSINESS_IP DA_ERR_CHANGE_MANAGER_IP

struct AllIpInfo {
  char oldFloatIp[64];
  char newFloatIp[64];
  char firstUviIp[64];
  char secondUviIp[64];  // "--": none
  char uvoManagerIp[64];  // empty: no node address in the body
};

// Reads a 0x28 body into ips (cleared first): four addresses, or five with the node's own, each of
// the message version's width (the table's two forms). Nothing else is read or written. 0;
// DA_ERR_CHANGE_MANAGER_IP for a body of neither length or none, DA_ERR_INNER_ERROR for a 64-byte
// address without its end (each logged).
int analyze_change_manager_ip_req(const norvane_agent_req_hdr *req, AllIpInfo *ips);
// Body: four or five addresses of 16 or 64 bytes by version. Status 0, DA_ERR_PARA (no body, shell
// character, invalid address), DA_ERR_CHANGE_MANAGER_IP (length, any record step), DA_ERR_INNER_ERROR.
int norvane_agent_change_manager_ip(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// Body: old, new, gateway (16 or 64 bytes each), mask text (32 bytes). Status 0, DA_ERR_PARA,
// DA_ERR_CHANGE_TRELM_BUSINESS_IP, DA_ERR_INNER_ERROR.
int norvane_agent_change_trelm_business_ip(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);

// The node-level steps: node address file and ZooKeeper (when the node address changes), the
// listeners' rebind flags (always), the network script. 0 or 1.
int update_node_manage_ip(const AllIpInfo *ips);
// The record steps after the ARP update; sets rsp->status.
void modifyOtherComponentManageIp(norvane_agent_rsp_hdr *rsp, const char *old_ip, const char *new_ip, int ip_len);
