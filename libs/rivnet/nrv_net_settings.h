// The data network's settings of the message library, set once at start from the attribute file and
// read by the library's later calls: the socket family, the address type, the loop-back and keep-alive
// switches, the devices to use and the number of completion vectors. Safe to read from any thread.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Socket families of the data network besides TCP (2) and SDP (27).
#define NRV_NET_FAMILY_TCP 2
#define NRV_NET_FAMILY_SDP 27
#define NRV_NET_FAMILY_RDMA 0x7FFFFFFF
#define NRV_NET_FAMILY_IBV 0x7FFFFFFE
#define NRV_NET_FAMILY_ROCE 0x7FFFFFFD

#define NRV_NET_DEV_NAME_MAX 15u  // an interface name's characters

int nrv_set_vozoriz_sock_fam(int32_t family);  // 0
int32_t nrv_get_vozoriz_sock_fam(void);             // TCP until set
// 0 IPv4, 1 IPv6: 0; anything else -1, the type unchanged.
int nrv_set_sockaddr_type(uint32_t type);
uint32_t nrv_get_sockaddr_type(void);
void nrv_set_net_loop_switch(uint32_t on);  // non-zero: on
uint32_t nrv_get_net_loop_switch(void);
// A comma-separated list of interface names, each 1 to 15 characters with no space, '/' or control
// character: 0 and the list adopted; anything else -1, the list unchanged.
int nrv_net_parse_config_devs_name(const char *names);
std::vector<std::string> nrv_net_get_config_devs(void);  // empty until a list is adopted
int nrv_ibv_set_comp_verctor(uint32_t num);  // 0
uint32_t nrv_ibv_get_comp_verctor(void);         // 0 until set
void nrv_set_net_keepalive_switch(uint32_t on);  // non-zero: on
uint32_t nrv_get_net_keepalive_switch(void);
// Back to the settings before start (for tests).
void nrv_net_settings_reset(void);
