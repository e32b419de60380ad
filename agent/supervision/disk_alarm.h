// Disk alarms raised by the process start paths.
#pragma once

#include "disk/disk_identity.h"
#include "fml/fml.h"
#include "utility/nrv_types.h"

#define CLOSE_CACHE_ALARM_ID 0x1001EA630001LL

// The disk's volatile write cache could not be switched off; result_code is the caller's (a close
// that answered 1 is passed as 0x40403D18). Not sent for a loop-back or empty node address.
void close_cache_alarm_send(dm_disk_info_t *dm_disk_info, int alarm_type, int result_code);

#define DISK_FAULTY_ALARM_ID 0xF000A012DLL
#define OSD_DISK_MISSING_ALARM_ID 0xF000A0134LL

struct osd_info_v52;

// A main-storage disk found faulty on an OSD start (disk_type 1 SSD, else HDD).
void disk_faulty_alarm_send(dm_disk_info_t *dm_disk_info, int alarm_type, nrv_u16 pool_id, int result_code,
                            int disk_type);
// The disk of an OSD the MDC still knows is missing on this node. Not sent while a disk of that serial
// is present, nor for slot 5000 or above.
void disk_alarm_send(osd_info_v52 *p_osd_res);
// 0 when the record is filled, 1 when the pool is unknown or a text cannot be formed.
int construct_disk_alarm_body(osd_info_v52 *p_osd_res, FML_ALARM_STRU *alarm);
