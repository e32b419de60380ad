// The network plan: the segment list of a 0xF84 body and the steps that record a plane.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// Capacity of a segment list, terminator included.
inline constexpr size_t NETWORK_IP_LIST_LEN = 2097152;

// Appends the segment list of ipSegmentNum records at val (valueLen bytes: everything after the
// 163-byte head) to *ipList: "begin-end" per segment (a single address twice), "," between them,
// then the extension block's items after one more ",". 0; DA_ERR_PARA for a record cut short;
// DA_ERR_INNER_ERROR when the list would not fit in ipListLen bytes or an extension item lies past
// the body. After a failure *ipList keeps what was appended. Never reads past valueLen.
int parseNetworkConfigIpList(const uint8_t *val, uint32_t valueLen, uint8_t ipSegmentNum, std::string *ipList,
                             size_t ipListLen = NETWORK_IP_LIST_LEN);
// The extension block alone (val: the bytes after the last record). 0 also when there is none (fewer
// than 68 bytes, or a type other than 0); else as above.
int ParseNetworkConfigIpListMore(const uint8_t *val, uint32_t valueLen, std::string *ipList, size_t ipListLen);

// The plane's address count: "cluster_port_number" / "storage_port_number" / "control_port_number"
// for "storage_frontend" / "storage_backend" / "storage_ctrl_network" (the first two also set
// g_agent_sys_val at once); 0 for another plane. DA_ERR_SET_SYS_PARA for ip_num above 4, more than
// one address without "RoCE", or a failed parameter command; DA_ERR_PARA for a refused plane text.
int freshNetWorkPortNumCfg(const char *netwrok_type, const char *trans_protocol, uint8_t ip_num);
// The plane's segment list into conf/network.cfg (section "NRV_MID_NETWORK", key: the plane), its
// transport (front and back end) and its mark; a RoCE plane has the device kinds re-read. The first
// failing step's code: the ini writer's, DA_ERR_SET_SYS_PARA, DA_ERR_NETWORK_SEGMENT (mark command
// status 2), DA_ERR_PARA for a text the command check refuses. A val of two double quotes is the
// cleared mark: the mark command gets one empty argument.
int freshNetWorkCfg(const char *netwrok_type, const char *trans_protocol, const char *val);
