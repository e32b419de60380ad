// The node's network inventory sent to the management service in one ReportNodeInfoToUVI call.
#pragma once

#include "net_module/net_info.h"

// Sends the first physical_ports_num, bond_num, vlan_num and ip_address_num entries of the record with
// ip, this node's management IP, under a 5-second deadline. 0; 2001 null record or null/empty IP; 1002
// no channel; 2002 no message; 2003 conversion failed; 3001 + the gRPC status code of a failed call.
int NotifyNetInfo(const SERVER_NETWORK_INFO *serverNetworkInfo, const char *ip);
