#include "deploy/disk_change.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <string>

#include "config/oru_ini.h"
#include "deploy/osd_monitor_add.h"
#include "disk/disk_treat.h"
#include "handlers/body_decode.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"

namespace {

constexpr int kCacheValueLen = 4096;

// One serial list: u16 byte count (host order, a multiple of 64), then the 64-byte records.
int analyze_storage_cache_parameter(const norvane_agent_req_hdr *req, esn_list_t *list, int *pos) {
  uint16_t len = 0;
  if (analyze_uint16_t_v1(req, *pos, &len) != 0) return 1;
  *pos += 2;
  list->param_len = len;
  if (len == 0) return 0;
  if (len % 64 != 0 || static_cast<uint64_t>(*pos) + len > req->length) {
    ORU_LOG(ORU_LOG_ERROR, "serial list of %u bytes at %d does not fit the body of %u", len, *pos, req->length);
    return 1;
  }
  auto *texts = static_cast<char(*)[64]>(calloc(1, len));
  if (texts == nullptr) return 1;
  memcpy(texts, req->value + *pos, len);
  for (unsigned i = 0; i < len / 64u; ++i) texts[i][63] = '\0';
  list->para = texts;
  *pos += len;
  return 0;
}

int list_count(const esn_list_t &list) { return list.para == nullptr ? 0 : list.param_len / 64; }

}  // namespace

void free_disk_change_handle_req(disk_change_handle_req *req) {
  if (req == nullptr) return;
  free(req->old_main_storage.para);
  free(req->new_main_storage.para);
  free(req->old_cache.para);
  free(req->new_cache.para);
  free(req);
}

disk_change_handle_req *analyze_handle_disk_change_req(const norvane_agent_req_hdr *p_req, int *formatFlag) {
  auto *req = static_cast<disk_change_handle_req *>(calloc(1, sizeof(disk_change_handle_req)));
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "allocate disk change request failed");
    return nullptr;
  }
  std::unique_ptr<disk_change_handle_req, decltype(&free_disk_change_handle_req)> hold(req,
                                                                                      &free_disk_change_handle_req);
  const int ret = analyze_uint16_t_v1(p_req, 0, &req->poolId);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "dump pool id failed: %d", ret);
    return nullptr;
  }
  int pos = 2;
  for (esn_list_t *list : {&req->old_main_storage, &req->new_main_storage, &req->old_cache, &req->new_cache}) {
    if (analyze_storage_cache_parameter(p_req, list, &pos) != 0) return nullptr;
  }
  if (static_cast<uint64_t>(pos) + 4 == p_req->length) {
    int32_t flag = 0;
    memcpy(&flag, p_req->value + pos, sizeof(flag));
    *formatFlag = flag;
  }
  return hold.release();
}

int get_cache_from_conf(char *cache_esn, all_esn_stru *all_esn) {
  all_esn->count = 0;
  char *save = nullptr;
  for (char *tok = strtok_r(cache_esn, "@", &save); tok != nullptr; tok = strtok_r(nullptr, "@", &save)) {
    if (all_esn->count >= CACHE_ESN_MAX_NUM) {
      ORU_LOG(ORU_LOG_ERROR, "more than %d cache esn stored", CACHE_ESN_MAX_NUM);
      return 1;
    }
    snprintf(all_esn->esns[all_esn->count++], sizeof(all_esn->esns[0]), "%.63s", tok);
  }
  return 0;
}

int FindEsnEqualIndex(const all_esn_stru *all_esn, const char *esn) {
  for (int i = 0; i < all_esn->count; ++i) {
    if (strcmp(all_esn->esns[i], esn) == 0) return i;
  }
  return -1;
}

int update_cache_config(const char *esn, bool is_add, nrv_u16 pool_id) {
  char file[ORU_DIR_LEN] = {0};
  if (DumpOruConfMonitorFilePath(file, sizeof(file)) != 0) return 1;
  const std::string key = "osd_" + std::to_string(pool_id) + "_cache";
  // The same lock as the OSD add's cache list: two edits of one pool's list never lose each other's serial.
  std::lock_guard<std::mutex> lock(pool_cache_list_mutex());
  char value[kCacheValueLen] = {0};
  if (read_profile_string("OSD_PROCESS", key.c_str(), value, sizeof(value), "", file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "read_profile_string fail, key:%s", key.c_str());
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "cache_key_name=%s, esn=%s", key.c_str(), esn);
  const std::string stored = value;
  auto all = std::make_unique<all_esn_stru>();
  if (get_cache_from_conf(value, all.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "pool id=%u lists more than %d cache esn: left unchanged", pool_id, CACHE_ESN_MAX_NUM);
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "pool id=%u, oldCacheEsn=%s, count=%d", pool_id, stored.c_str(), all->count);
  std::string total;
  if (is_add) {
    if (FindEsnEqualIndex(all.get(), esn) >= 0) return 0;
    total = stored.empty() ? std::string(esn) : stored + "@" + esn;
  } else {
    for (int i = 0; i < all->count; ++i) {
      if (strcmp(all->esns[i], esn) == 0) continue;
      total += (total.empty() ? "" : "@") + std::string(all->esns[i]);
    }
  }
  ORU_LOG(ORU_LOG_INFO, "pool id=%u, all esn=%s", pool_id, total.c_str());
  if (total.empty()) {
    ORU_LOG(ORU_LOG_INFO, "oldCacheEsn's length is not greater than 0,need to make it @.");
    total = "@";
  }
  if (total.size() >= kCacheValueLen) {
    ORU_LOG(ORU_LOG_ERROR, "pool id=%u cache esn list too long: left unchanged", pool_id);
    return 1;
  }
  if (write_profile_string("OSD_PROCESS", key.c_str(), total.c_str(), file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "pool id=%u, total esn=%s error", pool_id, total.c_str());
    return 1;
  }
  return 0;
}

int treatment_disk(nrv_u16 pool_id, const char *esn, MEDIA_ROLE media_role, bool is_add, int formatFlag) {
  if (is_add) {
    const int ret = pretreatment_disk_for_change_disk(esn, formatFlag);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "pretreatment_disk(%s) fail", esn);
      return ret;
    }
  } else if (posttreatment_disk(esn) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "posttreatment_disk(%s) fail", esn);
    return 1;
  }
  return media_role == MEDIA_ROLE_CACHE ? update_cache_config(esn, is_add, pool_id) : 0;
}

int process_disk_change(const disk_change_handle_req *req, int formatFlag) {
  struct Step {
    const esn_list_t *list;
    MEDIA_ROLE role;
    bool add;
  } const steps[] = {
      {&req->old_main_storage, MEDIA_ROLE_MAIN_STORAGE, false},
      {&req->new_main_storage, MEDIA_ROLE_MAIN_STORAGE, true},
      {&req->old_cache, MEDIA_ROLE_CACHE, false},
      {&req->new_cache, MEDIA_ROLE_CACHE, true},
  };
  ORU_LOG(ORU_LOG_INFO, "old main %d, new main %d, old cache %d, new cache %d", list_count(req->old_main_storage),
          list_count(req->new_main_storage), list_count(req->old_cache), list_count(req->new_cache));
  for (const Step &s : steps) {
    for (int i = 0; i < list_count(*s.list); ++i) {
      const char *esn = s.list->para[i];
      ORU_LOG(ORU_LOG_INFO, "pool %hu esn[%d]=%s", req->poolId, i, esn);
      const int ret = treatment_disk(req->poolId, esn, s.role, s.add, formatFlag);
      if (ret != 0) {
        if (s.add) {
          ORU_LOG(ORU_LOG_ERROR, "posttreatment_disk(%s) failed.", esn);
        } else {
          ORU_LOG(ORU_LOG_ERROR, "treatment_disk(%s) failed.", esn);
        }
        return ret;
      }
    }
  }
  ORU_LOG(ORU_LOG_INFO, "posttreatment_disk all disks ok");
  return 0;
}

int treatment_disk_change(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  if (p_req == nullptr || p_req->value == nullptr || p_req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "treatment_disk_change value input pointer null");
    p_rsp->status = DA_ERR_PARA;
    return p_rsp->status;
  }
  int formatFlag = -1;
  std::unique_ptr<disk_change_handle_req, decltype(&free_disk_change_handle_req)> req(
      analyze_handle_disk_change_req(p_req, &formatFlag), &free_disk_change_handle_req);
  if (!req) {
    ORU_LOG(ORU_LOG_ERROR, "treatment_disk_change req null");
    p_rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return p_rsp->status;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  p_rsp->value = nullptr;
  ORU_LOG(ORU_LOG_INFO, "treatment_disk_change:poolId=%d", req->poolId);
  p_rsp->status = process_disk_change(req.get(), formatFlag);
  if (p_rsp->status == 0) {
    ORU_LOG(ORU_LOG_INFO, "treatment_disk_change ok");
  } else {
    ORU_LOG(ORU_LOG_ERROR, "treatment_disk_change failed");
  }
  return p_rsp->status;
}

int treatment_cache_disk_change(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  if (p_req == nullptr || p_req->value == nullptr || p_req->length < BodyLayoutSize(kCacheDiskChangeBody, p_req->version)) {
    ORU_LOG(ORU_LOG_ERROR, "p_req->length=%d is less than pool_id info length.",
            p_req == nullptr ? 0 : static_cast<int>(p_req->length));
    p_rsp->status = DA_ERR_PARA;
    return p_rsp->status;
  }
  cache_disk_change_req req;
  memcpy(&req, p_req->value, sizeof(req));
  if (memchr(req.old_cache, '\0', sizeof(req.old_cache)) == nullptr ||
      memchr(req.new_cache, '\0', sizeof(req.new_cache)) == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "invalid string without terminator");
    p_rsp->status = DA_ERR_PARA;
    return p_rsp->status;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  p_rsp->value = nullptr;
  ORU_LOG(ORU_LOG_INFO, "treatment_disk_change:poolId=%d,old_esn=%s, new_esn=%s", req.poolId, req.old_cache,
          req.new_cache);
  if (update_cache_config(req.old_cache, false, req.poolId) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "treatment_disk(%s) failed.", req.old_cache);
    p_rsp->status = DA_FAIL;
    return p_rsp->status;
  }
  if (treatment_disk(req.poolId, req.new_cache, MEDIA_ROLE_CACHE, true, -1) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "treatment_disk(%s) failed.", req.new_cache);
    p_rsp->status = DA_FAIL;
  }
  return p_rsp->status;
}
