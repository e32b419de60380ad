// Local delivery of the network message library: blocks sent between the modules of one process.
//
// Each module's entry is given at start. nrv_message_send hands a block to the entry of its dst_mid, in
// send order, on the library's delivery thread (never the sender's); the library takes a reference of
// its own for the entry, which owns it (the entry releases the block once, as a module's message
// handler does), so the sender may release its reference right after sending. The last release frees
// the block and hands each segment buffer to the registered segment release.
#pragma once

#include <stdint.h>

#include "nrv_message_block.h"

#define NRV_MSG_LOCAL_MID_NUM 256u

typedef int (*nrv_message_entry_t)(nrv_message_block_t *msg);
typedef void (*nrv_message_seg_release_t)(void *seg_buf);

// Sets (null: removes) the entry of module mid. Set entries at start, before messages flow.
void nrv_message_set_module_entry(uint8_t mid, nrv_message_entry_t entry);
// The release of segment buffers (the memory module's); null: segment buffers are not the library's.
void nrv_message_set_segment_release(nrv_message_seg_release_t release);

// A zero-filled block of module mid with one reference: head magic and version set, src_mid = mid,
// handle_id as given. count is the number of blocks asked for (1). Null when memory is short.
nrv_message_block_t *__nrv_message_alloc_dynamic_func(uint8_t mid, uint32_t count, uint16_t handle_id,
                                                      const char *func, uint32_t line);
// Queues the block for its dst_mid's entry: 0; -1 for null or a module without entry.
int nrv_message_send(nrv_message_block_t *msg);
void __nrv_message_inc_ref_func(nrv_message_block_t *msg, const char *func, uint32_t line);
// Drops one reference; the last frees the block and its segments. Null is ignored.
void __nrv_message_free_func(nrv_message_block_t *msg, const char *func, uint32_t line);

// Whether a block was received from another node (the network side marks it); a block allocated in
// this process is local.
void nrv_message_mark_from_network(nrv_message_block_t *msg);
int nrv_message_is_from_network(const nrv_message_block_t *msg);

// Blocks queued or being delivered right now (for tests that await a quiet library).
uint32_t nrv_message_local_in_flight(void);

#define nrv_message_alloc(mid) __nrv_message_alloc_dynamic_func((mid), 1, 0xFFFF, __func__, __LINE__)
#define nrv_message_free(msg) __nrv_message_free_func((msg), __func__, __LINE__)
#define nrv_message_inc_ref(msg) __nrv_message_inc_ref_func((msg), __func__, __LINE__)
