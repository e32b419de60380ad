// Services the deployment handlers share: one request to the node's MDC and its one reply, the data
// gateway's address, kernel-module loading through the handle script, and the system-parameter
// callbacks that apply some keys at once.
#pragma once

#include <stdint.h>

#include "rivnet/nrv_message_head.h"
#include "utility/nrv_req.h"

// The script found the VBS modules in use (status 2 of "vbs_load_ko").
#define NRV_ERR_VBS_KO_LOAD_CONFLICT 50150072

// One MDC exchange (in memory only, so not packed). The caller sets cmd, len, reserved_len and seg; value, p_recv and the message are
// freed by the destructor.
struct send_to_mdc_msg {
  int32_t cmd;
  int32_t len;
  int32_t reserved_len;  // least reply body length accepted (0: any)
  char *value;
  char *p_recv;  // reply body after the 98-byte head
  uint32_t recv_len;
  seg_desc_t seg;
};

// A zeroed message with a zeroed body of value_size bytes (1 byte to 16 MiB); null otherwise.
send_to_mdc_msg *send_to_mdc_msg_constructor(int value_size);
void send_to_mdc_msg_destructor(send_to_mdc_msg *msg);
// 0 with p_recv/recv_len set; 1 with p_rsp->status: 501010 (no MDC address), 500015 (head), 500013
// (memory), 501012 (transport), 500011 (no reply or shorter than reserved_len + 98). Exchanges of all
// threads are serialised by the transport.
int norvane_agent_send_message_to_mdc(send_to_mdc_msg *msg, norvane_agent_rsp_hdr *p_rsp);

// The data gateway: loop-back address of the cluster family, dgw_port of dgw.cfg, node id 0. 0 / -1.
int get_ip_port_dgw_nid(char *p_ip, int *p_port, uint32_t *p_nid);

// "ko_operate <type> [pool]" of the handle script (pool 0xFFFF: none). 0; DA_ERR_KO_LOAD;
// NRV_ERR_VBS_KO_LOAD_CONFLICT for "vbs_load_ko" with script status 2.
int norvane_agent_load_ko(const char *p_ko_type, uint16_t poolId);

struct sys_callback_t {
  const char *key;
  int (*callback)(const char *key, const char *value);
};
#define SYS_CALLBACK_NUM 11
extern const sys_callback_t sys_callback_arry[SYS_CALLBACK_NUM];

// The first row whose key begins with key runs; 0 when none does.
int sys_param_callback_funcs(const char *key, const char *value);
// Stores the pair in the agent's configuration and starts the RoCE monitor (not for the "_be" keys);
// "g_rdma_service_level" also sets roce_rdma_priority. 0, or 1 when the key cannot be copied.
int setRdmaParaCallBack(const char *key, const char *value);

// The network sub-health switch rows: each hands (key, value) to the setter network sub-health
// registers (agent/program at start); without one the request is refused (1, logged).
struct sys_switch_setters {
  int (*sub_health)(const char *key, const char *value);
  int (*udp_check)(const char *key, const char *value);
  int (*storm)(const char *key, const char *value);
  int (*local_drop)(const char *key, const char *value);
  int (*nic_down)(const char *key, const char *value);
  int (*speed_down)(const char *key, const char *value);
};
void sys_set_switch_setters(const sys_switch_setters &setters);
// True when the set-system-parameter key selects a monitoring switch row of sys_callback_arry (the key
// a leading part of the row's, as the callback search matches it).
bool sys_param_is_switch(const char *key);
// A switch value is "0" or "1": anything else would be stored and then read back as off.
bool sys_switch_value_ok(const char *value);
int sys_sub_health_switch_row(const char *key, const char *value);
int sys_udp_check_switch_row(const char *key, const char *value);
int sys_storm_switch_row(const char *key, const char *value);
int sys_local_drop_switch_row(const char *key, const char *value);
int sys_nic_down_switch_row(const char *key, const char *value);
int sys_speed_down_switch_row(const char *key, const char *value);
