// Address conversions, loop-back tests, family names and the IP field widths of request bodies by
// message structure version.
#pragma once

#include <netinet/in.h>
#include <stdint.h>

#include "utility/nrv_req.h"

enum NORVANE_AGENT_IP_FAMIFY { IP_FAMILY_IPV4 = 0, IP_FAMILY_IPV6 = 1 };
typedef NORVANE_AGENT_IP_FAMIFY ip_addr_family_t;

struct nrv_ip_family_t {
  uint32_t address_family;
  char loop_ip[64];
  char loop_ip_format[64];
  uint32_t ip_lenth;
  uint32_t sockaddr_size;
};
extern const nrv_ip_family_t g_inet_family[2];

union nrv_sockaddr_t {
  struct sockaddr_in v4;
  struct sockaddr_in6 v6;
};
static_assert(sizeof(nrv_sockaddr_t) == 28, "socket address union is the IPv6 size");

struct msg_ip_addr_t {
  ip_addr_family_t ip_family;
  char ip_addr[60];
};

// Width rules by the version byte.
bool is_new_ip_struct_version(uint8_t v);
bool is_multi_ip_struct_version(uint8_t v);
int get_ip_len_from_version(uint8_t v);
int get_storage_ip_len_from_version(uint8_t v);
int get_osd_info_struct_len(uint8_t v);
int get_mdc_info_v1_struct_len(uint8_t v);

// Node settings.
bool is_multi_ip_env();
bool is_cluster_multi_ip();
bool is_storage_multi_ip();
bool is_multi_ip_by_storage_type(uint8_t storage_type);
[[nodiscard]] int get_node_control_ip(char *control_ip, int ip_len);

// Conversions. Family 0 is IPv4, any other IPv6 (nrv_inet_*).
[[nodiscard]] int32_t nrv_inet_pton(const char *ip, int32_t port, nrv_sockaddr_t *sock_addr, int32_t ip_family);
[[nodiscard]] int32_t nrv_inet_ntop(char *ip, int32_t *port, nrv_sockaddr_t *sock_addr, int32_t ip_family);
[[nodiscard]] int nrv_addr_ntop(uint32_t addr, char *text);
[[nodiscard]] int nrv_addr_pton(const char *text, uint32_t *addr);
[[nodiscard]] int nrv_addr_pton_ipv6(const char *text, uint32_t addr[4]);
[[nodiscard]] int nrv_addr_ntop_ipv6(const uint32_t addr[4], char *text, uint32_t size);
[[nodiscard]] int nrv_addr_ntop_ipv6_host(uint32_t addr[4], char *text);

// Tests.
bool is_loop_ip(const char *dstIP, int32_t net_type);
int is_loop_addr(const char *local_addr, const char *remote_addr);
bool is_ip_valid_with_family(const char *ip, int ip_family);
[[nodiscard]] int get_ip_family_by_enum(int ip_family_enum, char *ip_family, int32_t len);
[[nodiscard]] int parse_ip_family_to_enum(char *ip_family, int *ip_family_enum);
[[nodiscard]] int32_t set_storage_ip_addr(msg_ip_addr_t *addr, ip_addr_family_t ip_family, const char *ip);
[[nodiscard]] int32_t set_storage_ipv6_addr(msg_ip_addr_t *addr, const char *ip);

// Request bodies and diagnostics.
[[nodiscard]] int analyze_manager_ip_by_version(norvane_agent_req_hdr *p_req, char *manager_ip, int ip_len);
[[nodiscard]] int parse_url_ipv6(char *url, char *id, int id_len, char *port, int port_len);
int OruDumpSockInfo(int socket, char *buf);
int OruDumpLocalSockInfo(int socket, char *buf);
int OruDumpPeerSockInfo(int socket, char *buf);
