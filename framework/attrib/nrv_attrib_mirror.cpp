// The process mirrors: a few global and pool attributes copied once, the first time each is applied,
// into records that exported getters read. A field is written at most once per process; the isRead
// test is repeated under the mirror's lock.
#include <pthread.h>
#include <string.h>

#include "attrib/nrv_attrib_store.h"
#include "attrib/nrv_attrib_tables.h"
#include "core/nrv_tlv.h"
#include "om/nrv_frm_log.h"

namespace nrv_frm {

namespace {

// Copies selected attributes into two process-wide records, one for the module NRV_POOL and one
// for NRV_GLOBAL. nrv_attrib_mirrors_prepare has to run first: it binds each record and fills its
// hash table with pointers to the static items below. An offered attribute then picks its mirror
// by module name and its item by attribute name, and the item's function writes the value at the
// item's offset. One mutex per table guards both the preparation and the writes.
#define NRV_MIRROR_ITEM_(name, fn, rec, field) \
  {{}, name, fn, 0, static_cast<nrv_s32>(offsetof(rec, field))}

// The hash table holds pointers to these elements, so the array must live as long as the process
// and stay writable: keys and isRead are filled in later. The module name picks the mirror, not
// the prefix, so p_storage_fe_ip_family is reached only by an NRV_GLOBAL offer.
nrv_global_config_hash_item_t s_global_attrib_config_item[] = {
    NRV_MIRROR_ITEM_("g_net_dev_name", nrv_attrib_malloc_string, nrv_proc_global_attrib_config_t, net_dev_name),
    NRV_MIRROR_ITEM_("g_net_physical", nrv_attrib_malloc_string, nrv_proc_global_attrib_config_t, net_physical),
    NRV_MIRROR_ITEM_("g_net_be_physical", nrv_attrib_malloc_string, nrv_proc_global_attrib_config_t, net_be_physical),
    NRV_MIRROR_ITEM_("g_enable_sub_health_monitor", nrv_attrib_set_s32_wrapper, nrv_proc_global_attrib_config_t,
                     enable_sub_health_monitor),
    NRV_MIRROR_ITEM_("g_sub_health_check_period", nrv_attrib_set_s32_wrapper, nrv_proc_global_attrib_config_t,
                     sub_health_check_period),
    NRV_MIRROR_ITEM_("p_storage_fe_ip_family", nrv_attrib_malloc_string, nrv_proc_global_attrib_config_t,
                     storage_fe_ip_family),
    NRV_MIRROR_ITEM_("g_network_info", nrv_attrib_malloc_string, nrv_proc_global_attrib_config_t, network_info),
    NRV_MIRROR_ITEM_("g_be_network_info", nrv_attrib_malloc_string, nrv_proc_global_attrib_config_t, be_network_info),
    NRV_MIRROR_ITEM_("g_rdma_service_level", nrv_attrib_set_s32_wrapper, nrv_proc_global_attrib_config_t,
                     rdma_service_level),
    NRV_MIRROR_ITEM_("g_roce_flow_type", nrv_attrib_malloc_string, nrv_proc_global_attrib_config_t, roce_flow_type),
    NRV_MIRROR_ITEM_("g_rdma_grh_flag", nrv_attrib_set_s32_wrapper, nrv_proc_global_attrib_config_t, rdma_grh_flag),
};

nrv_global_config_hash_item_t s_global_attrib_pool_config_item[] = {
    NRV_MIRROR_ITEM_("p_tcp_congestion_algorithm", nrv_attrib_malloc_string, nrv_proc_global_pool_attrib_config_t,
                     tcp_congestion_algorithm),
};

// Pairs a record with the items whose offsets belong to it. The pointer is untyped because the two
// records differ in type, so a mismatched pair would compile and write at wrong places.
struct Mirror {
  void *attrib;
  nrv_global_config_hash_table hash_table;
};
// The static initialiser makes the lock usable before any preparation; until then the null table
// makes offers do nothing.
Mirror s_global_config_table = {nullptr, {nullptr, PTHREAD_MUTEX_INITIALIZER, 0}};
Mirror s_global_pool_config_table = {nullptr, {nullptr, PTHREAD_MUTEX_INITIALIZER, 0}};

}  // namespace

// Can be called again. After success it returns 0 without touching the table; after a failure
// inited stays 0, and the next call keeps the existing table and adds what is still absent.
nrv_int nrv_proc_global_attrib_init(nrv_global_config_hash_table *map, nrv_global_config_hash_item_t *item,
                                    nrv_int len) {
  if (map == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "hash map is NULL.");
    return -1;
  }
  pthread_mutex_lock(&map->initLock);
  nrv_int rc = 0;
  if (map->inited != 1) {
    if (map->table == nullptr && tvax_hash_create(1024, &map->table, 0) != TVAX_HASH_OK) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "create hash table failed.");
      // Null lets the next call try the creation again and keeps offers away from the table.
      map->table = nullptr;
      rc = -1;
    }
    for (nrv_int i = 0; rc == 0 && i < len; ++i) {
      // The key is the name's 32-bit hash plus its length, and the lookup compares no names.
      // "g_net_dev_name" and "g_net_physical" both have 14 characters, so only the hash tells them
      // apart; a new name needs its own pair.
      item[i].item.uiKey1 = static_cast<uint32_t>(hash_str_f(item[i].name));
      item[i].item.ullKey2 = strlen(item[i].name);
      void *found = nullptr;
      // A hit counts only if it is this very item; another item under the same key does not stand
      // in for it.
      if (tvax_hash_search(map->table, item[i].item.uiKey1, item[i].item.ullKey2, &found) == TVAX_HASH_OK &&
          found == &item[i])
        continue;  // inserted by an earlier, failed preparation
      if (tvax_hash_insert(map->table, &item[i]) != TVAX_HASH_OK) {
        NRV_FRM_LOG(NRV_FRM_ERROR, "Failed to insert item in hash table.");
        rc = -1;
      }
    }
    if (rc == 0) map->inited = 1;
  }
  pthread_mutex_unlock(&map->initLock);
  return rc;
}

void nrv_attrib_set_config_to_global_attrib(void *config, nrv_global_config_hash_table *map, const char *name,
                                            char *value, nrv_s32 valueLen) {
  if (config == nullptr || map == nullptr || map->table == nullptr || name == nullptr || value == nullptr) return;
  void *found = nullptr;
  if (tvax_hash_search(map->table, static_cast<uint32_t>(hash_str_f(name)), strlen(name), &found) != TVAX_HASH_OK ||
      found == nullptr)
    return;
  auto *item = static_cast<nrv_global_config_hash_item_t *>(found);
  // The path without the lock, for attributes already mirrored. The acquire load pairs with the
  // release store below, so a thread that sees 1 also sees the written field.
  if (__atomic_load_n(&item->isRead, __ATOMIC_ACQUIRE) != 0) return;
  pthread_mutex_lock(&map->initLock);
  // A plain read is enough here, since isRead changes only under this lock. Two threads may both
  // pass the first test, but the second finds 1 and writes nothing.
  if (item->isRead == 0) {
    item->set_func(config, item->offset, value, valueLen);
    __atomic_store_n(&item->isRead, 1, __ATOMIC_RELEASE);
  }
  pthread_mutex_unlock(&map->initLock);
}

// Each record is bound before its table is built. If the pool mirror fails, the global one is not
// attempted and stays as it was.
nrv_int nrv_attrib_mirrors_prepare(void) {
  s_global_pool_config_table.attrib = &g_proc_global_pool_attrib;
  if (nrv_proc_global_attrib_init(&s_global_pool_config_table.hash_table, s_global_attrib_pool_config_item,
                                  static_cast<nrv_int>(sizeof s_global_attrib_pool_config_item /
                                                       sizeof s_global_attrib_pool_config_item[0])) != 0)
    return -1;
  s_global_config_table.attrib = &g_proc_global_attrib;
  return nrv_proc_global_attrib_init(
      &s_global_config_table.hash_table, s_global_attrib_config_item,
      static_cast<nrv_int>(sizeof s_global_attrib_config_item / sizeof s_global_attrib_config_item[0]));
}

// Modules other than these two return without any work. The value must not be null, because its
// length is taken here; the length leaves out the terminator, so "cubic" passes 5.
void nrv_attrib_mirrors_offer(const nrv_module_t *module, const char *name, char *value) {
  if (module == nullptr || module->name == nullptr) return;
  Mirror *m = strcmp(module->name, "NRV_POOL") == 0     ? &s_global_pool_config_table
              : strcmp(module->name, "NRV_GLOBAL") == 0 ? &s_global_config_table
                                                        : nullptr;
  if (m == nullptr) return;
  nrv_attrib_set_config_to_global_attrib(m->attrib, &m->hash_table, name, value, static_cast<nrv_s32>(strlen(value)));
}

}  // namespace nrv_frm
