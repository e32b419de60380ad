// The network inventory query: command 0xF85 "query network configure" and QueryAllNetInfo of the
// node report. Four script queries (bonds, physical ports, VLANs, IP addresses) fill one
// SERVER_NETWORK_INFO, then the back-end RoCE ports get the node's RoCE priority.
//
// Threads: the handler runs on a request thread, QueryAllNetInfo on the report's; each fills its own
// record and runs its own scripts.
#pragma once

#include "net_module/net_inventory.h"
#include "utility/nrv_req.h"

inline constexpr int NET_SEGMENT_LIST_LEN = 256;  // the IP segment list of 0xF85, terminator included

// The IP segments of a 0xF85 body joined as "b-e,b-e" into list. 0 with *count 0 when the body names
// none; 0 with *count N and the list; DA_ERR_PARA when the list would not fit its 256 bytes. Reads no
// byte past len.
int AnalyzeQueryNetworkBody(const nrv_u8 *body, size_t len, nrv_u32 *count, char (&list)[NET_SEGMENT_LIST_LEN]);

// The steps, each on the record; 0 or the failure. The bond step answers the script's status.
int queryAllBondModeAndPortList(SERVER_NETWORK_INFO *server);
int queryAllPhysicalPortInfo(SERVER_NETWORK_INFO *server);
int queryAllVlanPortInfo(SERVER_NETWORK_INFO *server);
// segment_number 0 (or a null list) asks for every address; otherwise the list "b-e,b-e" goes to the
// script as one argument. A list the command check refuses gives DA_ERR_PARA and runs nothing.
int queryAllIpInfo(nrv_u32 segment_number, const char *ip_segment_ip_list, SERVER_NETWORK_INFO *server);
// Never fails: without RoCE, or when the port list cannot be had, every priority stays 0.
void queryAllRoceProrityInfo(SERVER_NETWORK_INFO *server);

// Fills the caller's record (not cleared first). 0; the mapped status of a failed bond query;
// DA_ERR_PARA for any other failed step; 1 for a null pointer.
int QueryAllNetInfo(SERVER_NETWORK_INFO *netInfo);

// 0xF85. Body: [L][name: L][N][N x (64-byte begin, 64-byte end)], all optional. Answers the whole
// record (101,220 bytes) with status 0, or a status and no body.
int processNetworkConfigQueryMsg(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
