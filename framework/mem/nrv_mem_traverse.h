// Walks over the live units of the slab allocators, and the OSD's tear-down of its pool memory.
#pragma once

#include "utility/nrv_types.h"

namespace nrv_frm {

// The list node written over the first 24 bytes of a unit collected for release.
typedef struct nrv_obj_info {
  struct nrv_obj_info *next;
  nrv_u64 pad;
  nrv_u64 slab_id;
} nrv_obj_info_t;

typedef struct nrv_obj_handler {
  void (*object_handler)(void *ctx, void *unit);
  void *ctx;
  nrv_u64 slab_id;    // the slab being walked; set by the slab allocator before each slab
  nrv_u64 pool_type;  // 1 normal, 2 IO: where the header lies in an object
  nrv_u32 osd_idx;
  nrv_u32 obj_num;
  nrv_obj_info_t *obj_list_head;
  nrv_obj_info_t *obj_list;
} nrv_obj_handler_t;

// Hand the live units of the network library's modules to context->object_handler; -1 (ending the walk)
// at a unit of another module.
nrv_int nrv_io_allocator_object_traverse(void *object, void *context);
nrv_int nrv_normal_allocator_object_traverse(void *object, void *context);
nrv_int nrv_tarnet_allocator_object_traverse(void *context, void *handler);  // 0; nothing to walk
// Collects a live unit of the context's slab and OSD index into the context's list. 0.
nrv_int nrv_mem_allocator_destory_handle(void *object, void *context);
// Frees the collected units to their slabs.
void nrv_mem_obj_destory(nrv_obj_handler_t *context);
// Frees every live unit of both allocators, whatever its count.
void nrv_mem_allocator_destory(void);
// Thread caches, every unit, then the heap context.
void nrv_mem_destroy_for_osd(void);

}  // namespace nrv_frm
