#include "storage_pool/opposite_pool.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "config/agent_ip.h"
#include "config/oru_ini.h"
#include "handlers/deploy_records.h"
#include "supervision/storage_pool_conf.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"

namespace {

constexpr const char *kOppositeSection = "OPPOSITE_NORVANE_CLUSTER_INFO";
constexpr size_t kAddrTextMax = 511;

std::string cluster_file() {
  char path[256] = {0};
  (void)DumpOruConfClusterInfoFilePath(path, sizeof(path));
  return path;
}

std::string opp_key(nrv_u16 pool, const char *rest) { return "opposite_osd_" + std::to_string(pool) + rest; }

// Reads the key as text; 1 only when absent, the converted text stored otherwise.
int read_text_num(const char *key, long *out) {
  char value[32] = {0};
  const std::string file = cluster_file();
  int r = read_profile_string(kOppositeSection, key, value, sizeof(value), "0", file.c_str());
  if (r == 1) {
    ORU_LOG(ORU_LOG_ERROR, "key=%s,value=%s", key, value);
    return 1;
  }
  *out = atoi(value);
  return 0;
}

nrv_u16 opposite_pool_id() {
  nrv_u16 id[1] = {POOL_SLOT_END};
  (void)read_storage_pool_param_slot_list("opposite_osd_pool_list", id, 1);
  return id[0];
}

void log_slots(const char *fmt_name, const nrv_u16 *list) {
  for (int i = 0; i < POOL_OSD_SLOT_NUM && list[i] != POOL_SLOT_END; ++i) {
    if (strcmp(fmt_name, "opposite") == 0) {
      ORU_LOG(ORU_LOG_INFO, "print opposite slot list: num:%d,value:%d.", i, list[i]);
    } else {
      ORU_LOG(ORU_LOG_INFO, "print current slot list: num:%d,value:%d.", i, list[i]);
    }
  }
}

void merge_edit(storage_param *rec, const void *arg) {
  tavirn_update_local_storage_param(rec, static_cast<const storage_param *>(arg));
}

void split_edit(storage_param *rec, const void *arg) {
  find_min_max_slot_one(static_cast<const storage_param *>(arg), rec);
}

std::string join_ips(const char (*ips)[OSD_IP_TEXT_LEN], int n) {
  std::string out;
  for (int i = 0; i < n && i < OSD_IP_LIST_MAX; ++i) {
    if (i > 0) out += "@";
    out.append(ips[i], strnlen(ips[i], OSD_IP_TEXT_LEN));
  }
  if (out.size() > kAddrTextMax) out.resize(kAddrTextMax);
  return out;
}

}  // namespace

int tavirn_read_storage_pool_param_u32(const char *key, nrv_u32 *pvalue) {
  long v = 0;
  if (key == nullptr || pvalue == nullptr || read_text_num(key, &v) != 0) return 1;
  *pvalue = static_cast<nrv_u32>(v);
  return 0;
}

int tavirn_read_storage_pool_param_u8(const char *key, nrv_u8 *pvalue) {
  long v = 0;
  if (key == nullptr || pvalue == nullptr || read_text_num(key, &v) != 0) return 1;
  *pvalue = static_cast<nrv_u8>(v);
  return 0;
}

int tavirn_get_opposite_storage_param(storage_param *p) {
  if (p == nullptr) return 1;
  const nrv_u16 pool = opposite_pool_id();
  p->pool_param.poolId = pool;
  p->pool_param.own_side = 0;
  bool ok = tavirn_read_storage_pool_param_u32(opp_key(pool, "_storageUseSsdSize").c_str(),
                                               &p->pool_param.storageMinSsdSize) == 0 &&
            tavirn_read_storage_pool_param_u32(opp_key(pool, "_storageMinOsdSize").c_str(),
                                               &p->pool_param.storageMinOsdSize) == 0;
  if (ok) {
    if (tavirn_read_storage_pool_param_u32(opp_key(pool, "_min_slot").c_str(), &p->osd_min_slot) != 0) {
      p->osd_min_slot = UINT32_MAX;
    }
    if (tavirn_read_storage_pool_param_u32(opp_key(pool, "_max_slot").c_str(), &p->osd_max_slot) != 0) {
      p->osd_max_slot = UINT32_MAX;
    }
    nrv_u32 status = 0;
    p->osd_status = tavirn_read_storage_pool_param_u32(opp_key(pool, "_status").c_str(), &status) == 0
                        ? static_cast<int>(status)
                        : 0;
    ok = tavirn_read_storage_pool_param_u8(opp_key(pool, "_storage_type").c_str(), &p->pool_param.stoarge_type) == 0 &&
         read_storage_pool_param_slot_list(opp_key(pool, "_slot_list").c_str(), p->osd_slot_list,
                                           POOL_OSD_SLOT_NUM) == 0;
  }
  if (!ok) {
    ORU_LOG(ORU_LOG_ERROR, "read storage pool(%d) info fail", pool);
    return 1;
  }
  log_slots("opposite", p->osd_slot_list);
  p->pool_param.ssd_media_num = 0;
  return 0;
}

void tavirn_update_local_storage_param(storage_param *local, const storage_param *opposite) {
  if (local == nullptr || opposite == nullptr) return;
  if (opposite->osd_min_slot < local->osd_min_slot) local->osd_min_slot = opposite->osd_min_slot;
  if (opposite->osd_max_slot > local->osd_max_slot) local->osd_max_slot = opposite->osd_max_slot;
  for (int i = 0; i < POOL_OSD_SLOT_NUM && opposite->osd_slot_list[i] != POOL_SLOT_END; ++i) {
    const nrv_u16 slot = opposite->osd_slot_list[i];
    int free_at = -1;
    bool held = false;
    for (int j = 0; j < POOL_OSD_SLOT_NUM; ++j) {
      if (local->osd_slot_list[j] == POOL_SLOT_END) {
        free_at = j;
        break;
      }
      if (local->osd_slot_list[j] == slot) {
        held = true;
        break;
      }
    }
    if (!held && free_at >= 0) local->osd_slot_list[free_at] = slot;
  }
  log_slots("current", local->osd_slot_list);
}

void find_min_max_slot_one(const storage_param *opposite, storage_param *local) {
  if (local == nullptr || opposite == nullptr) return;
  for (int i = 0; i < POOL_OSD_SLOT_NUM && opposite->osd_slot_list[i] != POOL_SLOT_END; ++i) {
    for (int j = 0; j < POOL_OSD_SLOT_NUM; ++j) {
      if (local->osd_slot_list[j] == opposite->osd_slot_list[i]) {
        local->osd_slot_list[j] = POOL_SLOT_END;
        break;
      }
    }
  }
  local->osd_min_slot = POOL_SLOT_END;
  local->osd_max_slot = 0;
  for (int j = 0; j < POOL_OSD_SLOT_NUM && local->osd_slot_list[j] != POOL_SLOT_END; ++j) {
    if (local->osd_slot_list[j] < local->osd_min_slot) local->osd_min_slot = local->osd_slot_list[j];
    if (local->osd_slot_list[j] > local->osd_max_slot) local->osd_max_slot = local->osd_slot_list[j];
  }
  log_slots("current", local->osd_slot_list);
}

int tavirn_add_pool_opposite_info(storage_param *p_new_storage_param) {
  if (p_new_storage_param == nullptr) return 1;
  auto opposite = std::unique_ptr<storage_param>(new (std::nothrow) storage_param());
  if (!opposite) {
    ORU_LOG(ORU_LOG_ERROR, "malloc p_opposite_storage_param failed.");
    return 1;
  }
  if (tavirn_get_opposite_storage_param(opposite.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "tavirn_get_opposite_storage_param failed.");
    return 1;
  }
  // Merged into the own record of the pool, or the opposite record itself added when there is none.
  (void)pool_storage_info_edit(opposite->pool_param.poolId, merge_edit, opposite.get(), opposite.get(),
                               p_new_storage_param);
  log_slots("current", p_new_storage_param->osd_slot_list);
  return 0;
}

int find_min_max_slot(const storage_param *opposite, storage_param *p_new_storage_param) {
  if (opposite == nullptr) return 1;
  return pool_storage_info_edit(opposite->pool_param.poolId, split_edit, opposite, nullptr, p_new_storage_param);
}

int tavirn_del_pool_opposite_info(storage_param *p_new_storage_param) {
  if (p_new_storage_param == nullptr) return 1;
  auto opposite = std::unique_ptr<storage_param>(new (std::nothrow) storage_param());
  if (!opposite) {
    ORU_LOG(ORU_LOG_ERROR, "malloc p_opposite_storage_param failed.");
    return 1;
  }
  nrv_u16 id[1] = {POOL_SLOT_END};
  int r = read_storage_pool_param_slot_list("opposite_osd_pool_list", id, 1);
  opposite->pool_param.poolId = id[0];
  if (r == 0) {
    r = read_storage_pool_param_slot_list(opp_key(id[0], "_slot_list").c_str(), opposite->osd_slot_list,
                                          POOL_OSD_SLOT_NUM);
  }
  if (r != 0) {
    ORU_LOG(ORU_LOG_ERROR, "read storage pool(%d) info fail", id[0]);
    return 1;
  }
  if (find_min_max_slot(opposite.get(), p_new_storage_param) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "cannot find pool info(%d).", id[0]);
    return 1;
  }
  return 0;
}

int refresh_cluster_opposite_ip_info(nrv_u8 own_side, const void *p_osd, uint32_t osd_info_len, nrv_u8 version) {
  if (own_side == 1) return 0;
  if (p_osd == nullptr || osd_info_len / sizeof(osd_info_v52) == 0) {
    ORU_LOG(ORU_LOG_ERROR, "osd_num == 0");
    return 1;
  }
  osd_info_v52 first{};
  memcpy(&first, p_osd, sizeof(first));
  std::string cluster, storage;
  if (is_multi_ip_struct_version(version)) {
    cluster = join_ips(first.osd_storage_ips, first.osd_storage_ips_num);
    storage = join_ips(first.osd_storage_be_ips, first.osd_storage_be_ips_num);
  } else {
    cluster.assign(first.osd_storage_ips[0], strnlen(first.osd_storage_ips[0], 63));
    storage.assign(first.osd_storage_be_ips[0], strnlen(first.osd_storage_be_ips[0], 63));
  }
  const std::string file = cluster_file();
  const std::pair<const char *, const std::string *> keys[] = {{"opposite_cluster_ip", &cluster},
                                                              {"opposite_storage_ip", &storage}};
  for (const auto &k : keys) {
    if (write_profile_string(kOppositeSection, k.first, k.second->c_str(), file.c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write %s=%s to file fail", k.first, k.second->c_str());
      return 1;
    }
  }
  return 0;
}
