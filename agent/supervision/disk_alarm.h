// Disk alarms raised by the process start paths.
#pragma once

#include "disk/disk_identity.h"
#include "fml/fml.h"

#define CLOSE_CACHE_ALARM_ID 0x1001EA630001LL

// The disk's volatile write cache could not be switched off; result_code is the caller's (a close
// that answered 1 is passed as 0x40403D18). Not sent for a loop-back or empty node address.
void close_cache_alarm_send(dm_disk_info_t *dm_disk_info, int alarm_type, int result_code);
