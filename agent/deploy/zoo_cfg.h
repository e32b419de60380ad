// The version-0 zoo.cfg of a node's ZooKeeper server; the disk lookups by serial it shares with the OSD
// deployments are supervision's (supervision/ssd_split.h).
#pragma once

#include <mutex>
#include <string>

#include "disk/disk_identity.h"
#include "disk/disk_lists.h"
#include "handlers/deploy_records.h"
#include "supervision/ssd_split.h"

// Held from the start of building a ZooKeeper file (zoo.cfg, zoo.single.cfg) until its write has
// finished, so the file on disk is always one whole build.
extern std::mutex g_zk_conf_file_mutex;
// The zoo.cfg key of a parameter record key: the six zk_* names map to ZooKeeper's own, any other
// key stays as it is.
const char *GetZooCfgKey(const char *key);
// The key=value text of a zoo file for a log line, the value of every key naming a secret "*****".
std::string zk_cfg_masked_text(const char *text);

// Writes P/agent/zk/conf/zoo.cfg whole (every server of the request) and copies it to the backup
// medium. 0; DA_ERR_PARA for a missing request; DA_ERR_WRITE_ZK_FILE for a refused parameter, a
// failed write or copy.
int write_zk_cfg_file(const add_zk_req *p_zk);
