// Inside cm/common: the registered pool groups and LV table, for the debug listing.
#pragma once

#include "cm_mem.h"

// The CM_MEM_GROUP_MAX registry slots (a slot is free while its mem_info is null).
CM_UMM_MEM_GROUP_S *cm_mem_groups(void);
// The LV table and its number of classes (null, 0 while none is registered).
CM_UMM_MEM_INFO_S *cm_mem_lv_table(u32 *num);
