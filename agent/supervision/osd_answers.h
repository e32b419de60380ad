// Readers of the agent script's answers about OSDs: the MDC's OSD entry, an OSD's SSD region and the
// items of OSDs to re-add. Plain text in, fields out; no state.
#pragma once

#include <stddef.h>

#include "handlers/deploy_records.h"

// The eight "@"-ended fields of a found MDC answer into the entry (serial, rack, chassis, server,
// slot, two back-end addresses, port): 0, or 1 when one is missing or a number does not read as 16
// bits. The entry is left as it was on 1.
int parse_mdc_osd_answer(const char *value, osd_info_v52 *p_osd_res);
// "disk_sn=..@phy_no=..@slot_no=..@start_location=..@len=..": 0, or 1 when a field is missing.
int parse_ssd_disk_info(const char *value, int *phy_no, unsigned long *slot, unsigned long long *start_location,
                        unsigned long long *disk_len);
// One re-add item "para,pool,vnode,add_flag" (para at most 127 characters into para_size >= 128): 0, or
// 1 when a field is missing.
int parse_readd_item(const char *item, char *para, size_t para_size, int *pool, int *vnode, int *add_flag);
