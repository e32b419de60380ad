// Walks over live units and the OSD's release of all its pool memory.
#include "mem/nrv_mem_traverse.h"

#include "mem/nrv_mem_adapter.h"
#include "mem/nrv_mem_log.h"

namespace nrv_frm {

namespace {

nrv_mem_unit_header_t *header_in(void *object, bool io) {
  return reinterpret_cast<nrv_mem_unit_header_t *>(static_cast<char *>(object) +
                                                   (io ? NRV_MEM_HEAD_IO - sizeof(nrv_mem_unit_header_t) : 0));
}

bool nrv_is_tarnet_context(nrv_u16 mid) {
  return mid == 91 || mid == 102 || mid == 103 || mid == 104 || mid == 105 || mid == 107;
}

nrv_int walk_tarnet(void *object, void *context, bool io) {
  auto *walk = static_cast<nrv_obj_handler_t *>(context);
  nrv_mem_unit_header_t *h = header_in(object, io);
  if (!nrv_is_tarnet_context(h->mid)) {
    if (io) {
      NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv io allocator object traverse failed, mid[%u].", h->mid);
    } else {
      NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv normal allocator object traverse failed, mid[%u].", h->mid);
    }
    return -1;
  }
  if (h->slab_id == walk->slab_id && walk->object_handler != nullptr) {
    walk->object_handler(walk->ctx, static_cast<char *>(object) + (io ? NRV_MEM_HEAD_IO : NRV_MEM_HEAD_NORMAL));
  }
  return 0;
}

// Each pool logs from its own lines: one site for both would let the per-site limit drop the second.
void destroy_allocator(nrv_pool_allocator_t *a, nrv_obj_handler_t *ctx) {
  bool io = ctx->pool_type == NRV_POOL_TYPE_IO;
  if (nrv_pool_allocator_object_traverse(a, nrv_mem_allocator_destory_handle, ctx) != 0) {
    if (io) {
      NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv io allocator destory failed, osd_index :%u.", ctx->osd_idx);
    } else {
      NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv nor allocator destory failed, osd_index :%u.", ctx->osd_idx);
    }
  }
  if (io) {
    NRV_MEM_LOG(NRV_FRM_INFO, "Nrv io pool, osd_idx: %u, obj_num: %u.", ctx->osd_idx, ctx->obj_num);
  } else {
    NRV_MEM_LOG(NRV_FRM_INFO, "Nrv nor pool, osd_idx: %u, obj_num: %u.", ctx->osd_idx, ctx->obj_num);
  }
  nrv_mem_obj_destory(ctx);
}

}  // namespace

nrv_int nrv_io_allocator_object_traverse(void *object, void *context) { return walk_tarnet(object, context, true); }
nrv_int nrv_normal_allocator_object_traverse(void *object, void *context) {
  return walk_tarnet(object, context, false);
}
nrv_int nrv_tarnet_allocator_object_traverse(void *, void *) { return 0; }

nrv_int nrv_mem_allocator_destory_handle(void *object, void *context) {
  auto *ctx = static_cast<nrv_obj_handler_t *>(context);
  nrv_mem_unit_header_t *h = header_in(object, ctx->pool_type == NRV_POOL_TYPE_IO);
  if (h->slab_id != ctx->slab_id || h->osd_idx != ctx->osd_idx) return 0;
  auto *node = static_cast<nrv_obj_info_t *>(object);
  node->slab_id = ctx->slab_id;
  node->next = nullptr;
  if (ctx->obj_list_head == nullptr) {
    ctx->obj_list_head = node;
  } else {
    ctx->obj_list->next = node;
  }
  ctx->obj_list = node;
  ++ctx->obj_num;
  return 0;
}

void nrv_mem_obj_destory(nrv_obj_handler_t *context) {
  bool io = context->pool_type == NRV_POOL_TYPE_IO;
  nrv_obj_info_t *node = context->obj_list_head;
  while (context->obj_num > 0 && node != nullptr) {
    nrv_u64 slab_id = node->slab_id;
    nrv_obj_info_t *next = node->next;
    // The node overlays a normal unit's header: its fields go first, then the header is cleared.
    nrv_mem_unit_header_t *h = header_in(node, io);
    h->slab_id = 0;
    h->ref = 0;
    h->osd_idx = 0;
    h->flag = 0;
    if (tvmm_slab_free(slab_id, node, 1, destoryFunc[0]) != 0) {
      NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv slab free failed, slab_id: 0x%lx, addr: %p.", slab_id, static_cast<void *>(node));
    }
    --context->obj_num;
    node = next;
  }
  context->obj_list_head = context->obj_list = nullptr;
}

void nrv_mem_allocator_destory(void) {
  nrv_obj_handler_t ctx{};
  ctx.pool_type = NRV_POOL_TYPE_IO;
  destroy_allocator(&g_io_allocator, &ctx);
  ctx = nrv_obj_handler_t{};
  ctx.pool_type = NRV_POOL_TYPE_NORMAL;
  destroy_allocator(&g_nor_allocator, &ctx);
}

void nrv_mem_destroy_for_osd(void) {
  tvmm_threadcache_clean();
  nrv_mem_allocator_destory();
  tvmm_context_destory(g_heap_context_id_single, 1, "nrv_mem_destroy_for_osd");
  g_heap_context_id_single = 0;
}

}  // namespace nrv_frm
