// The disk gate of an OSD start: a pool that switches disk verification on only starts OSDs on disks
// the product script accepts; the disk's model and firmware are looked up in conf/hddfw.conf and the
// unsupported-model and outdated-firmware alarms raised (pool maintenance on) or cleared. Only an
// illegal disk fails the gate.
//
// conf/hddfw.conf: one entry a line, '#' starts a comment; "<unused>:<model>:<firmware>:<rest>", model
// and firmware at most 127 characters; a line without its three ':' or with an over-long field is
// logged and skipped; the first line of a model counts.
#pragma once

#include "disk/disk_identity.h"
#include "utility/nrv_types.h"

#define DA_ERR_ILLEGAL_DISK_CODE 501026
#define HDD_FW_CONF_FILE "hddfw.conf"  // under the agent's conf/
#define HDD_FW_FIELD_LEN 128
#define HDD_FW_ALARM_ID 0x100F000A011BLL     // outdated firmware
#define HDD_MODEL_ALARM_ID 0x100F000A011CLL  // unsupported model
#define DISK_ILLEGAL_ALARM_ID 1807LL

// 0 go on; 1 null disk; 501010 the pool's switches cannot be read; 501026 the disk is illegal.
int disk_verification_fw_check(dm_disk_info_t *dm_disk_info, nrv_u16 poolId);
// 0 model listed with the disk's firmware; 1 listed, firmware differs; 2 not listed; 4 null disk;
// 5 the file cannot be opened. newest_fw_version gets the firmware of the last line read (the matching
// one when listed).
int check_disk_fw_info(const dm_disk_info_t *disk, char newest_fw_version[HDD_FW_FIELD_LEN]);
// "norvane_agent_handle.sh disk_verification /dev/<name>": 0 legal, 1 illegal, 2 null name.
int disk_verification(const char *disk_name);
// Category 0 raises, 1 clears; any other is refused (logged, nothing sent). The firmware and
// illegal-disk alarms are not sent from a node whose manager address is the loop-back address.
void disk_verification_alarm(const dm_disk_info_t *disk, int category);
void send_disk_model_alarm(const dm_disk_info_t *disk, int category);
void send_fw_version_alarm(const dm_disk_info_t *disk, const char *newest_fw_version, int category);
