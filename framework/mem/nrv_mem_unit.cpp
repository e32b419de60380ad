// Memory units: the 16-byte header in front of every unit, the three kinds of unit, references and release.
#include <string.h>

#include "core/nrv_node.h"
#include "mem/nrv_mem_adapter.h"
#include "mem/nrv_mem_log.h"
#include "om/nrv_om_backtrace.h"
#include "tvax_time.h"

namespace nrv_frm {

extern config_info_t g_config_info;

namespace {

constexpr nrv_u64 kSlowIoNs = 99999999ull;

nrv_mem_unit_header_t *header_of(void *unit) { return static_cast<nrv_mem_unit_header_t *>(unit) - 1; }

void *put_header(void *at, nrv_u64 slab_id, nrv_u16 mid, nrv_u16 pad_len) {
  auto *h = static_cast<nrv_mem_unit_header_t *>(at);
  h->slab_id = slab_id;
  h->ref = 1;
  h->mid = mid;
  h->osd_idx = 0;
  h->flag = 0;
  h->pad_len = pad_len;
  return h + 1;
}

// The slab request and its one retry.
void *slab_object(nrv_pool_allocator_t *a, nrv_u32 size, nrv_u64 head, nrv_u16 userMid, const char *func_name,
                  tvmm_slab_id_t *slab_id, nrv_u64 *slab_idx) {
  void *obj = nrv_pool_allocator_malloc(a, size, head, slab_id, slab_idx, userMid, func_name);
  if (obj == nullptr) obj = nrv_pool_allocator_malloc(a, size, head, slab_id, slab_idx, userMid, func_name);
  return obj;
}

// A slab class whose request failed although it has a slab: the failure handling counts it.
void count_class_failure(nrv_pool_allocator_t *a, nrv_u64 slab_idx) {
  if (slab_idx < NRV_POOL_ALLOCATOR_SLABS) nrv_allocator_malloc_fail_heal(a, slab_idx);
}

// Sizes are summed in 64 bits: a request near 4 GiB fails instead of wrapping into a small block.
void *anonymous_unit(nrv_u16 mid, nrv_u64 size, const char *func_name) {
  nrv_u64 total = size + sizeof(nrv_mem_unit_header_t);
  void *start = total > UINT32_MAX ? nullptr : tvmm_malloc(total, mid, func_name);
  if (start == nullptr) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv alloc from anonymous failed, size(%u), mid(%u), func(%s).",
                static_cast<nrv_u32>(size), mid, func_name == nullptr ? "(null)" : func_name);
    return nullptr;
  }
  return put_header(start, NRV_MEM_ANON_SLAB_ID, mid, NRV_MEM_HEAD_NORMAL);
}

// A success clears the class's failure time; written only when set, so that threads allocating from one
// class do not write its row's cache line on every unit.
void clear_failure(nrv_slab_entry_t &row) {
  if (row.last_fail_time != 0) row.last_fail_time = 0;
}

}  // namespace

void *nrv_alloc_from_anonymous(nrv_u16 mid, nrv_u32 size, const char *func_name) {
  return anonymous_unit(mid, size, func_name);
}

void *nrv_alloc_from_normal_pool(nrv_u16 mid, nrv_u16 userMid, nrv_u32 size, const char *func_name) {
  if (size == 0 || func_name == nullptr) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv param is invalid, mid(%u), size(%u), func(%s)", mid, size,
                func_name == nullptr ? "(null)" : func_name);
    return nullptr;
  }
  if (size > NRV_MEM_POOL_UNIT_MAX) {
    NRV_MEM_LOG(NRV_FRM_DEBUG, "Nrv Normal pool size no more than 8M, mid(%u), size(%u), func(%s)", mid, size,
                func_name);
    return anonymous_unit(mid, static_cast<nrv_u64>(size) + NRV_MEM_HEAD_NORMAL, func_name);
  }
  tvmm_slab_id_t slab_id = 0;
  nrv_u64 idx = NRV_POOL_ALLOCATOR_SLABS;
  void *obj = slab_object(&g_nor_allocator, size, NRV_MEM_HEAD_NORMAL, userMid, func_name, &slab_id, &idx);
  if (obj == nullptr) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv normal pool not enough mem, slab[0x%lx], size[%u], realSize[%u], mid[%u],func[%s].",
                slab_id, size, size + NRV_MEM_HEAD_NORMAL, mid, func_name);
    nrv_pool_usage_dump(NRV_POOL_TYPE_NORMAL, g_config_info.normal_pool.id, &g_np_exhaust_flag,
                        &g_np_exhaust_show_time, 0);
    count_class_failure(&g_nor_allocator, idx);
    return nullptr;
  }
  clear_failure(g_nor_allocator.slab_table[idx]);
  return put_header(obj, slab_id, mid, NRV_MEM_HEAD_NORMAL);
}

void *nrv_alloc_from_io_pool(nrv_u16 mid, nrv_u16 userMid, nrv_u32 size, const char *func_name) {
  nrv_u64 start_ns = tvax_time_getnanosec();
  nrv_u32 rounded = (size + 4095u) & ~4095u;  // 32 bits: sizes above 2^32 - 4096 become 0
  nrv_u64 real = static_cast<nrv_u64>(rounded) + NRV_MEM_HEAD_IO;
  if (rounded == 0 || func_name == nullptr) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv param is invalid, mid(%u), size(%u), func(%s)", mid, size,
                func_name == nullptr ? "(null)" : func_name);
    return nullptr;
  }
  if (rounded > NRV_MEM_POOL_UNIT_MAX) {
    NRV_MEM_LOG(NRV_FRM_DEBUG, "Nrv IO pool size no more than 8M, mid(%u), size(%u), func(%s)", mid, size, func_name);
    return anonymous_unit(mid, real, func_name);
  }
  tvmm_slab_id_t slab_id = 0;
  nrv_u64 idx = NRV_POOL_ALLOCATOR_SLABS;
  void *obj = slab_object(&g_io_allocator, rounded, NRV_MEM_HEAD_IO, userMid, func_name, &slab_id, &idx);
  if (obj == nullptr) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv io pool not enough mem, slab[0x%lx], size[%u], realSize[%u], mid[%u], func[%s].",
                slab_id, size, static_cast<nrv_u32>(real), mid, func_name);
    nrv_pool_usage_dump(NRV_POOL_TYPE_IO, g_config_info.io_pool.id, &g_ip_exhaust_flag, &g_ip_exhaust_show_time, 0);
    nrv_pool_leak_handle(NRV_POOL_TYPE_IO, g_config_info.io_pool.id, &g_config_info.io_pool, &g_ip_leak_check_time,
                         NRV_POOL_LEAK_CHECK_MS);
    count_class_failure(&g_io_allocator, idx);
    return nullptr;
  }
  nrv_u64 spent = tvax_time_getnanosec() - start_ns;
  if (spent > kSlowIoNs) {
    NRV_MEM_LOG(NRV_FRM_INFO, "Iopool malloc, slab_id(0x%lx), size(%lu), time(%lu ms), mid(%u), func(%s).", slab_id,
                real, static_cast<nrv_u64>(spent / 1000000u), mid, func_name);
  }
  clear_failure(g_io_allocator.slab_table[idx]);
  return put_header(static_cast<char *>(obj) + NRV_MEM_HEAD_IO - sizeof(nrv_mem_unit_header_t), slab_id, mid,
                    NRV_MEM_HEAD_IO);
}

void *nrv_apt_pool_alloc_by_userId(nrv_u16 mid, nrv_u16 userMid, nrv_u8 pool_type, nrv_u32 size,
                                   const char *func_name, nrv_u32) {
  if (pool_type == NRV_POOL_TYPE_NORMAL) return nrv_alloc_from_normal_pool(mid, userMid, size, func_name);
  if (pool_type == NRV_POOL_TYPE_IO) return nrv_alloc_from_io_pool(mid, userMid, size, func_name);
  NRV_MEM_LOG(NRV_FRM_ERROR, "Invalid pool type [%d], size[%u], mid[%u]", pool_type, size, mid);
  return nullptr;
}

void *nrv_apt_pool_alloc(nrv_u16 mid, nrv_u8 pool_type, nrv_u32 size, const char *func_name, nrv_u32 line) {
  return nrv_apt_pool_alloc_by_userId(mid, mid, pool_type, size, func_name, line);
}

void *nrv_apt_malloc(nrv_u8 mid, nrv_u32 size, const char *func_name) {
  return nrv_alloc_from_normal_pool(mid, mid, size, func_name);
}

void *__nrv_mem_alloc(nrv_u8 mid, nrv_u32 size, nrv_u8, const char *func_name, nrv_u32) {
  void *unit = nrv_alloc_from_normal_pool(mid, mid, size, func_name);
  if (unit != nullptr) memset(unit, 0, size);
  return unit;
}

void *nrv_mem_apt_get_heap(nrv_u8 mid, nrv_u32 size, const char *func_name) {
  if (size == 0 || func_name == nullptr) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv mem apt get heap, invalid param: size(%u), func(%s).", size,
                func_name == nullptr ? "(null)" : func_name);
    return nullptr;
  }
  if (nrv_node_get_node_type() == NRV_MEM_NODE_TYPE_OSD) {
    return tvmm_context_malloc(g_heap_context_id_single, size, mid, func_name);
  }
  return anonymous_unit(mid, static_cast<nrv_u64>(size) + NRV_MEM_HEAD_NORMAL, func_name);
}

nrv_int nrv_apt_mem_register_bs_list_info(nrv_u32, nrv_u32 unit_size, nrv_int *handle) {
  *handle = static_cast<nrv_int>(unit_size);
  return 0;
}

void dump_mem_meta(nrv_mem_unit_header_t *header) {
  NRV_MEM_LOG(NRV_FRM_ERROR, "Mem(%p),slab_id(0x%llx) ref(%u) mid(%u) pad_len(%u) ", static_cast<void *>(header),
              static_cast<unsigned long long>(header->slab_id), header->ref, header->mid, header->pad_len);
  nrv_log_print_backtrace();
}

nrv_int nrv_apt_free(void *unit, const char *func_name, nrv_u32) {
  if (unit == nullptr) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv free address is NULL, function:[%s].", func_name == nullptr ? "(null)" : func_name);
    return -1;
  }
  nrv_mem_unit_header_t *h = header_of(unit);
  nrv_u64 slab_id = h->slab_id;
  nrv_u16 pad_len = h->pad_len, mid = h->mid;
  nrv_u16 ref = __atomic_load_n(&h->ref, __ATOMIC_ACQUIRE);
  if (ref > 1) {
    ref = __atomic_fetch_sub(&h->ref, 1, __ATOMIC_ACQ_REL);
    if (ref >= 2) return 0;  // other holders remain
  }
  if (ref == 0) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "double release the memroy, uint(%p), func(%s).", unit,
                func_name == nullptr ? "(null)" : func_name);
    dump_mem_meta(h);
  }
  h->slab_id = 0;
  h->osd_idx = 0;
  h->flag = 0;
  void *start = static_cast<char *>(unit) - pad_len;
  if (slab_id == NRV_MEM_ANON_SLAB_ID) {
    tvmm_free(start, mid, func_name);
    return 0;
  }
  if (tvmm_slab_free(slab_id, start, mid, func_name) != 0) {
    NRV_MEM_LOG(NRV_FRM_ERROR,
                "Nrv free mem failed, addr[%p], real_addr[%p], slab_id[0x%lx], module[%u], ref[%u], padLen[%u], func[%s].",
                unit, start, slab_id, mid, ref, pad_len, func_name == nullptr ? "(null)" : func_name);
    return -1;
  }
  return 0;
}

nrv_int __nrv_mem_safe_free(void *unit, const char *func_name, nrv_u32 line) {
  if (unit == nullptr) return 0;
  return nrv_apt_free(unit, func_name, line) != 0 ? -1 : 0;
}

nrv_int nrv_apt_inc_ref(void *unit, const char *func_name) {
  if (unit == nullptr || func_name == nullptr) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv invalid param, addr[%p], func[%s]", unit, func_name == nullptr ? "(null)" : func_name);
    return -1;
  }
  nrv_mem_unit_header_t *h = header_of(unit);
  nrv_u16 now = static_cast<nrv_u16>(__atomic_add_fetch(&h->ref, 1, __ATOMIC_ACQ_REL));
  if (now <= 1) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "The memory is idle, ref_cnt(%d) is error.", now);
    dump_mem_meta(h);
  }
  return now;
}

nrv_int nrv_apt_simple_inc_ref(void *unit, const char *func_name) {
  if (unit == nullptr || func_name == nullptr) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv param is invalid, unit(%p), func(%s)", unit,
                func_name == nullptr ? "(null)" : func_name);
    return -1;
  }
  nrv_mem_unit_header_t *h = header_of(unit);
  nrv_u16 now = static_cast<nrv_u16>(h->ref + 1);
  h->ref = now;
  if (now <= 1) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "The memory is idle, ref_cnt(%d) is error.", now);
    dump_mem_meta(h);
  }
  return now;
}

nrv_int __nrv_mem_get_ref(void *unit) {
  if (unit == nullptr) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Invalid parameter, unit is NULL.");
    return -1;
  }
  return __atomic_load_n(&header_of(unit)->ref, __ATOMIC_ACQUIRE);
}

nrv_u8 nrv_apt_mem_get_mid(void *unit) {
  if (unit == nullptr) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "data_addr is NULL");
    return NRV_MEM_MID_INVALID;
  }
  return static_cast<nrv_u8>(header_of(unit)->mid);
}

nrv_int nrv_mem_update_owner(void *unit, nrv_u32 mid, const char *func_name) {
  if (unit == nullptr || func_name == nullptr) {
    NRV_MEM_LOG(NRV_FRM_ERROR, "Nrv free address is NULL, mid(%u),function(%p).", mid,
                static_cast<const void *>(func_name));
    return -1;
  }
  nrv_mem_unit_header_t *h = header_of(unit);
  if (h->slab_id != NRV_MEM_ANON_SLAB_ID) {
    tvmm_object_update_owner(h->slab_id, static_cast<char *>(unit) - h->pad_len, mid, func_name);
  }
  return 0;
}

nrv_u8 nrv_mem_flag_set(void *unit, nrv_u8 flag) { return header_of(unit)->flag = flag; }
nrv_u8 nrv_mem_flag_get(void *unit) { return header_of(unit)->flag; }

}  // namespace nrv_frm
