// The storage pools' keys of the cluster information file and the pool script.
#include "storage_pool_conf.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "alarm_refresh.h"
#include "config/oru_conf_var.h"
#include "config/oru_ini.h"
#include "disk/write_cache.h"
#include "supervision_seams.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kPoolScriptTimeout = 60;
constexpr int kNumTextLen = 32;  // an unsigned or byte key: at most 31 characters

// Any non-zero side counts as own. Section and key prefix must be chosen from the same side value,
// as pool_key does with the same test, or a key would be looked up in the other controller's
// section.
const char *conf_section_of(nrv_u8 side) { return side != 0 ? "NORVANE_CLUSTER_INFO" : "OPPOSITE_NORVANE_CLUSTER_INFO"; }

// "osd_<pool><rest>" or "opposite_osd_<pool><rest>".
std::string pool_key(nrv_u8 side, nrv_u16 pool, const char *rest) {
  return std::string(side != 0 ? "osd_" : "opposite_osd_") + std::to_string(pool) + rest;
}

std::string cluster_file() {
  char file[ORU_DIR_LEN] = {0};
  if (DumpOruConfClusterInfoFilePath(file, sizeof(file)) != 0) return std::string();
  return file;
}

// A numeric key as text (default "0"): 0 found, 1 absent (reads "0"), -1 a read error.
int read_num(nrv_u8 side, const std::string &key, const std::string &file, long *out) {
  char value[kNumTextLen] = {0};
  int r = read_profile_string(conf_section_of(side), key.c_str(), value, sizeof(value), "0", file.c_str());
  if (r < 0) {
    ORU_LOG(ORU_LOG_ERROR, "key=%s,value=%s", key.c_str(), value);
    return -1;
  }
  *out = strtol(value, nullptr, 10);
  return r;
}

int write_key(nrv_u8 side, const std::string &key, const std::string &value, const std::string &file) {
  if (write_profile_string(conf_section_of(side), key.c_str(), value.c_str(), file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write profile fail. key=%s,value=%s", key.c_str(), value.c_str());
    return 1;
  }
  return 0;
}

// The pool script with its sub-command and decimal arguments: 0 when it answers result 0.
int run_pool_script(const char *sub, const std::string &args) {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return 1;
  shell_rsp rsp{};
  int r = ShellOperateCmdArgList(&rsp, kPoolScriptTimeout, "%smulti_pool_oper.sh %s %s", dir, sub, args.c_str());
  return r == 0 && rsp.status == 0 ? 0 : 1;
}

// Writes the end marker into every entry, not just the first, because update_slot_list and the
// loops here take the first marker they meet as the end of the list.
void reset_slots(nrv_u16 *array, int len) { std::fill(array, array + len, static_cast<nrv_u16>(POOL_SLOT_END)); }

// Passed to pool_storage_info_reset_osd as its callback, so it runs once per pool with the list's
// lock held and must not query or change the list itself. Each call starts from a zeroed slot map,
// so nothing carries over from the previous pool.
void send_resume_alarms(const storage_param *pool) {
  int slots[OSD_POOL_SLOT_MAP_LEN] = {0};
  refresh_resume_alarm_osd_pool(pool, slots);
}

}  // namespace

// Answers 0 with the ids, 2 when the key cannot be read, and 1 for bad arguments or an empty
// value. Callers that pass on the result, such as norvane_agent_clear_all_pool_osd, keep that
// difference.
int get_storage_pool_array(const char *process_name, int controller_side, nrv_u16 *ids, int len) {
  if (process_name == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "process name is null");
    return 1;
  }
  if (ids == nullptr || len <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "array is null");
    return 1;
  }
  // Cleared before the file is touched, so every later failure leaves the caller an empty list
  // instead of uninitialised entries.
  reset_slots(ids, len);
  // The comparison is case-sensitive: "OSD" with side 0 reads opposite_osd_pool_list, while "osd"
  // reads osd_pool_list for either side.
  bool peer = strncmp(process_name, "OSD", 3) == 0 && controller_side == 0;
  std::string key = peer ? "opposite_osd_pool_list" : std::string(process_name) + "_pool_list";
  std::string file = cluster_file();
  char *value = nullptr;
  if (get_conf_var(file.c_str(), key.c_str(), &value) != 0 || value == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "get (%s) conf(%s) fail,meybe not have", key.c_str(), file.c_str());
    return 2;
  }
  // Takes over the heap text so that each later return frees it. The parse below walks pointers
  // into this buffer, so the holder has to live until the loop is done.
  std::unique_ptr<char, decltype(&free)> hold(value, &free);
  if (value[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "%s_pool_list gei fail", process_name);
    return 1;
  }
  // "3@5@": ids in order; a trailing '@' adds an entry 0.
  const char *p = value;
  // atoi stops at the '@', so no copy of the text is needed: "3@5" stores 3, moves past the '@',
  // stores 5 and ends as no '@' follows. Ids beyond len are dropped.
  for (int i = 0; i < len; ++i) {
    ids[i] = static_cast<nrv_u16>(atoi(p));
    const char *at = strchr(p, '@');
    if (at == nullptr) break;
    p = at + 1;
  }
  return 0;
}

// An absent key is a valid empty list (0), but a key that is present with no value is an error
// (1). A pool whose slots have not been recorded yet therefore still loads.
int read_storage_pool_param_slot_list(const char *key, nrv_u16 *array, int len) {
  if (key == nullptr || array == nullptr || len <= 0) return 1;
  reset_slots(array, len);
  std::string file = cluster_file();
  char *value = nullptr;
  if (get_conf_var(file.c_str(), key, &value) != 0 || value == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "get (%s) conf(%s) fail,meybe not have", key, file.c_str());
    return 0;
  }
  std::unique_ptr<char, decltype(&free)> hold(value, &free);
  if (value[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "%s get fail", key);
    return 1;
  }
  // "3,4,5,": one entry per number; "-1," is one empty entry, an empty list.
  const char *p = value;
  for (int i = 0; i < len; ++i) {
    // "-1," works as an empty list because -1 cast to 16 bits is 0xFFFF, the value of
    // POOL_SLOT_END.
    array[i] = static_cast<nrv_u16>(atoi(p));
    const char *comma = strchr(p, ',');
    // Stopping at a final comma keeps "3,4," at two entries; going on would run atoi on the empty
    // rest and add a slot 0.
    if (comma == nullptr || comma[1] == '\0') break;
    p = comma + 1;
  }
  return 0;
}

// Builds the record from the file alone and does not touch the in-memory list. Card count, OSD
// size, media type and slot list decide whether a record comes back; failed reads of the card
// size, a serial or the bounds are tolerated.
std::unique_ptr<storage_param> get_pool_info_from_norvane_cluster_cfg(nrv_u16 poolId, nrv_u8 controller_side) {
  const std::string file = cluster_file();
  const char *section = conf_section_of(controller_side);
  const std::string num_key = pool_key(controller_side, poolId, "_ssd_media_num");
  char value[kNumTextLen] = {0};
  // Any non-zero result ends the build, so an absent card count is fatal here, whereas read_num
  // lets an absent key pass as 0. This is what keeps an id with no keys of its own from becoming a
  // record.
  if (read_profile_string(section, num_key.c_str(), value, sizeof(value), "", file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "key=%s,value=%s", num_key.c_str(), value);
    return nullptr;
  }
  // Compared unsigned: a negative count is as wrong as one above the record's 512 serials.
  const auto media_num = static_cast<nrv_u32>(atoi(value));
  if (media_num > POOL_SSD_ESN_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "median_num wrong  key=%s,value=%s", num_key.c_str(), value);
    return nullptr;
  }
  // make_unique zero-fills the record, so fields whose reads fail below, and serial entries that
  // are not filled, hold 0.
  auto rec = std::make_unique<storage_param>();
  rec->pool_param.own_side = controller_side;
  rec->pool_param.poolId = poolId;
  rec->pool_param.ssd_media_num = media_num;
  // Serials in order; a failed read is skipped so that later serials move up.
  nrv_u32 got = 0;
  for (nrv_u32 i = 0; i < media_num; ++i) {
    const std::string key =
        (controller_side != 0 ? "osd_" : "opposite_osd_") + std::to_string(poolId) + "_" + std::to_string(i) + "_esn";
    char sn[POOL_SSD_ESN_LEN] = {0};
    if (read_profile_string(section, key.c_str(), sn, sizeof(sn), "0", file.c_str()) < 0) {
      ORU_LOG(ORU_LOG_ERROR, "read %s fail", key.c_str());
      continue;
    }
    // The buffer and card_sn are both POOL_SSD_ESN_LEN bytes, so the copy takes the terminator and
    // the zero padding along. got cannot run ahead of i, which keeps it below the checked card
    // count.
    memcpy(rec->pool_param.ssd_esns[got++].card_sn, sn, sizeof(sn));
  }
  long v = 0;
  if (read_num(controller_side, pool_key(controller_side, poolId, "_storageUseSsdSize"), file, &v) >= 0) {
    rec->pool_param.storageMinSsdSize = static_cast<nrv_u32>(v);
  }
  // From here ok gathers the reads that must succeed. The card size above is left out of it: a
  // read error there only leaves the size at 0.
  bool ok = read_num(controller_side, pool_key(controller_side, poolId, "_storageMinOsdSize"), file, &v) >= 0;
  if (ok) rec->pool_param.storageMinOsdSize = static_cast<nrv_u32>(v);
  // Bounds and status: a read error leaves "none" and a stopped pool, without failing the build.
  long mn = 0, mx = 0, st = 0;
  // The three values are taken together or not at all, so a record does not mix a real minimum
  // with an unset maximum. Absent keys are no error and give 0 for each. A stored "-1" becomes all
  // ones through the unsigned cast, which is the "none" bound.
  if (read_num(controller_side, pool_key(controller_side, poolId, "_min_slot"), file, &mn) >= 0 &&
      read_num(controller_side, pool_key(controller_side, poolId, "_max_slot"), file, &mx) >= 0 &&
      read_num(controller_side, pool_key(controller_side, poolId, "_status"), file, &st) >= 0) {
    rec->osd_min_slot = static_cast<nrv_u32>(mn);
    rec->osd_max_slot = static_cast<nrv_u32>(mx);
    rec->osd_status = static_cast<int>(st);
  } else {
    rec->osd_min_slot = UINT32_MAX;
    rec->osd_max_slot = UINT32_MAX;
    rec->osd_status = 0;
  }
  if (ok && read_num(controller_side, pool_key(controller_side, poolId, "_storage_type"), file, &v) >= 0) {
    rec->pool_param.stoarge_type = static_cast<nrv_u8>(v);
  } else {
    ok = false;
  }
  if (ok) {
    const std::string key = pool_key(controller_side, poolId, "_slot_list");
    ok = read_storage_pool_param_slot_list(key.c_str(), rec->osd_slot_list, POOL_OSD_SLOT_NUM) == 0;
  }
  if (!ok) {
    ORU_LOG(ORU_LOG_ERROR, "controller_side(%u) read storage pool(%d) info fail", controller_side, poolId);
    return nullptr;
  }
  return rec;
}

// For the opposite side the record is built and then dropped, so the call only tells whether the
// file holds a usable pool. The in-memory list is for own pools only on this path.
int read_pool_info(nrv_u16 poolId, nrv_u8 controller_side) {
  std::unique_ptr<storage_param> rec = get_pool_info_from_norvane_cluster_cfg(poolId, controller_side);
  if (rec == nullptr) return 1;
  if (controller_side != 0) return save_pool_storage_info_2_mem(rec.get());
  return 0;
}

void read_storage_pool_info_from_conf() {
  nrv_u16 ids[POOL_OSD_SLOT_NUM];
  if (get_storage_pool_array("osd", 1, ids, POOL_OSD_SLOT_NUM) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get storage pool array fail");
    return;
  }
  // A pool that fails to build is skipped and the loop goes on, so one bad entry does not keep the
  // others out of the list.
  for (int i = 0; i < POOL_OSD_SLOT_NUM && ids[i] != POOL_SLOT_END; ++i) (void)read_pool_info(ids[i], 1);
}

// The list is emptied before the file is read, so a reload drops pools the file no longer names,
// and a file without a pool list leaves the list empty.
int norvane_agent_init_pool_storage_info() {
  clear_all_pool_storage_info();
  read_storage_pool_info_from_conf();
  return 0;
}

int InitStoragePoolConf() {
  (void)norvane_agent_init_pool_storage_info();
  return 0;
}

// The order is head keys, serials, bounds, then the script. The pool id is handed to the script
// last, so a pool is not added to the pool list before its own keys are in the file.
int save_stoarge_pool_info_2_conf(const storage_param *p_s_param) {
  if (p_s_param == nullptr) return DA_ERR_PARA;
  const pool_param_t &pp = p_s_param->pool_param;
  const nrv_u8 side = pp.own_side;
  const std::string file = cluster_file();
  const std::pair<const char *, nrv_u32> heads[] = {{"_storageMinOsdSize", pp.storageMinOsdSize},
                                                     {"_storageUseSsdSize", pp.storageMinSsdSize},
                                                     {"_storage_type", pp.stoarge_type},
                                                     {"_ssd_media_num", pp.ssd_media_num}};
  for (const auto &[rest, v] : heads) {
    if (write_key(side, pool_key(side, pp.poolId, rest), std::to_string(v), file) != 0) return 1;
  }
  // Tested before the serial loop, so a record with 129 cards writes no serial key and does not
  // reach the script, although the record type has room for 512.
  if (pp.ssd_media_num > POOL_SSD_ESN_SAVE_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "ssd_media_num(%d) is invalid", static_cast<int>(pp.ssd_media_num));
    return 1;
  }
  for (nrv_u32 i = 0; i < pp.ssd_media_num; ++i) {
    std::string key = pool_key(side, pp.poolId, std::string("_").append(std::to_string(i)).append("_esn").c_str());
    // strnlen bounds the read, so a serial that fills all 64 bytes without a terminator is still
    // taken without running past the array.
    std::string sn(pp.ssd_esns[i].card_sn, strnlen(pp.ssd_esns[i].card_sn, POOL_SSD_ESN_LEN));
    if (write_key(side, key, sn, file) != 0) return 1;
  }
  // Writes 4294967295 for both bounds, the all-ones "none" value. Without these keys a later read
  // would give 0, which is a slot number.
  if (side == 0) {
    for (const char *rest : {"_min_slot", "_max_slot"}) {
      if (write_key(side, pool_key(side, pp.poolId, rest), std::to_string(UINT32_MAX), file) != 0) return 1;
    }
  }
  return save_pool_id_2_conf(pp.poolId, pp.serviceType, side);
}

// The script takes its arguments by position: pool 4 with service type 7 on the own side becomes
// "add_storage_pool_info 4 7 1".
int save_pool_id_2_conf(nrv_u16 poolId, nrv_u16 serviceType, nrv_u8 own_side) {
  const std::string args = std::to_string(poolId) + " " + std::to_string(serviceType) + " " + std::to_string(own_side);
  if (run_pool_script("add_storage_pool_info", args) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write profile pool id or service type fail. value0=%hu,value1=%hu", poolId, serviceType);
    return 1;
  }
  return 0;
}

int del_stoarge_pool_info_from_conf(nrv_u16 poolId, nrv_u8 own_side) {
  if (run_pool_script("rmv_storage_pool_info", std::to_string(poolId) + " " + std::to_string(own_side)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "del_stoarge_pool_info from norvane_cluster_info failed.");
    return 1;
  }
  return 0;
}

// The record is changed only after all four keys are written, so on failure it still holds its old
// values, though keys written before the failing one stay in the file. array must have 128 entries
// whatever len says, because the whole list is copied at the end.
int refresh_norvane_cluster_osd(nrv_u32 osd_status, int min_slot, int max_slot, const nrv_u16 *array, int len,
                                storage_param *p_s_param, nrv_u8 own_side) {
  if (array == nullptr || p_s_param == nullptr) return 1;
  const nrv_u16 pool = p_s_param->pool_param.poolId;
  const std::string file = cluster_file();
  std::string slots;
  for (int i = 0; i < len && array[i] != POOL_SLOT_END; ++i) slots += std::to_string(array[i]) + ",";
  // An empty list is written as "-1," because an empty value would be rejected by
  // read_storage_pool_param_slot_list.
  if (slots.empty()) slots = "-1,";
  if (write_key(own_side, pool_key(own_side, pool, "_min_slot"), std::to_string(min_slot), file) != 0 ||
      write_key(own_side, pool_key(own_side, pool, "_max_slot"), std::to_string(max_slot), file) != 0 ||
      write_key(own_side, pool_key(own_side, pool, "_status"), std::to_string(osd_status), file) != 0 ||
      write_key(own_side, pool_key(own_side, pool, "_slot_list"), slots, file) != 0) {
    return 1;
  }
  p_s_param->osd_status = static_cast<int>(osd_status);
  p_s_param->osd_min_slot = static_cast<nrv_u32>(min_slot);
  p_s_param->osd_max_slot = static_cast<nrv_u32>(max_slot);
  memcpy(p_s_param->osd_slot_list, array, sizeof(p_s_param->osd_slot_list));
  return 0;
}

// Merges new and dead slots into the known ones and widens the bounds to match. With {3} recorded,
// new OSDs in slots 4 and 3 and dead slots 9 and 1, the list becomes 3, 4, 9, 1 with bounds 1 and
// 9.
int set_norvane_cluster_osd_info(nrv_u16 poolId, const osd_info_v52 *osds, uint32_t osd_num, const nrv_u16 *dead_slot,
                                 nrv_u8 controller_side) {
  if (osds == nullptr && osd_num != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set_storage_pool_slot input para is null");
    return 1;
  }
  nrv_u16 list[POOL_OSD_SLOT_NUM];
  reset_slots(list, POOL_OSD_SLOT_NUM);
  auto rec = std::make_unique<storage_param>();
  // The own side starts from the in-memory record, so the pool must already be loaded. The
  // opposite side is not loaded into the list by this module and is rebuilt from the file.
  if (controller_side != 0) {
    if (norvane_agent_qry_pool_stoarge_info(poolId, rec.get()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "norvane_agent_qry_pool_stoarge_info failed");
      return 1;
    }
  } else {
    rec = get_pool_info_from_norvane_cluster_cfg(poolId, controller_side);
    if (rec == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "get_pool_info_from_norvane_cluster_cfg poolId(%u) own_side(%u) failed", poolId,
              controller_side);
      return 1;
    }
  }
  memcpy(list, rec->osd_slot_list, sizeof(list));
  for (uint32_t i = 0; i < osd_num; ++i) (void)update_slot_list(list, POOL_OSD_SLOT_NUM, osds[i].slot_no);
  // Bounds start as unset and are worked out again from the merged list, so the stored bounds are
  // not reused. If no slot is known at all, both stay -1 and are written as such.
  int mn = -1, mx = -1;
  for (int i = 0; i < POOL_OSD_SLOT_NUM && list[i] != POOL_SLOT_END; ++i) (void)set_slot_min_max(&mn, &mx, list[i]);
  for (int i = 0; dead_slot != nullptr && i < POOL_OSD_SLOT_NUM && dead_slot[i] != POOL_SLOT_END; ++i) {
    (void)set_slot_min_max(&mn, &mx, dead_slot[i]);
    (void)update_slot_list(list, POOL_OSD_SLOT_NUM, dead_slot[i]);
  }
  int ret = refresh_norvane_cluster_osd(1, mn, mx, list, POOL_OSD_SLOT_NUM, rec.get(), controller_side);
  // For the opposite side rec is a temporary, so the file is the only place the result is kept.
  if (controller_side == 0) return ret;
  // Own side: the list keeps what the file says, so a failed key write leaves the pool as it was.
  if (ret != 0 || save_pool_storage_info_2_mem(rec.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR,
            "refresh_norvane_cluster_osd error, status is %d(0 run , 1 un_run), min_slot is %d, max_slot is %d", 1, mn,
            mx);
    return 1;
  }
  return 0;
}

// The own record leaves memory before the script runs and whatever the script answers. After a
// refusal the pool is therefore gone from the list but still in the file.
int clear_storage_pool_info(nrv_u16 poolId, nrv_u8 own_side) {
  if (own_side != 0) (void)del_pool_storage_info_from_mem(poolId);
  return del_stoarge_pool_info_from_conf(poolId, own_side);
}

int norvane_agent_clear_all_pool_osd(nrv_u8 controller_side) {
  // Statuses are reset and alarms resumed before any pool is removed, because
  // clear_storage_pool_info takes the records out of the list. An empty in-memory list ends the
  // call here with success, without looking at the file.
  if (!pool_storage_info_reset_osd(send_resume_alarms)) {
    ORU_LOG(ORU_LOG_INFO, "no have storage info,no need clear");
    return 0;
  }
  nrv_u16 ids[POOL_OSD_SLOT_NUM];
  int r = get_storage_pool_array("osd", controller_side, ids, POOL_OSD_SLOT_NUM);
  if (r != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get osd pool_id array fail");
    return r;
  }
  for (int i = 0; i < POOL_OSD_SLOT_NUM && ids[i] != POOL_SLOT_END; ++i) {
    r = clear_storage_pool_info(ids[i], controller_side);
    // The first failure ends the walk: later pools are not tried and close_readonly is not
    // reached, while pools already cleared stay cleared.
    if (r != 0) {
      ORU_LOG(ORU_LOG_ERROR, "clear storage pool(%d) osd info fail", ids[i]);
      return r;
    }
  }
  close_readonly();
  return 0;
}
