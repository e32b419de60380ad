// Requests 0xf91 (disk change of a pool: leaving and arriving main-storage and cache disks) and 0xf113
// (one cache disk exchanged), with the pool's cache-disk list of agentMonitor ("osd_<pool>_cache" of
// OSD_PROCESS, serials joined by "@", "@" when empty).
#pragma once

#include <stddef.h>

#include "handlers/deploy_records.h"
#include "utility/request_layouts.h"
#include "utility/nrv_req.h"
#include "utility/nrv_types.h"

#define CACHE_ESN_MAX_NUM 100

typedef enum { MEDIA_ROLE_MAIN_STORAGE = 0, MEDIA_ROLE_CACHE = 1 } MEDIA_ROLE;

struct disk_change_handle_req {
  nrv_u16 poolId;
  esn_list_t old_main_storage;
  esn_list_t new_main_storage;
  esn_list_t old_cache;
  esn_list_t new_cache;
};

#pragma pack(push, 1)
struct cache_disk_change_req {
  nrv_u16 poolId;
  char old_cache[64];
  char new_cache[64];
};
#pragma pack(pop)
static_assert(sizeof(cache_disk_change_req) == 130, "cache_disk_change_req is 130 bytes");
static_assert(BodyLayoutSize(kCacheDiskChangeBody, 0) == sizeof(cache_disk_change_req) &&
              BodyFieldSize(kCacheDiskChangeFields[0], 0) == sizeof(cache_disk_change_req::poolId) &&
              BodyFieldOffset(kCacheDiskChangeBody, 1, 0) == offsetof(cache_disk_change_req, old_cache) &&
              BodyFieldSize(kCacheDiskChangeFields[1], 0) == sizeof(cache_disk_change_req::old_cache) &&
              BodyFieldOffset(kCacheDiskChangeBody, 2, 0) == offsetof(cache_disk_change_req, new_cache) &&
              BodyFieldSize(kCacheDiskChangeFields[2], 0) == sizeof(cache_disk_change_req::new_cache));

struct all_esn_stru {
  int count;
  char esns[CACHE_ESN_MAX_NUM][64];
};

// Handlers: status only, no answer body.
int treatment_disk_change(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int treatment_cache_disk_change(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);

// The four lists, host order; *formatFlag set when exactly 4 bytes follow them, else left. Record
// (free_disk_change_handle_req) or null.
disk_change_handle_req *analyze_handle_disk_change_req(const norvane_agent_req_hdr *p_req, int *formatFlag);
void free_disk_change_handle_req(disk_change_handle_req *req);
// Old main, new main, old cache, new cache, stopping at the first failure. 0 or its code.
int process_disk_change(const disk_change_handle_req *req, int formatFlag);
// Prepares an arriving disk or releases a leaving one; a cache disk also enters or leaves the list.
int treatment_disk(nrv_u16 pool_id, const char *esn, MEDIA_ROLE media_role, bool is_add, int formatFlag);
// Adds or removes one serial of the pool's cache list, read to write under one lock. 0 or 1 (also for
// a stored list of more than 100 serials, left unchanged).
int update_cache_config(const char *esn, bool is_add, nrv_u16 pool_id);
// Splits a stored value (modified) into serials; empty pieces are skipped. 0, or 1 for more than 100.
int get_cache_from_conf(char *cache_esn, all_esn_stru *all_esn);
// Index of the equal serial, or -1.
int FindEsnEqualIndex(const all_esn_stru *all_esn, const char *esn);
