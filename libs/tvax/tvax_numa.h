// NUMA queries of the platform library, from the kernel's node list (/sys/devices/system/node/online)
// and the process's allowed nodes (the "Mems_allowed_list" line of /proc/self/status), both read through
// the sandbox root (NORVANE_ROOT) so a test lays the files it wants.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the kernel lists at least one online node, else 0 (also when the list cannot be read).
int32_t tvax_numam_status_get(void);
// The node count: the highest online node plus one; 1 when the list cannot be read.
uint32_t tvax_numam_num_get(void);
// The nodes the process may use, bit n for node n (nodes 64 and above are left out); 0 when unknown.
uint64_t tvax_numam_proc_numamask_get(void);

// Reads a kernel list text such as "0-3,5\n" into a mask of the nodes below 64; *highest gets the
// highest node named (any size). 0, or -1 for a text that is not such a list (the mask is then 0).
int32_t tvax_numam_list_parse(const char *text, uint64_t *mask, uint32_t *highest);

#ifdef __cplusplus
}
#endif
