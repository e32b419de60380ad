// The VBS, MDC and ZooKeeper entries of the cluster-information file (conf/norvane_cluster_info) and
// of norvane_cluster_status_info. The VBS record list and its count are read and changed under one
// lock held across the file writes, so concurrent handlers lose no record and no id; a record holds
// at most 10 ids and says so in its num key, so the start-up loader accepts what is written.
#pragma once

#include <stdint.h>

#include "config/oru_cluster_info.h"
#include "handlers/conf_writers.h"

using cluster_vbs_info_t = vbs_cluster_info;

// The record of manager p_ip, or null. The pointer stays valid (records are never freed).
cluster_vbs_info_t *get_vbs_cluster_info_by_manager_ip(const char *p_ip);
// Writes the record of p_ip: status 1 writes id, num, cluster_index, manager_ip and
// vbs_cluster_num, any other status only id "0"; then status. 0 (also when there is no record) or 1.
int refresh_norvane_cluster_vbs(int vbs_status, const char *vbs_id, const char *p_ip);
// A fresh VBS of manager_ip (a new record when the manager has none). 0 or 1.
int set_norvane_cluster_vbs_info(const vbs_id_port_info *vbs_info, uint16_t vbs_num, const char *manager_ip);
// More instances for manager_ip, up to 10 ids in all. 0 or 1.
int set_expansion_norvane_cluster_vbs_info(const char *manager_ip, const vbs_id_port_info *vbs_info, uint16_t vbs_num);
// Takes vbs_id out of the record of p_ip. 0 or 1 (an emptied record cannot be written: 1).
int clear_norvane_cluster_vbs_by_id_and_fresh(const char *p_ip, int32_t vbs_id);
// The file first, memory only when the write succeeded. 0 or 1.
int set_norvane_cluster_mdc_info(int mdc_status);
int set_norvane_cluster_zk_info(int zk_status);
