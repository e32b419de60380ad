// Legality of a metadata device (not VBS, system, OSD or virtualisation disk, answering IO) and the
// in-use checks against the stored component volumes, also offered to OSD and disk code.
#pragma once

#include "disk/component_disk_hooks.h"
#include "disk/dido_types.h"
#include "handlers/deploy_records.h"
#include "rep/component_vol.h"
#include "utility/nrv_types.h"

// Legality: 0 legal or success, 1 refused or failed.
int check_dev_legal(const process_vol *vol, const char *sys_dev_name);
int get_sys_dev(char *sys_dev_name, int sysDevNameSize);
int check_sys_dev_legal(const char *dev_name, const char *sys_dev_name);
int check_osd_legal(const char *disk_name);
int check_osd_legal_by_esn(const char *esn);
int check_phy_dev_is_vbs_volume(const char *disk_name);
int probe_metadata_volume(const char *disk_name);

// In use: 1 in use (or failed), 0 free. Each takes the volume list's lock for its walk.
int check_slot_exist_when_start(nrv_s16 slot);
int check_dev_exist_when_start(const char *disk_name);
int check_update_dev_exist_when_start(const process_vol *vol);
int check_dev_exist_for_scan(const char *disk_name);
// The replication CCDB disk's volume: a copy of the first process volume of the first component that
// has one. 0, or 1 when no component has a volume (or vol is null).
int get_rep_ccdb_vol(rep_ccdb_vol_t *vol);
int check_key_exist_when_start(const char *key, const component_vol *c_vol);
int refresh_and_check_dev_exist(const char *disk_name);
int check_update_vol_exist(const process_vol *vol);
int check_dev_exist_by_esn(const char *esn, const dido_media_intf_req_t *media_table);

// 0 when no OSD of the list (osd_info_v52 entries when new_ip_struct, else osd_info) uses a component
// volume's disk; 1 otherwise.
int check_osd_legal_by_component(const void *osd_inf, int osd_num, bool new_ip_struct);
// operate 0: name is a path; 1: a name under /dev/; other: passes. 1 in use, 0 free.
int check_zk_mount_is_used_by_service(int operate, const char *name);
// The partition size script's status: 0 fits, 1 wrong path, 2 smaller than required, other failed.
int check_zk_partition_size(const char *name);
// A fresh DIDO table (delete it), or null.
dido_media_intf_req_t *getAllDidoMediaInfo();
