// The device stat map: one merged record per device the device monitor reported on (a NIC's first 16
// name characters, a PCIe function's first 31 id characters), 256 fixed buckets, one lock. Events enter
// through the event queue (tag 41) and the management-service handlers; readers take copies.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>

#include "network_subhealth/nic_state.h"

struct dev_map_key {
  char dev_name[32];
};

int dev_map_hash_f(const dev_map_key *key);
bool dev_map_equal_f(const dev_map_key *a, const dev_map_key *b);
// The bucket of a hash: its absolute value, unsigned, modulo 256.
uint32_t dev_map_bucket(int hash);

// Empties the map (it exists from the start). Always 0.
int dev_stat_map_init();
// Merges the record into its device's entry, or inserts it. 0; 1 for a null record.
int dev_stat_map_put(const sub_health_device_stat *record);
// Copies the device's record into out. 0 found; 1 not found or bad argument. With is_keep_action 0 the
// stored need_action is cleared.
int dev_stat_map_get_inner(const char *name, sub_health_device_stat *out, int is_keep_action);
int get_and_show_map_dev_stat(const char *name, size_t len, sub_health_device_stat *out);
// 0 when the device's entry shows nic_down or nic_down_fast with the down pattern; else 1.
int devname_is_exist_down(const char *name, size_t len);
void clear_g_sys_dev_map_info();
// The map's release: every record freed. Its lock lives on with the map (for the whole process), so a
// late reader or writer still finds a valid, empty map.
void DevStatMapUnInit();
size_t dev_stat_map_size();
// Calls fn on every record under the map's lock (fn may change the record, must call nothing else).
void dev_stat_map_for_each(const std::function<void(sub_health_device_stat &)> &fn);

void dev_stat_merge_effect_data(const sub_health_device_stat *src, sub_health_device_stat *dist);
void dev_stat_merge_value(const devmon_rsp_nic_msg *src, devmon_rsp_nic_msg *dist, int *changed);
int dev_stat_is_need_action(const devmon_rsp_nic_msg *nic);

// Intake of one device-monitor notification (8-byte head, num items of 1,240 bytes). 0, or 1 when it
// was refused whole.
int net_sub_health_save_dev_stat(const devmon_subscribe_reg_rsp *rsp, size_t len);
// The queue handler of tag 41.
void handle_devmon_subhealth_event(void *body, size_t len);
