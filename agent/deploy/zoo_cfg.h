// The version-0 zoo.cfg of a node's ZooKeeper server, and the disk lookup by serial the ZooKeeper and
// OSD deployments share.
#pragma once

#include "disk/disk_identity.h"
#include "handlers/deploy_records.h"

// Writes P/agent/zk/conf/zoo.cfg whole (every server of the request) and copies it to the backup
// medium. 0; DA_ERR_PARA for a missing request; DA_ERR_WRITE_ZK_FILE for a refused parameter, a
// failed write or copy.
int write_zk_cfg_file(const add_zk_req *p_zk);
// The data disk (no system or RAID disk) whose serial equals disk_sn over 64 characters: 0 with the
// record copied, 2 none, 1 a null argument or a failed disk read.
int get_hdd_disk_info_by_sn(const char *disk_sn, dm_disk_info_t *dm_disk_info);
