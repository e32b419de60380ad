// The management service's questions about this node: its cluster serial number and the check of a
// foreign one, its server type and CPU, its identity, load, ports and addresses (node information
// v42), a storage pool's cache figures, and the RAID card firmware behind them.
#pragma once

#include <stddef.h>

#include "utility/request_layouts.h"
#include "utility/nrv_types.h"
#include "utility/oru_shell.h"

struct norvane_agent_req_hdr;
struct norvane_agent_rsp_hdr;


#define NODE_INFO_PORT_MAX 20
#define NODE_INFO_IP_MAX 20

#pragma pack(push, 1)
struct agent_check_esn_req {
  char esn[32];
};
struct s_node_cpu_info {
  nrv_u32 cpu_cores;
  char cpu_type[32];
  nrv_u8 reserved[32];
};
struct pool_cache_info_req_ipv6 {
  char manager_ip[64];
  nrv_s32 pool_id;
  char mdc_ip[64];
  char qos_flag;
};
struct pool_cache_info {
  float cache_capacity;
  float cache_used_capacity;
  float cache_utilization;
  float hit_rate;
  char qos_mode[36];
};
struct nrv_agent_node_port_info {
  char serial_number[64];
  char os_version[64];
  char hostname[64];
  char raid_firmware[36];
  float cpu_rate;
  float mem;
  float mem_used;
  char agent_version[36];
  char agent_fs_info[2048];
};
struct port_info {
  char net_name[36];
  char businfo[36];
  char firmware[36];
  char mac_addr[36];
  float send_rate;
  float recevie_rate;
};
#pragma pack(pop)
static_assert(sizeof(agent_check_esn_req) == 32, "serial check body is 32 bytes");
static_assert(BodyLayoutSize(kCheckEsnBody, 0) == sizeof(agent_check_esn_req) &&
              BodyFieldOffset(kCheckEsnBody, 0, 0) == offsetof(agent_check_esn_req, esn) &&
              BodyFieldSize(kCheckEsnFields[0], 0) == sizeof(agent_check_esn_req::esn));
static_assert(sizeof(s_node_cpu_info) == 68, "CPU answer is 68 bytes");
static_assert(sizeof(pool_cache_info_req_ipv6) == 133, "pool cache request is 133 bytes");
static_assert(BodyLayoutSize(kPoolCacheInfoBody, 0) == sizeof(pool_cache_info_req_ipv6) &&
              BodyFieldSize(kPoolCacheInfoFields[0], 0) == sizeof(pool_cache_info_req_ipv6::manager_ip) &&
              BodyFieldOffset(kPoolCacheInfoBody, 1, 0) == offsetof(pool_cache_info_req_ipv6, pool_id) &&
              BodyFieldSize(kPoolCacheInfoFields[1], 0) == sizeof(pool_cache_info_req_ipv6::pool_id) &&
              BodyFieldOffset(kPoolCacheInfoBody, 2, 0) == offsetof(pool_cache_info_req_ipv6, mdc_ip) &&
              BodyFieldSize(kPoolCacheInfoFields[2], 0) == sizeof(pool_cache_info_req_ipv6::mdc_ip) &&
              BodyFieldOffset(kPoolCacheInfoBody, 3, 0) == offsetof(pool_cache_info_req_ipv6, qos_flag) &&
              BodyFieldSize(kPoolCacheInfoFields[3], 0) == sizeof(pool_cache_info_req_ipv6::qos_flag));
static_assert(sizeof(pool_cache_info) == 52, "pool cache answer is 52 bytes");
static_assert(sizeof(nrv_agent_node_port_info) == 2324, "node information block is 2,324 bytes");
static_assert(sizeof(port_info) == 152, "port block is 152 bytes");

// The ports of node information while they are gathered (memory only).
struct port_ipv4 {
  nrv_u32 ip_num;
  char ip_addr[NODE_INFO_IP_MAX][16];
};
struct port_ipv6 {
  nrv_u32 ip_num;
  char ip_addr[NODE_INFO_IP_MAX][64];
};
struct node_info_port {
  nrv_u32 port_size;
  port_info port[NODE_INFO_PORT_MAX];
  port_ipv4 port_ip_v4[NODE_INFO_PORT_MAX];
  port_ipv6 port_ip_v6[NODE_INFO_PORT_MAX];
  char port_type[NODE_INFO_PORT_MAX][64];
};

// The largest node information answer: 2,324 + 4 + 20 ports of 1,824 bytes.
inline constexpr size_t NODE_INFO_V42_MAX_LEN = 38808;

// Handlers ({req, rsp} -> 0; the status is in rsp).
int norvane_agent_get_esn(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);            // 0x555
int agent_check_esn(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);                  // 0xa11
int handle_query_server_type(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);         // 0x3d0
int norvane_agent_get_node_cpu_info(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);  // 0xb120
int norvane_agent_query_agent_node_info_v42(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);  // 0x810
int norvane_agent_query_pool_cache_info_v42(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);  // 0x811

// Runs command (refused by the runner's check: 1) and reads "result=..;value=.." of its output into
// rsp. 0 when both parts were read, else 1.
int shell_operate_do_read(const char *command, shell_rsp_size_8k *rsp, int time_out);
// The RAID card firmware version, asked of node_info.sh once and cached after a success. 0;
// DA_ERR_PARA for a null buffer or size 0; 1 when the script fails or its value does not fit 36 bytes.
int oru_get_raid_card_firmware(char *buf, size_t buf_size);
// The port lines of node_info.sh "port" into ports (20 at most, 20 addresses per family per port).
void query_agent_node_info_port(const char *value, node_info_port *ports);
// Forgets the cached firmware version (tests).
void TEST_reset_raid_firmware();
