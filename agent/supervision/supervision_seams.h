// Calls that supervision's files make into each other and into the folders below: the pool query by id
// alone, the kernel module load (agent/handlers), the ZooKeeper disk slot (agent/disk), the disk lookup
// by serial, the MDC's view of an OSD, the JBOD alarm clear and the pool ids of the cluster file.
#pragma once

#include <stddef.h>

#include "disk/disk_identity.h"
#include "heartbeat_fifo.h"
#include "process_monitor.h"
#include "storage_pool.h"
#include "utility/nrv_types.h"

// 0 when the storage pool's parameters are known, else non-zero.
int norvane_agent_qry_pool_stoarge_info(nrv_u16 pool_id);
// Loads a storage kernel module for a pool (handlers/mdc_exchange.h). 0 or non-zero.
int norvane_agent_load_ko(const char *operation, nrv_u16 pool_id);
// The ZooKeeper meta-disk slot held in memory; negative when there is none.
int get_zk_slot();

// The disk of a serial for a pool, by its media type: ssd_split.h.
#include "ssd_split.h"

// Asks the MDC, through the agent handle script, about an OSD's disk: 2 the MDC has removed the OSD,
// 1 the MDC cannot be reached (also for a null argument or a script that cannot run), 0 found; any
// other value is the script's result.
int get_disk_info_by_sn_from_mdc(nrv_u16 poolId, const char *disk_sn);


// Clears the JBOD-manager process alarm.
void send_jbod_resume_alarm();
// Fills ids[len] with the own (controller_side 1) or peer (0) pool ids of a process type from the
// cluster information file, NO_POOL_ID after the last. 0; 2 when the key is absent; 1 on a null
// argument or an empty value.
int get_storage_pool_array(const char *process_name, int controller_side, nrv_u16 *ids, int len);
