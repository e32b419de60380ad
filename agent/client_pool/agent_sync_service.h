// Synchronous exchanges with storage processes: connect and negotiate, send one complete message,
// read messages until the one with the request's id arrives (stray answers are logged and dropped),
// close. The caller's thread blocks throughout. Also the sending side of the per-process alarm
// queries, whose answers the asynchronous channel hands to fill_process_alarms.
#pragma once

#include <stdint.h>

#include "alarm/oru_agent_alarm.h"
#include "net/agent_net_conn.h"
#include "utility/nrv_req.h"

#pragma pack(push, 1)
struct query_mdc_master_res_t {
  uint32_t mdcid;
  uint32_t ips[2];  // IPv4, network order; the first is the master's
  uint16_t port;
  uint8_t resvered[32];
};
struct nrv_msg_ip_addr_t {
  uint32_t ip_family;
  char ip_addr[60];
};
struct query_mdc_master_res_ipv6_t {
  uint32_t mdcid;
  nrv_msg_ip_addr_t ips[2];
  uint16_t port;
  uint8_t resvered[8];
};
struct query_mdc_role_rsp_t {
  int32_t retcode;
  uint32_t master_id;
  uint32_t my_id;
  uint8_t my_role;
  uint8_t resvered[8];
};
#pragma pack(pop)
static_assert(sizeof(query_mdc_master_res_t) == 46, "master answer (IPv4) is 46 bytes");
static_assert(sizeof(query_mdc_master_res_ipv6_t) == 142, "master answer (IPv6) is 142 bytes");
static_assert(sizeof(query_mdc_role_rsp_t) == 21, "role answer is 21 bytes");

// The alarm records of a collection are the alarm module's own.
#define ALARM_COLLECT_SLOTS ORU_ALARM_QUERY_MAX_PROCESS

struct fill_alarm_args_t {
  all_process_alarm_t *all_process_alarms;
  char process_name[64];
  char process_para[64];
};

// 0; 1 for command 27 or no answer (the buffer, if any, is the caller's); DA_ERR_NET_PARAM;
// NRV_MDC_CONNECT_FAILED; DA_ERR_NET_SEND; DA_ERR_NET_RECV. All MDC exchanges run under g_mdc_mutex.
// *answer is a buffer of head and body the caller frees with free().
int handle_mdc_service(const char *ip, int port, uint32_t mdc_nid, const void *request, uint32_t sendlen,
                       char **answer, uint32_t *recvlen, uint64_t req_id);
// The same towards a VBS (no lock); NRV_VBS_CONNECT_FAILED when the connection fails.
int handle_vbs_service(const char *ip, int port, uint32_t vbs_nid, const void *request, uint32_t sendlen,
                       char **answer, uint32_t *recvlen, uint64_t request_id, uint32_t agent_id);
// The same with the named-VBS connection (three attempts one second apart).
int handle_named_vbs_service(const char *ip, int port, uint32_t vbs_nid, const void *request, uint32_t sendlen,
                             char **answer, uint32_t *recvlen, uint64_t request_id);
// The master MDC's address text into ipaddr (60 bytes at least). 0 / -1.
int query_mdc_master(const char *ip, int port, uint32_t mdc_nid, char *ipaddr);
// 0 with role filled; -1; or the MDC's own non-zero return code.
int query_mdc_role(const char *ip, int port, uint32_t mdc_nid, query_mdc_role_rsp_t *role);

// Sends one alarm query and hands its answer to the channel: 0 when tracked (the channel then owns
// req, args, the socket and the query's agent node id, and send_process_num went up by one);
// DA_ERR_NET_PARAM; DA_ERR_NET_CONNECT; DA_ERR_NET_SEND; the channel's code. On failure all stays
// with the caller.
int handle_norvane_service_with_timeout(norvane_agent_req_hdr *req, const char *ip, int port, uint32_t nid,
                                        const process_net_info *net_info, fill_alarm_args_t *args);
// The answer handler of an alarm query (channel queue thread): stores a record in the next slot when
// the answer is usable, and always counts the query as received. A record that finds no slot left is
// freed and logged.
void fill_process_alarms(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp, void *args);
int GetAlarmNumForFillAlarm(const norvane_agent_rsp_hdr *rsp, uint32_t *alarm_num);
