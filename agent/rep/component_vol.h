// The metadata volumes of the component services: one in-memory list under one lock, persisted in
// conf/componentConfig/service_vol.cfg and loaded by the start-up step "ComponentVol", with the
// refresh of each volume's current device name.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rep/component_names.h"
#include "utility/nrv_types.h"

#define SERVICE_VOL_CFG COMPONENT_CONFIG_DIR "/service_vol.cfg"
#define COMPONENT_DISK_CHECK_CFG COMPONENT_CONFIG_DIR "/component_disk_check.cfg"
#define VOL_SLOT_NONE (-1)
#define VOL_SLOT_DIR 129
#define VOL_SLOT_SYS_DISK 130
#define VOL_SLOT_M2 500

struct vol_alarm {
  nrv_s32 notify_flag;
  nrv_s32 notify_type;
  nrv_s32 start_flag;
  nrv_s32 normal_time;
};

// One metadata volume. type: 0 disk or partition by ESN, 1 RAID1 by SCSI id, 2 VBS volume, 3 system
// disk, 4 directory.
struct process_vol {
  char key[48];
  char value[256];
  char disk_name[64];
  nrv_u16 type;
  nrv_s16 slot;
  nrv_s32 status;
  vol_alarm alarm;
  nrv_u32 update_flag;  // 1: the last refresh of the device name failed
};

struct component_vol {
  char component_type[64];
  char section[64];
  char type_key[64];
  char vol_type[64];
  nrv_u32 clusterId;
  nrv_u32 num;
  std::vector<process_vol> process;
};

struct component_vol_list {
  std::mutex lock;
  std::vector<std::unique_ptr<component_vol>> component;
};
extern component_vol_list g_component_vol;

std::string service_vol_cfg();
std::string component_disk_check_cfg();

// The step "ComponentVol": 0, or 1 (start-up stops) when service_vol.cfg lists a cluster whose
// entries are incomplete or cannot be read.
int InitComponentVol();

// Caller holds g_component_vol.lock. The record of (type, clusterId), created when missing (null only
// without memory); the other finds only.
component_vol *get_vol_component(const char *type, nrv_u32 clusterId);
component_vol *get_exist_vol_component(const char *type, nrv_u32 clusterId);

// The number of the service_vol.cfg entry of key in the component's section; -1 none or an unreadable
// count (logged).
int find_vol_entry(const char *type, nrv_u32 clusterId, const char *key);
// "<type>_<clusterId>_<key>" = device in component_disk_check.cfg. 0 or 1 (logged).
int write_vol_disk_check(const char *type, nrv_u32 clusterId, const char *key, const char *device);

// The rest take the lock themselves. 0 success, 1 failure unless said otherwise.
int add_vol_process(const process_vol *vol, component_vol *c_vol);
int update_vol_process_to_memory(const process_vol *vol, component_vol *c_vol);
int write_vol_param_by_component(const process_vol *vol, int n, const char *type, nrv_u32 clusterId);
int write_vol_conf_by_component(component_vol *c_vol, const process_vol *vol);
int update_vol_conf_by_component(component_vol *c_vol, const process_vol *vol);
int add_vol_process_to_memory_and_file(process_vol *vol, component_vol *c_vol);
int update_vol_process_to_memory_and_file(process_vol *vol, component_vol *c_vol);
int update_vol_process(process_vol *vol, component_vol *c_vol);
int write_component_vol_info(component_vol *c_vol);
int delete_mem_vol_by_component(const char *type, nrv_u32 clusterId);
int clear_vol_conf_by_component(const char *type, nrv_u32 clusterId);
int delete_vol_by_component(const char *type, nrv_u32 clusterId);
int clear_vol_metadata_by_no_cluster(const char *type);
void remove_all_vol_info();

// The current device name of one volume by its slot and type.
int update_component_metadata_dev_name(process_vol *vol);
// Every stored volume, update_flag set by the result; takes the lock.
void refresh_component_metadata_dev_name();
// The same with the lock held by the caller.
void refresh_component_metadata_dev_name_locked();
