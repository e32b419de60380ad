// The data-service records to and from their messages: KV tables of one block each, deploy tables of one
// message per entry, and the copies back into the caller's records.
#include <stdio.h>
#include <string.h>

#include "cm_ls_view_codec.h"
#include "cm_om_ds.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"

namespace {

void lv_free(void *p) {
  if (p != nullptr) __cm_mem_free_lv(__func__, __LINE__, p);
}

// A decoded KV the records can hold: value and valueLen within 256 bytes.
bool kv_fits(const CMKV *kv) { return kv->value.len <= CM_KV_VALUE_LEN && kv->valuelen <= CM_KV_VALUE_LEN; }

}  // namespace

extern "C" {

// Takes two blocks, the pointer table and one block of elements, and hands both over through
// *table. Zero pairs is a success with a null table, which destroyPBCMKVArray accepts.
int32 createPBCMKVArray(size_t kvNum, CMKV ***table, CM_KV_S *kvArray) {
  *table = nullptr;
  if (kvNum == 0) return 0;
  CMKV *elements = nullptr;
  if (allocPbKvArray(static_cast<u32>(kvNum), table, &elements) != 0) {
    CM_LOG(CM_LOG_ERR, "allocPbKvArray failed");
    *table = nullptr;
    return 1;
  }
  for (size_t i = 0; i < kvNum; ++i) {
    // Init resets the whole element, so it has to come before the fill below. Setting the slots in
    // order makes slot 0 the start of the block, which destroyPBCMKVArray relies on.
    cmkv__init(&elements[i]);
    (*table)[i] = &elements[i];
    CM_LOG(CM_LOG_INFO, "tempPBKVArray[%d]=%p", static_cast<int>(i), static_cast<void *>(&elements[i]));
  }
  fillPbCMKVArray(kvArray, static_cast<u32>(kvNum), *table);
  return 0;
}

void destroyPBCMKVArray(CMKV **table) {
  if (table == nullptr) return;
  // Has to be read before the table itself is released. A table from cm_omAllocPbKvArray needs its
  // first slot set before it comes here.
  lv_free(table[0]);  // the element block all entries point into
  lv_free(table);
}

int32 cm_omAllocPbKvArray(size_t kvNum, CMKV ***table) {
  const u64 len = static_cast<u64>(kvNum) * sizeof(CMKV *);
  *table = static_cast<CMKV **>(__cm_mem_malloc_lv(__func__, __LINE__, len));
  if (*table == nullptr) {
    CM_LOG(CM_LOG_ERR, "cm_mem_malloc_lv failed, len=%u", static_cast<unsigned>(len));
    return 1;
  }
  return 0;
}

CMDSDEPLOYINFO *createCMDSDEPLOYINFO(uint32 lsId, uint32 kvNum, CM_KV_S *kvArray) {
  auto *info = static_cast<CMDSDEPLOYINFO *>(__cm_mem_malloc_lv(__func__, __LINE__, sizeof(CMDSDEPLOYINFO)));
  if (info == nullptr) {
    CM_LOG(CM_LOG_ERR, "cm_mem_malloc_lv size=%u failed", static_cast<unsigned>(sizeof(CMDSDEPLOYINFO)));
    return nullptr;
  }
  cm__ds__deploy__info__init(info);
  info->lsid = lsId;
  info->n_lskv = kvNum;
  if (createPBCMKVArray(kvNum, &info->lskv, kvArray) != 0) {
    // A failed createPBCMKVArray leaves a null table, so only the message block is given back.
    lv_free(info);
    CM_LOG(CM_LOG_ERR, "createPBCMKVArray kvNum=%d failed", static_cast<int>(kvNum));
    return nullptr;
  }
  return info;
}

// All or nothing: *table stays null until each entry is built. Five entries with 1, 2, 1, 0 and 3
// pairs take 14 blocks: the table, five messages and two for each of the four non-empty KV tables.
int32 createPBDeployInfoArray(size_t deployNum, CMDSDEPLOYINFO ***table, CM_LS_DEPLOY_INFO_S *entries) {
  *table = nullptr;
  if (deployNum == 0) return 0;
  const u64 len = static_cast<u64>(deployNum) * sizeof(CMDSDEPLOYINFO *);
  auto **t = static_cast<CMDSDEPLOYINFO **>(__cm_mem_malloc_lv(__func__, __LINE__, len));
  if (t == nullptr) {
    CM_LOG(CM_LOG_ERR, "cm_mem_malloc_lv size=%u failed", static_cast<unsigned>(len));
    return 1;
  }
  for (size_t i = 0; i < deployNum; ++i) {
    t[i] = createCMDSDEPLOYINFO(entries[i].lsId, entries[i].kvNum, entries[i].kvArray);
    if (t[i] != nullptr) continue;
    // Undoes only the slots before i, as the later ones were never written. If entry 2 fails,
    // entries 0 and 1 are destroyed, then the table.
    for (size_t j = 0; j < i; ++j) {
      destroyCMDSDEPLOYINFO(t[j]);
      t[j] = nullptr;
    }
    lv_free(t);
    CM_LOG(CM_LOG_ERR, "create CMDSDEPLOYINFO num=%d failed", static_cast<int>(deployNum));
    return 1;
  }
  *table = t;
  return 0;
}

void destroyCMDSDEPLOYINFO(CMDSDEPLOYINFO *info) {
  if (info == nullptr) return;
  destroyPBCMKVArray(info->lskv);
  lv_free(info);
}

void destroyPbDeployInfoArray(size_t deployNum, CMDSDEPLOYINFO **table) {
  if (table == nullptr) return;
  // deployNum must be the count the table was built with, since each slot up to it is read.
  for (size_t i = 0; i < deployNum; ++i) {
    destroyCMDSDEPLOYINFO(table[i]);
    table[i] = nullptr;
  }
  lv_free(table);
}

int32 fillPbCMDS(CMDS *out, CM_DS_S *ds) {
  // Nulls cfg and deploy first, so destroyPBCMDS can run after a failure at either step below.
  cm__ds__init(out);
  out->dsname = ds->dsName;
  out->n_cfg = ds->cfgNum;
  if (createPBCMKVArray(ds->cfgNum, &out->cfg, ds->cfgArray) != 0) {
    CM_LOG(CM_LOG_ERR, "createPBCMKVArray kvNum=%d, failed", static_cast<int>(ds->cfgNum));
    return 1;
  }
  // If the table cannot be built, this count stays set beside a null deploy.
  // destroyPbDeployInfoArray returns on the null table before using the count, but such a message
  // must not be packed.
  out->n_deploy = ds->deployInfoNum;
  if (createPBDeployInfoArray(ds->deployInfoNum, &out->deploy, ds->deployInfoArray) != 0) {
    CM_LOG(CM_LOG_ERR, "createPBDeployInfoArray failed, deployNum=%d", static_cast<int>(ds->deployInfoNum));
    return 1;
  }
  return 0;
}

// Fits only messages built by fillPbCMDS, whose KV elements share one block per table;
// protobuf-c's unpack lays them out differently. dsname is not released because it points into the
// record.
void destroyPBCMDS(CMDS *msg) {
  if (msg == nullptr) return;
  destroyPBCMKVArray(msg->cfg);
  destroyPbDeployInfoArray(msg->n_deploy, msg->deploy);
  CM_LOG(CM_LOG_INFO, "free pbDs=%p", static_cast<void *>(msg));
  lv_free(msg);
}

int32 checkPbCMKV(CMKV *kv) {
  if (kv == nullptr) {
    CM_LOG(CM_LOG_ERR, "pbkv is null");
    return 1;
  }
  // An empty bytes field arrives without data, so a deploy pair with an empty value is refused
  // here. The cfg loop in fillOMCMDS does not look at value.data and lets one through.
  if (kv->key == nullptr || kv->value.data == nullptr) {
    CM_LOG(CM_LOG_ERR, "pbkv->key=%p or pbkv->value.data=%p is null", static_cast<void *>(kv->key),
           static_cast<void *>(kv->value.data));
    return 1;
  }
  // The two lengths are separate fields, so they can disagree: two bytes of data with a valuelen
  // of 300 is refused.
  if (!kv_fits(kv)) {
    CM_LOG(CM_LOG_ERR, "pbkv value length %zu (valueLen %u) over %u refused", kv->value.len, kv->valuelen,
           CM_KV_VALUE_LEN);
    return 1;
  }
  return 0;
}

int32 checkFillOMDeployInfo(CMDSDEPLOYINFO *info, CM_LS_DEPLOY_INFO_S *entry) {
  if (info == nullptr || entry == nullptr) {
    CM_LOG(CM_LOG_ERR, "pbDeployInfo or deployInfo is null");
    return 1;
  }
  if (info->n_lskv != 0 && info->lskv == nullptr) {
    CM_LOG(CM_LOG_ERR, "pbDeployInfo->lskv is null but n_lskv=%d not zero", static_cast<int>(info->n_lskv));
    return 1;
  }
  if (info->n_lskv > CM_LS_KV_NUM) {
    CM_LOG(CM_LOG_ERR, "pbDeployInfo n_lskv=%zu over %u refused", info->n_lskv, CM_LS_KV_NUM);
    return 1;
  }
  for (size_t i = 0; i < info->n_lskv; ++i) {
    if (checkPbCMKV(info->lskv[i]) != 0) {
      CM_LOG(CM_LOG_ERR, "checkPbCMKV failed i=%d", static_cast<int>(i));
      return 1;
    }
  }
  return 0;
}

int32 fillOMDeployInfo(CMDSDEPLOYINFO *info, CM_LS_DEPLOY_INFO_S *entry) {
  // The whole entry is checked before the first write, so a refused one stays as it was.
  if (checkFillOMDeployInfo(info, entry) != 0) {
    CM_LOG(CM_LOG_ERR, "checkFillOMDeployInfo failed");
    return 1;
  }
  entry->lsId = info->lsid;
  entry->kvNum = static_cast<uint32>(info->n_lskv);
  fillCMKVArray(info->lskv, entry->kvNum, entry->kvArray);
  return 0;
}

int32 fillOMDeployInfoArray(CMDSDEPLOYINFO **table, CM_LS_DEPLOY_INFO_S *entries, uint32 n) {
  for (uint32 i = 0; i < n; ++i) {
    // A null table becomes a null entry and is refused, unless n is 0. The loop stops at the first
    // failure: if entry 1 of 3 fails, entry 0 stays filled and entry 2 untouched.
    if (fillOMDeployInfo(table == nullptr ? nullptr : table[i], &entries[i]) != 0) {
      CM_LOG(CM_LOG_ERR, "fillOMDeployInfo failed i=%d", static_cast<int>(i));
      return 1;
    }
  }
  return 0;
}

int32 fillOMCMDS(CMDS *msg, CM_DS_S *ds) {
  // What the records cannot hold is refused before anything is written.
  if (msg->n_cfg > CM_DS_CFG_NUM) {
    CM_LOG(CM_LOG_ERR, "pbDs n_cfg=%zu over %u refused", msg->n_cfg, CM_DS_CFG_NUM);
    return 1;
  }
  for (size_t i = 0; i < msg->n_cfg; ++i) {
    if (msg->cfg[i] == nullptr || !kv_fits(msg->cfg[i])) {
      CM_LOG(CM_LOG_ERR, "pbDs cfg[%zu] refused", i);
      return 1;
    }
  }
  if (msg->dsname != nullptr) {
    // A name that is too long is cut and logged but not refused: 200 characters become 127.
    const int n = snprintf(ds->dsName, sizeof(ds->dsName), "%s", msg->dsname);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(ds->dsName)) CM_LOG(CM_LOG_ERR, "snprintf_s dsName failed.");
  }
  ds->cfgNum = static_cast<uint32>(msg->n_cfg);
  ds->deployInfoNum = static_cast<uint32>(msg->n_deploy);
  fillCMKVArray(msg->cfg, ds->cfgNum, ds->cfgArray);
  // Runs after the name, counts and cfg pairs are written, so a result of 1 from here leaves ds
  // partly filled.
  if (fillOMDeployInfoArray(msg->deploy, ds->deployInfoArray, ds->deployInfoNum) != 0) {
    CM_LOG(CM_LOG_ERR, "fillOMDeployInfoArray failed");
    return 1;
  }
  return 0;
}

}  // extern "C"
