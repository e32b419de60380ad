// CCDB metadata disks: this node's entry of the cluster's "ccdb_disk_info" list turned into keys of a
// process configuration file, on the replication path (write_cfg) and the data-service path
// (write_daz_cfg), the data-service slot file and the DIDO lookups between slots and ESNs.
#pragma once

#include <mutex>
#include <string>

#include "disk/disk_records.h"
#include "utility/nrv_types.h"

// The data-service CCDB disk the third-service disk monitor watches: g_ds_metadisk_info_daz_ccdb of
// disk/disk_records.h.

// "<agent dir>/conf/daz_ccdb_slot_info" under the sandbox root.
std::string daz_ccdb_slot_file();

// One IPv6-mode entry "[ip]:type:info" (or the IPv4 form with a longer address) into the buffers. 0 or 1.
int parse_ipv6_info(const char *entry, char *ip, int ip_size, char *type, int type_size, char *info, int info_size);

// Replication path: writes this node's entry of the list into section of file ("ccdb_volume",
// "mediaDiskInfo"). 0 when this node's entry was written; 1 when the list is malformed, holds no entry
// of this node or the entry's type is unknown (nothing written then), or a key could not be written.
int write_cfg_for_ccdb(const char *section, const char *value, const char *file);
// One entry's keys; a device that cannot be found leaves "ccdb_volume" out. 0, or 1 for an unknown type
// or a failed write.
int writeCcdbCfg(const char *type, const char *info, const char *file, const char *section);
bool IsHddDsik(const char *type);

// Data-service path for a key beginning with "ccdb_disk_info": 1 not such a key; 0 done;
// DA_ERR_WRITE_NORVANE_FILE failed (the caller then keeps the raw record as a plain key).
int write_ccdb_info_profile(const char *file, const char *section, const char *key, const char *value);
// The result of writing "ccdb_volume" (0 also when no link was made).
int write_ccdb_info_cfg(const char *file, const char *section, const char *type, const char *info);
// The link of a data-service CCDB disk, made by the link script: 0 or 1.
int gen_daz_ccdbdisk_symlink(const char *type, const char *info, char *link, int size);
// key = the medium word of type; 1 for a type outside the table or a failed write.
int write_media_disk_type(const char *section, const char *type, const char *key, const char *file);
// The slot file, replaced whole, and the in-memory copy: 0 or 1.
int ds_write_daz_ccdb_disk_info(const char *type, const char *info);
// For a key beginning with "ccdb_volume_esn": 1 not such a key; 0 done; DA_ERR_WRITE_NORVANE_FILE.
int write_ccdb_disk_esn_profile(const char *file, const char *section, const char *key, const char *value);

// The seams write_cfg/write_daz_cfg call (section first): 0 taken and written, non-zero not taken.
int write_daz_cfg_for_ccdb(const char *section, const char *key, const char *value, const char *file);
int write_cfg_for_ccdb_esn(const char *section, const char *key, const char *value, const char *file);

// The slot of the first disk (hard disks first) whose serial is esn; -1 none or lists unreadable.
int ds_get_slot_by_esn_from_dido(const char *esn);
// The serial of the first disk (hard disks first) in slot into esn; esn unchanged when none.
void ds_get_esn_by_slot_from_dido(int slot, char *esn, int size);
