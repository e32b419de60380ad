// The device table: one record per network device the kernel or the sub-health script lists (never
// "lo"), with its address aliases, addresses, InfiniBand identity, storage plane and the working state
// of the monitors that watch it. Guarded by g_eth_dev_chain_lock. Records are never freed: emptying the
// table retires them and a returning name reuses its record, so a pointer a lookup handed out stays
// valid.
#pragma once

#include "config/net_services.h"  // g_storage_network_separate, check_is_three_net_env

#include <netinet/in.h>
#include <stddef.h>

#include <mutex>
#include <string>

#include "utility/nrv_types.h"

enum nrv_net_dev_type_t { UNKNOW = 0, ETH = 1, IB = 2, RoCE = 3 };

struct eth_L3_alias_t {
  char name[16];
  list_head_t alias_chain;
};
struct nrv_net_device_stats_t {
  nrv_u64 tx_start, rx_start, tx_err_start, rx_err_start, tx_drop_start, rx_drop_start;
  nrv_u64 rx_total, tx_total, rx_error_total, rx_drop_total, tx_error_total, tx_drop_total;
};
struct proto_stack_info {
  nrv_s32 cnt;
  nrv_u32 tx_percent;
  nrv_u32 rx_percent;
};
struct nrv_eth_net_device_t {
  char name[16];
  list_head_t alias;
  in_addr ipv4;
  nrv_net_device_stats_t net_stack_stats;
  nrv_u64 proto_win_id;
  unsigned long err_cycle_counter;
  nrv_u32 link_no_err_counter, nic_no_drop_counter, nic_drop_counter;
  nrv_s32 latest_err_percent, latest_drop_percent, first_link_err_dect, first_nic_drop_dect, link_status;
  nrv_u32 first_link_down_dect, first_link_down_dect_fast;
  nrv_s32 last_be_event;
  nrv_bool first_nic_fault_dect;
  nrv_u32 fault_recover_send_cnt;
  nrv_u64 latest_link_down_tick, latest_link_up_tick;
  nrv_u32 link_down_times_counter;
  nrv_s32 last_event_flag;
  nrv_s32 flash_record_array[20];
  nrv_s32 flash_error_status;
  nrv_u64 flash_error_minute;
  proto_stack_info proto_error_record[10];
  proto_stack_info proto_drop_record[10];
  nrv_s32 enqueue_flag;
  nrv_u64 enqueue_delay_begin_tick;
  nrv_s32 pfc_storm_dect, pfc_exceed;
  nrv_u32 link_trans_error_counter, link_trans_no_error_counter;
  nrv_bool b_link_trans, b_down_trigger, b_up_trigger, b_down_rcv, b_flash_rcv;
  char ca_name[32];
  nrv_u64 node_guid;
  nrv_u8 lid[64];
  nrv_u8 storage_net_type;
  nrv_u64 port_guid;
  nrv_u32 port_no;
  nrv_bool b_down_send;
  nrv_u32 port_status_cnt, oc_down_flash, down_up_flag;
  nrv_bool b_up_by_thread;  // the port service brought this port logically up
  nrv_bool is_bond, is_down_for_ping;
  char mac[6];
  nrv_s32 linkStatusDiffCount;
  in6_addr ipv6;
};
struct nrv_net_device_t {
  nrv_net_dev_type_t type;
  nrv_int need_check;
  nrv_int need_send_first_nic_event;
  nrv_eth_net_device_t eth_net_device;
  list_head_t chain;
  bool retired;  // emptied from the table; kept for lookups' callers, reused when its name returns
};

extern list_head_t g_eth_dev_chain;
extern std::mutex g_eth_dev_chain_lock;

int nrv_init_net_dev();
int nrv_parse_net_dev();
int nrv_parse_one_eth_net_dev(const char *name);
int nrv_parse_net_dev_name(const char *line, char *name, size_t len);
// The kernel's packet, error and drop counts of a device (its /proc/net/dev line, the name compared over
// len characters) into the six *_start fields of stats: 0, or -1 when the list cannot be read, the
// device is not listed or its line has fewer than six counts (logged).
int nrv_get_net_dev_counter(const char *name, size_t len, nrv_net_device_stats_t *stats);
// The same from a file in the /proc/net/dev layout.
int devmon_read_net_dev_counter(const std::string &path, const char *name, size_t len, nrv_net_device_stats_t *stats);
nrv_net_dev_type_t nrv_get_net_type(const char *name);
int fill_net_dev_err_info(nrv_net_device_t *dev);
int get_carrier_flag(const char *name, size_t len);
int nrv_add_net_dev_by_name(const char *name);
int eth_rebuild_net_dev(nrv_net_device_t *dev);
// Rebuilds one device after an address change; the caller holds g_eth_dev_chain_lock.
void nrv_eth_update(nrv_net_device_t *dev);
// Asks the script again for every device's kind and keeps a kind that changed (0 when the query
// fails). Always 0.
int nrv_reload_roce_dev_type();
// The script's address of a device in the given family word, kept when it is a valid address: 0
// found, else 1 or the check's result.
int query_only_ip_by_nic(const char *name, const char *family, char *ip, size_t len);
void nrv_eth_stat_clear();
int load_ib_dev_info(int *changed);
void destroy_eth_dev_info();
int nrv_eth_add_alias();
int eth_add_alias(const char *ifname);

// The caller holds g_eth_dev_chain_lock. The live record named name or carrying it as an address
// alias (both compared over 16 characters), else null.
nrv_net_device_t *devmon_find_dev_locked(const char *name);
// Whether the record carries name as an address alias, compared over len characters.
bool devmon_dev_has_alias(nrv_net_device_t *dev, const char *name, size_t len);

// Lookups: each takes the lock for its own duration.
nrv_net_device_t *nrv_get_dev_by_name(const char *name);
int nrv_get_net_dev_link_type(const char *name, nrv_net_dev_type_t *type);
int dev_need_send_first_nic_event(const char *name);
void dev_set_first_nic_event(const char *name);
int nrv_get_ib_net_dev_by_lid(const char *lid, nrv_u8 plane, nrv_net_device_t **out);
int nrv_get_ib_net_dev_link_status_by_lid(const char *lid, int *status, nrv_u8 plane);
int nrv_set_ib_net_dev_need_check(const char *lid, nrv_u8 plane, int value);
int nrv_set_net_dev_need_check_by_storagetype(nrv_u8 plane, int value);
int nrv_set_net_dev_need_check_by_name(const char *name, int value, nrv_bool is_bond);
void clear_all_net_dev_check();
void update_nic_status();
void set_nic_net_storage_type(const char *name, nrv_u8 plane);
int set_all_nic_storage_type(nrv_u8 plane);
int check_bond_by_storagetype(nrv_u8 plane, char *name, size_t len);
int nrv_get_dev_name_by_ip(const char *ip, char *name, size_t len);
// The number of live records in the table (tests).
int devmon_dev_count();
