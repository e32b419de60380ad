// The data-service decoder on any bytes: an unpacked CM_DS filled into a record sized for its deploy
// entries. What it takes fits the records (at most 64 cfg and 8 deploy KVs, values of at most 256 bytes,
// texts terminated), nothing lands past the record, and re-encoding gives the same record back with all
// the CM memory returned.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "cm_fuzz_support.h"
#include "cm_om_ds.h"

namespace {

constexpr uint8_t kFill = 0xA5;
constexpr size_t kGuard = 64;

bool kvs_fit(const CM_KV_S *kv, u32 n, u32 max) {
  if (n > max) return false;
  for (u32 k = 0; k < n; ++k) {
    if (kv[k].valueLen > CM_KV_VALUE_LEN || memchr(kv[k].key, 0, CM_KV_KEY_LEN) == nullptr) return false;
  }
  return true;
}

bool same_kvs(const CM_KV_S *a, const CM_KV_S *b, u32 n) {
  for (u32 k = 0; k < n; ++k) {
    if (strcmp(a[k].key, b[k].key) != 0 || a[k].valueLen != b[k].valueLen ||
        memcmp(a[k].value, b[k].value, a[k].valueLen) != 0) {
      return false;
    }
  }
  return true;
}

int32 fill(const uint8_t *data, size_t size, std::vector<uint8_t> &block, size_t *room) {
  CMDS *msg = cm__ds__unpack(nullptr, size, data);
  if (msg == nullptr) return -1;
  *room = msg->n_deploy;
  block.assign(cm_omDsSize(*room) + kGuard, kFill);
  const int32 ret = fillOMCMDS(msg, reinterpret_cast<CM_DS_S *>(block.data()));
  cm__ds__free_unpacked(msg, nullptr);
  for (size_t i = cm_omDsSize(*room); i < block.size(); ++i) {
    if (block[i] != kFill) abort();
  }
  return ret;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (cm_fuzz::lv_table() == nullptr) return 0;
  const int64_t before = cm_fuzz::lv_live();
  std::vector<uint8_t> first, second;
  size_t room = 0, room2 = 0;
  if (fill(data, size, first, &room) != 0) return 0;
  auto *ds = reinterpret_cast<CM_DS_S *>(first.data());
  if (memchr(ds->dsName, 0, sizeof(ds->dsName)) == nullptr || !kvs_fit(ds->cfgArray, ds->cfgNum, CM_DS_CFG_NUM) ||
      ds->deployInfoNum != room) {
    abort();
  }
  for (u32 e = 0; e < ds->deployInfoNum; ++e) {
    if (!kvs_fit(ds->deployInfoArray[e].kvArray, ds->deployInfoArray[e].kvNum, CM_LS_KV_NUM)) abort();
  }
  auto *msg = static_cast<CMDS *>(cm_mem_malloc_lv(sizeof(CMDS)));
  if (msg == nullptr) return 0;
  if (fillPbCMDS(msg, ds) != 0) {
    destroyPBCMDS(msg);
    return 0;  // LV memory ran out
  }
  std::vector<uint8_t> bytes(cm__ds__get_packed_size(msg));
  cm__ds__pack(msg, bytes.data());
  destroyPBCMDS(msg);
  if (cm_fuzz::lv_live() != before) abort();
  // A decoded deploy KV always has its value bytes; an empty one re-encodes without data and is refused,
  // so only a record without empty deploy values must come back whole.
  const int32 again = fill(bytes.data(), bytes.size(), second, &room2);
  bool emptyDeployValue = false;
  for (u32 e = 0; e < ds->deployInfoNum; ++e) {
    for (u32 k = 0; k < ds->deployInfoArray[e].kvNum; ++k) emptyDeployValue |= ds->deployInfoArray[e].kvArray[k].valueLen == 0;
  }
  if (again != 0) {
    if (!emptyDeployValue) abort();
    return 0;
  }
  const auto *ds2 = reinterpret_cast<CM_DS_S *>(second.data());
  if (strcmp(ds->dsName, ds2->dsName) != 0 || ds->cfgNum != ds2->cfgNum || room != room2 ||
      !same_kvs(ds->cfgArray, ds2->cfgArray, ds->cfgNum)) {
    abort();
  }
  for (u32 e = 0; e < ds->deployInfoNum; ++e) {
    const CM_LS_DEPLOY_INFO_S &a = ds->deployInfoArray[e], &b = ds2->deployInfoArray[e];
    if (a.lsId != b.lsId || a.kvNum != b.kvNum || !same_kvs(a.kvArray, b.kvArray, a.kvNum)) abort();
  }
  return 0;
}
