// The allocator of process-lifetime tables: every block it hands out stays on one list, so that all of
// them can be released together. The list is guarded by its mutex; the blocks belong to their callers.
#pragma once

#include <stddef.h>

#include "utility/nrv_types.h"

namespace nrv_frm {

// The header in front of every block.
typedef struct instance_memory_list_node {
  list_head_t list_link;
  nrv_u32 data_len;  // the requested size
  nrv_u32 reserved;  // 0
  unsigned char data[];
} instance_memory_list_node_t;

// size bytes (not cleared), or null when malloc fails.
void *nrv_multi_instance_malloc(size_t size);
// A block of at least size bytes whose contents are not kept: old itself when it is large enough, else
// a new block (old is freed, also when the new allocation fails: then null). A null old allocates.
void *nrv_multi_instance_realloc_no_copy(void *old_mem, size_t size);
// Frees every block still on the list.
void nrv_multi_instance_release_all_mem(void);

}  // namespace nrv_frm
