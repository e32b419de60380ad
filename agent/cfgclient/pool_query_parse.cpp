// Parsers of the pool-query TLV replies: capacity (block and by service type) and write protect. A
// reply is outside input: every record and item is read through the codec's checked getters, and an
// entry is written only from the records the reply holds.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cfgclient/cfgclient_log.h"
#include "cfgclient/pool_query.h"
#include "tlv/msg_obj.h"
#include "utility/norvane_agent_err.h"

#define M_ARGS __func__, __LINE__

namespace {

// The reply bytes at info level, 32 to a line and at most 512 in all.
void dump_reply(const CfgClientConfigResult *r) {
  if (r == nullptr || r->result == nullptr || r->resultLen <= 0) return;
  const auto *b = static_cast<const uint8_t *>(r->result);
  const int n = r->resultLen < 512 ? r->resultLen : 512;
  for (int at = 0; at < n; at += 32) {
    char line[32 * 3 + 1];
    int used = 0;
    for (int i = at; i < n && i < at + 32; ++i) used += snprintf(line + used, sizeof(line) - used, "%02x ", b[i]);
    line[used] = '\0';
    CFGC_LOG(TVLOG_LEVEL_INFO, "reply[%d]: %s", at, line);
  }
}

void *decode(const CfgClientConfigResult *r) {
  if (r->result == nullptr || r->resultLen <= 0) return nullptr;
  return MSGOBJ_DecodeSub(r->result, static_cast<nrv_u32>(r->resultLen), M_ARGS);
}

// Decimal text of a pool id; 0 for none.
uint32_t pool_id_of(const char *text) {
  return text == nullptr ? 0 : static_cast<uint32_t>(strtoul(text, nullptr, 10));
}

bool present_text(void *obj, uint32_t rec, uint32_t id, char **text) {
  *text = nullptr;
  MSGOBJ_GetItemStringSub(obj, rec, id, text, M_ARGS);
  return *text != nullptr && (*text)[0] != '\0';
}

}  // namespace

uint64_t getOpCodeFromServiceType(uint32_t serviceType) {
  if (serviceType == 1) return 0xD00002008ull;
  if (serviceType == 2) return 0xD802A0000ull;
  return 0xD88DA0000ull;
}

uint64_t getWpStatusOpCodeFromServiceType(uint32_t serviceType) {
  if (serviceType == 1) return 0xD00002006ull;
  if (serviceType == 2) return 0xD80320000ull;
  return 0xD88DB0000ull;
}

int CheckCfgResult(const CfgClientConfigResult *result, const UVI2UVO_PoolID *req,
                   const uvo2uviPoolCapacity *capacity) {
  if (result == nullptr || req == nullptr || capacity == nullptr) {
    CFGC_LOG(CFGC_ERROR, "invalid input parameters");
    return DA_ERR_PARA;
  }
  if (result->exitcode != 0) {
    CFGC_LOG(CFGC_ERROR, "invalid CFG exit code: %d", result->exitcode);
    return result->exitcode;
  }
  if (req->poolCount > CFG_POOL_CAPACITY_MAX) {
    CFGC_LOG(CFGC_ERROR, "too many pool: %u/%u", req->poolCount, CFG_POOL_CAPACITY_MAX);
    return DA_ERR_PARA;
  }
  return 0;
}

int OruParseSinglePoolCapacity(void *obj, uint32_t index, poolCapacityDaz *entry) {
  uint64_t opcode = 0;
  MSGOBJ_GetRecordOpcodeSub(obj, index, &opcode, M_ARGS);
  if (opcode != CFG_OPCODE_POOL_CAPACITY_BLOCK) {
    CFGC_LOG(CFGC_ERROR, "invalid opcode: %llu get from tlv message", static_cast<unsigned long long>(opcode));
    return 1;
  }
  uint32_t type = 0;
  MSGOBJ_GetItemUnsignedSub(obj, index, CMO_POOL_OBJECT_TYPE, &type, sizeof(type), M_ARGS);
  if (type != CFG_CMO_POOL_OBJECT_TYPE) {
    CFGC_LOG(CFGC_ERROR, "invalid cmo type: %u get from tlv message", type);
    return 1;
  }
  char *id = nullptr;
  if (!present_text(obj, index, CMO_STORAGE_POOL_ID, &id)) {
    CFGC_LOG(CFGC_ERROR, "invalid tlv message without pool id");
    return 1;
  }
  entry->poolId = pool_id_of(id);
  uint64_t v = 0;
  MSGOBJ_GetItemUnsignedSub(obj, index, CMO_POOL_LOGIC_SPACE, &v, 8, M_ARGS);
  entry->logicSpace = v;
  MSGOBJ_GetItemUnsignedSub(obj, index, CMO_POOL_LOGIC_USED_SPACE, &v, 8, M_ARGS);
  entry->logicUsedSpace = v;
  MSGOBJ_GetItemUnsignedSub(obj, index, CMO_POOL_LOGIC_USED_SPACE_AFTER_DEDUP, &v, 8, M_ARGS);
  entry->logicUsedSpaceAfterDedup = v;
  MSGOBJ_GetItemUnsignedSub(obj, index, CMO_POOL_PHYSIC_USED_SPACE, &v, 8, M_ARGS);
  entry->physicUsedSpace = v;
  MSGOBJ_GetItemUnsignedSub(obj, index, CMO_POOL_META_DATA_SPACE, &v, 8, M_ARGS);
  entry->metaDataSpace = v;
  int32_t wp = 0;
  MSGOBJ_GetItemSignedSub(obj, index, CMO_POOL_WRITE_PROTECT_STATUS, &wp, sizeof(wp), M_ARGS);
  entry->writeProtectStatus = wp;
  int ret = MSGOBJ_GetLastErrorSub(obj, M_ARGS);
  if (ret != 0) {
    CFGC_LOG(CFGC_ERROR, "invalid tlv message, ret: %d", ret);
    return 1;
  }
  return 0;
}

int parseCapacityResultBlock(CfgClientConfigResult *result, const UVI2UVO_PoolID *req, uvo2uviPoolCapacity *capacity) {
  int ret = CheckCfgResult(result, req, capacity);
  if (ret != 0) {
    CFGC_LOG(CFGC_ERROR, "check cfg result failed: %d", ret);
    return 1;
  }
  void *obj = decode(result);
  if (obj == nullptr) {
    CFGC_LOG(CFGC_ERROR, "parse tlv msg fail");
    dump_reply(result);
    return 1;
  }
  memset(capacity, 0, sizeof(*capacity));
  capacity->poolCount = req->poolCount;
  for (uint32_t i = 0; i < req->poolCount; ++i) {
    // A bad record leaves its entry as far as it was read; the others are still parsed.
    (void)OruParseSinglePoolCapacity(obj, i, &capacity->poolCapacitys[i]);
    MSGOBJ_ClearErrorSub(obj, M_ARGS);
  }
  MSGOBJ_DestroySub(obj, M_ARGS);
  CFGC_LOG(CFGC_EVENT, "parse tlv storage pool capacity success!");
  return 0;
}

int parseCapacityResult(CfgClientConfigResult *result, const UVI2UVO_PoolID_ServiceType *req,
                        uvo2uviPoolCapacity *capacity) {
  if (result == nullptr || req == nullptr || capacity == nullptr) {
    CFGC_LOG(CFGC_ERROR, "invalid input parameters");
    return 1;
  }
  if (result->exitcode != 0) {
    CFGC_LOG(TVLOG_LEVEL_INFO, "parseCapacityResult status is not OK, status:%d", result->exitcode);
    return result->exitcode;
  }
  if (req->poolCount > CFG_POOL_CAPACITY_MAX) {
    CFGC_LOG(CFGC_ERROR, "too many pool: %u/%u", req->poolCount, CFG_POOL_CAPACITY_MAX);
    return 1;
  }
  capacity->poolCount = req->poolCount;
  void *obj = decode(result);
  if (obj == nullptr) {
    CFGC_LOG(CFGC_ERROR, "parse tlv msg fail");
    dump_reply(result);
    return 1;
  }
  const uint64_t want = getOpCodeFromServiceType(req->serviceType);
  for (uint32_t i = 0; i < req->poolCount; ++i) {
    // The error flag is cleared before each record: one bad record must not hide the later ones.
    MSGOBJ_ClearErrorSub(obj, M_ARGS);
    uint64_t opcode = 0;
    MSGOBJ_GetRecordOpcodeSub(obj, i, &opcode, M_ARGS);
    int err = MSGOBJ_GetLastErrorSub(obj, M_ARGS);
    if (err != 0) {
      CFGC_LOG(CFGC_ERROR, "get opCode fail: %d", err);
      continue;
    }
    if (opcode != want) {
      CFGC_LOG(CFGC_ERROR, "parse tlv msg fail,opcode=(%lu)", static_cast<unsigned long>(opcode));
      continue;
    }
    if (req->serviceType == 1) {
      uint32_t type = 0;
      MSGOBJ_GetItemUnsignedSub(obj, i, CMO_POOL_OBJECT_TYPE, &type, sizeof(type), M_ARGS);
      err = MSGOBJ_GetLastErrorSub(obj, M_ARGS);
      if (err != 0) {
        CFGC_LOG(CFGC_ERROR, "get tlv cmo_type fail: %d", err);
        continue;
      }
      if (type != CFG_CMO_POOL_OBJECT_TYPE) {
        CFGC_LOG(CFGC_ERROR, "parse tlv msg fail, cmo_type=(%u)", type);
        continue;
      }
    }
    char *id = nullptr;
    if (!present_text(obj, i, CMO_DISK_POOL_ID, &id)) {
      CFGC_LOG(CFGC_ERROR, "poolId is NULL");
      continue;
    }
    poolCapacityDaz e{};
    uint64_t sp[5] = {0, 0, 0, 0, 0};
    for (uint32_t k = 0; k < 5; ++k) MSGOBJ_GetItemUnsignedSub(obj, i, CMO_POOL_LOGIC_SPACE + k, &sp[k], 8, M_ARGS);
    int32_t wp = 0;
    MSGOBJ_GetItemSignedSub(obj, i, CMO_POOL_WRITE_PROTECT_STATUS, &wp, sizeof(wp), M_ARGS);
    err = MSGOBJ_GetLastErrorSub(obj, M_ARGS);
    if (err != 0) {
      CFGC_LOG(CFGC_ERROR, "get tlv metaDataSpace fail: %d", err);
      continue;
    }
    e.poolId = pool_id_of(id);
    e.logicSpace = sp[0];
    e.logicUsedSpace = sp[1];
    e.logicUsedSpaceAfterDedup = sp[2];
    e.physicUsedSpace = sp[3];
    e.metaDataSpace = sp[4];
    e.writeProtectStatus = wp;
    uint64_t writable = 0;
    MSGOBJ_GetItemUnsignedSub(obj, i, CMO_WRITABLE_CAPACITY, &writable, 8, M_ARGS);
    if (MSGOBJ_GetLastErrorSub(obj, M_ARGS) == 0) e.logicSpace = writable;
    uint64_t gc = 0;
    MSGOBJ_GetItemUnsignedSub(obj, i, CMO_POOL_FAST_GC_REMIND_TIME, &gc, 8, M_ARGS);
    e.writeProtectStatus = static_cast<int32_t>(static_cast<uint32_t>(gc));
    err = MSGOBJ_GetLastErrorSub(obj, M_ARGS);
    if (err != 0) {
      e.writeProtectStatus = 0;
      CFGC_LOG(CFGC_ERROR, "get tlv fast gc time fail: %d", err);
      MSGOBJ_ClearErrorSub(obj, M_ARGS);
    }
    capacity->poolCapacitys[i] = e;
  }
  MSGOBJ_DestroySub(obj, M_ARGS);
  return 0;
}

int parseWriteProtectResult(CfgClientConfigResult *result, const UVI2UVO_PoolID *req, uvo2uviPoolCapacity *capacity) {
  int ret = CheckCfgResult(result, req, capacity);
  if (ret != 0) {
    CFGC_LOG(CFGC_ERROR, "check cfg result failed: %d", ret);
    return 1;
  }
  void *obj = decode(result);
  if (obj == nullptr) {
    CFGC_LOG(CFGC_ERROR, "parse tlv msg fail");
    return 1;
  }
  memset(capacity, 0, sizeof(*capacity));
  capacity->poolCount = req->poolCount;
  for (uint32_t i = 0; i < req->poolCount; ++i) {
    uint64_t opcode = 0;
    uint32_t type = 0;
    char *id = nullptr;
    int32_t wp = 0;
    MSGOBJ_GetRecordOpcodeSub(obj, i, &opcode, M_ARGS);
    MSGOBJ_GetItemUnsignedSub(obj, i, CMO_POOL_OBJECT_TYPE, &type, sizeof(type), M_ARGS);
    MSGOBJ_GetItemStringSub(obj, i, CMO_STORAGE_POOL_ID, &id, M_ARGS);
    MSGOBJ_GetItemSignedSub(obj, i, CMO_POOL_WRITE_PROTECT_STATUS, &wp, sizeof(wp), M_ARGS);
    int err = MSGOBJ_GetLastErrorSub(obj, M_ARGS);
    if (err != 0 || type != CFG_CMO_POOL_OBJECT_TYPE || id == nullptr) {
      CFGC_LOG(CFGC_ERROR, "invalid tlv message, ret: %d, cmo type: %u", err, type);
      MSGOBJ_DestroySub(obj, M_ARGS);
      return 1;
    }
    if (opcode != getWpStatusOpCodeFromServiceType(1) && opcode != getWpStatusOpCodeFromServiceType(2) &&
        opcode != getWpStatusOpCodeFromServiceType(4)) {
      CFGC_LOG(CFGC_ERROR, "invalid opcode: %llu get from tlv message", static_cast<unsigned long long>(opcode));
      MSGOBJ_DestroySub(obj, M_ARGS);
      return 1;
    }
    capacity->poolCapacitys[i].poolId = pool_id_of(id);
    capacity->poolCapacitys[i].writeProtectStatus = wp;
  }
  MSGOBJ_DestroySub(obj, M_ARGS);
  CFGC_LOG(CFGC_EVENT, "parse tlv storage pool write protect success!");
  return 0;
}

void cfgPoolQueryInstallParsers() {
  g_parseCapacityResultBlock = [](CfgClientConfigResult *reply, void *common, uvo2uviPoolCapacity *out) {
    return parseCapacityResultBlock(reply, static_cast<const UVI2UVO_PoolID *>(common), out);
  };
  g_parseCapacityResult = [](CfgClientConfigResult *reply, void *common, uvo2uviPoolCapacity *out) {
    return parseCapacityResult(reply, static_cast<const UVI2UVO_PoolID_ServiceType *>(common), out);
  };
  g_parseWriteProtectResult = [](CfgClientConfigResult *reply, void *common, uvo2uviPoolCapacity *out) {
    return parseWriteProtectResult(reply, static_cast<const UVI2UVO_PoolID *>(common), out);
  };
}
