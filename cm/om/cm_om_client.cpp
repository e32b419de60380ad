// OM client instances and start-up: the process records, the one-time start-up of the CM runtime and the
// OM endpoint, the client and context tables, open and close.
#include <string.h>
#include <time.h>

#include <vector>

#include "client/cm_client_mem.h"
#include "client/cm_host_list.h"
#include "client/cm_norvane_client.h"
#include "cm_om_internal.h"
#include "common/cm_log.h"
#include "common/cm_thread.h"
#include "common/cm_timer.h"
#include "common/cm_util.h"
#include "common/fsm/cm_fsm.h"
#include "adapter/cm_adapter.h"
#include "dbg.h"
#include "msg/cm_communicate.h"
#include "tvax_sys.h"

// The messaging layer and the endpoint stay up for the process's life: the finaliser says so in the log
// and answers 0, and the undo paths that call it go on as after any finaliser.
int32 cm_omCmcFinitCommunicate() {
  CM_LOG(CM_LOG_INFO, "not support finit");
  return 0;
}

// Finalisation is switched off (isSupportFinit stays 0): the runtime, endpoint and tables stay up, the
// finaliser says so in the log and answers 0, as nothing is left to undo.
int32 cm_omCmcFinitCommon() {
  CM_LOG(CM_LOG_INFO, "not support finit");
  return 0;
}

namespace {

// Statically initialised, so the lock in it can be taken before any start-up has run. The mutex in
// s_omCmcGlobal is different: it exists only once cm_omCmcInitGlobal has created it.
CM_OM_CMC_INIT_S s_omCmcInit = {0, 0, {0, TVAX_SPINLOCK_MAGIC, 0xFFFFFFFFu, ~0ull}};
CM_OM_CMC_GLOBAL_S s_omCmcGlobal;

// Runs before the OM lock and before start-up, so a refused open starts nothing and uses up no
// client id. The pointers are tested first: a null host with timeout 0 logs the pointer line only.
int32 cm_omCmcCheckOpenParameter(const char *host, uint32 timeout, const uint32 *clientId) {
  int32 ret = 0;
  if (host == nullptr || clientId == nullptr) {
    CM_LOG(CM_LOG_ERR, "Null Pointer, host=%p, clientId=%p", static_cast<const void *>(host),
           static_cast<const void *>(clientId));
    ret = 1;
  } else if (timeout == 0) {
    CM_LOG(CM_LOG_ERR, "timeout can not be equal 0");
    ret = 1;
  }
  if (ret != 0) CM_LOG(CM_LOG_ERR, "cm_omCmcCheckOpenParameter fail");
  return ret;
}

// The order matters: registering the endpoint fills pMsgObj, the source address is set on that
// object, and only then is it inserted. A null localIp skips the address step.
int32 cm_omCmcInitCommunicate(uint32 lsId, const char *localIp) {
  s32 ret = cm_msg_communicate_init(lsId, CM_OM_MID, cm_client_fill_msg_head, cm_omCmcGetEidObj,
                                    CM_MSG_USER_TYPE_CMC_OM, 0);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_msg_communicate_init begin.");
    return ret;
  }
  // From here cm_omCmcGetEidObj, handed to the messaging layer above, has an object to give out;
  // before the first registration it gives null.
  ret = cm_msg_regedit_eid_cm(lsId, CM_OM_MID, CM_MSG_SUB_MID_CM_CLIENT_OM, 1, nullptr, nullptr, nullptr,
                              &s_omCmcGlobal.pMsgObj);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_MSG_REGEDIT_NORMAL_EID failed, lsId=%u, ret=%d.", lsId, ret);
    cm_msg_adapter_finit();
    (void)cm_msg_communicate_finit(CM_MSG_USER_TYPE_CMC_OM);
    return ret;
  }
  if (localIp != nullptr) {
    CM_LOG(CM_LOG_INFO, "setSrcAddr localIp=%s", localIp);
    ret = cm_netAapterSetSrcAddr(s_omCmcGlobal.pMsgObj, localIp, TVUC_ADDR_CLIENT);
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "set the src eid failed[%d], src ip[%s].", ret, localIp);
      cm_msg_adapter_finit();
      (void)cm_msg_communicate_finit(CM_MSG_USER_TYPE_CMC_OM);
      return ret;
    }
  }
  ret = cm_netAdapterInsertHt(s_omCmcGlobal.pMsgObj);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_netAdapterInsertHt failed ret=%d.", ret);
    return ret;
  }
  return 0;
}


// Release hook for cm_hash_destory. It must name the pool that cm_omCmcAllocClientInst allocates
// client records from.
void cm_omCmcDeleteHashDataClient(void *record) { cm_mem_free(CM_MPOOL_cm_client_for_om, record); }

// Sets the fields one by one instead of clearing the record, because cm_omCmcInitCommunicate has
// already stored pMsgObj in it and a memset would lose the endpoint.
int32 cm_omCmcInitGlobal(uint32 lsId) {
  s_omCmcGlobal.lsId = lsId;
  s_omCmcGlobal.isSupportFinit = 0;
  s_omCmcGlobal.clientNum = 0;
  // Ids and context keys both count up from 0, so 0 is a valid client id and a valid context key,
  // not a "none" value.
  s_omCmcGlobal.clientIdGenerator = 0;
  s_omCmcGlobal.hashKeyGenerator = 0;
  int32 ret = tvax_mtx_init(&s_omCmcGlobal.lock, nullptr);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "tvax_mtx_init fail, ret=%d", ret);
    return ret;
  }
  ret = cm_hash_create(4, &s_omCmcGlobal.clientHt);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_hash_create fail, ret=%d", ret);
    (void)tvax_mtx_destroy(&s_omCmcGlobal.lock);
    return ret;
  }
  ret = cm_hash_create(4, &s_omCmcGlobal.ctxHt);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_hash_create fail, ret=%d", ret);
    (void)cm_hash_destory(&s_omCmcGlobal.clientHt, cm_omCmcDeleteHashDataClient);
    return 1;
  }
  return 0;
}

// Start-up steps in their order; a failing step undoes what its row names (later rows undo more).
enum Undo : unsigned { kLog = 1, kDiag = 2, kMem = 4, kTimer = 8, kFsm = 16 };

// The bits are tested in the reverse of the start-up order, whatever order the caller wrote them
// in, so the log goes last and outlives the other teardown steps.
void cm_omCmcUndo(unsigned what, uint32 lsId) {
  if (what & kFsm) cm_fsm_finit(CM_FSM_MODULE_TYPE_CM_CLIENT);
  if (what & kTimer) (void)cm_timer_exit();
  if (what & kMem) (void)cm_client_fini_mem();
  if (what & kDiag) (void)DBG_DiagnoseAgentDestroy(lsId);
  if (what & kLog) tvax_log_destroy();
}

// The caller holds the OM lock, which makes the flag test here and its setting at the end one
// step. Once started, later opens return 0 at once and their lsId and localIp have no effect. A
// failing step gives 1, whatever its own code was, and leaves the flag at 0, so the next open runs
// the steps from the top.
int32 cm_omCmcInitCommon(uint32 lsId, const char *localIp) {
  if (s_omCmcInit.isInitGlobal == 1) return 0;
  int32 ret = tvax_log_init();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "tvax_log_init failed, ret=%d", ret);
    return 1;
  }
  ret = osax_init();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "tvax_log_init failed, ret=%d", ret);
    return 1;
  }
  ret = DBG_DiagnoseAgentInit(lsId, "cmClientForOM");
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "DBG_DiagnoseAgentInit failed, ret=%d", ret);
    cm_omCmcUndo(kLog, lsId);
    return 1;
  }
  // The debug command is optional: a failed registration is logged and start-up goes on.
  ret = cm_omCmcDbgInit();
  if (ret != 0) CM_LOG(CM_LOG_ERR, "cm_omCmcDbgInit failed ret=%d", ret);
  ret = cm_client_init_mem(1);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_init_umm failed, ret=%d", ret);
    cm_omCmcUndo(kDiag | kLog, lsId);
    return 1;
  }
  ret = cm_timer_init(CM_THREAD_CREATE_WITH_DEFAULT_SIZE);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_timer_init failed, ret=%d", ret);
    cm_omCmcUndo(kMem | kLog, lsId);
    return 1;
  }
  ret = cm_fsm_init(CM_FSM_MODULE_TYPE_CM_CLIENT);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_fsm_init failed, ret=%d", ret);
    cm_omCmcUndo(kTimer | kMem | kDiag | kLog, lsId);
    return 1;
  }
  ret = cm_omCmcInitCommunicate(lsId, localIp);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_omCmcInitCommunicate failed, ret=%d", ret);
    cm_omCmcUndo(kFsm | kTimer | kMem | kDiag | kLog, lsId);
    return 1;
  }
  ret = cm_omCmcInitGlobal(lsId);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_omCmcInitGlobal failed, ret=%d", ret);
    (void)cm_omCmcFinitCommunicate();
    cm_omCmcUndo(kFsm | kTimer | kMem | kDiag | kLog, lsId);
    return 1;
  }
  // Set last, because close and the showall command take the table mutex and walk the tables only
  // when they read 1 here.
  s_omCmcInit.isInitGlobal = 1;
  return 0;
}


// Needs the table mutex, which guards the id generator. The id is handed out and used up before
// the host list is read, so a bad list still costs one: if the last client got 7, a failed open
// reports 8 and the next good one gets 9.
int32 cm_omCmcFillClient(CM_CLIENT_FOR_OM_S *client, const char *host, uint32 *clientId, uint32 timeout) {
  client->hash.ullKey2 = CM_OM_CLIENT_KEY2;
  client->id = s_omCmcGlobal.clientIdGenerator;
  client->hash.uiKey1 = client->id;
  *clientId = client->id;
  ++s_omCmcGlobal.clientIdGenerator;
  client->timeout = timeout;
  // The zero fill does not do for these slots, because the first context ever made has key 0; free
  // slots are marked explicitly.
  for (uint64 &slot : client->ctxHashKeyArray) slot = CM_OM_FREE_KEY;
  return cm_get_ip_info(host, client->serverIpArray, &client->serverIpNum) == 0 ? 0 : 1;
}

// The limit test, the id, the insertion and the count all happen under one hold of the mutex, so
// two opens cannot both take the last place. ret starts at 1, which is the answer of the branches
// that do not assign it.
int32 cm_omCmcAllocClientInst(const char *host, uint32 *clientId, uint32 timeout) {
  tvax_mtx_lock(&s_omCmcGlobal.lock);
  int32 ret = 1;
  CM_CLIENT_FOR_OM_S *client = nullptr;
  if (s_omCmcGlobal.clientNum >= CM_OM_MAX_CLIENT_NUM) {
    CM_LOG(CM_LOG_ERR, "client num is full");
  } else if ((client = static_cast<CM_CLIENT_FOR_OM_S *>(
                  cm_mem_malloc(CM_MPOOL_cm_client_for_om, sizeof(CM_CLIENT_FOR_OM_S)))) == nullptr) {
    CM_LOG(CM_LOG_ERR, "cm_mem_malloc fail");
  } else if (memset(client, 0, sizeof(*client)), cm_omCmcFillClient(client, host, clientId, timeout) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_omCmcFillClient failed");
    cm_mem_free(CM_MPOOL_cm_client_for_om, client);
  } else if ((ret = cm_hash_insert(&s_omCmcGlobal.clientHt, client)) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_hash_insert fail, ret=%d.", ret);
    cm_mem_free(CM_MPOOL_cm_client_for_om, client);
    // Replaces the hash table's own code, so callers see 1 for every kind of failure.
    ret = 1;
  } else {
    // Counted only after the insertion, which keeps clientNum equal to the number of records in
    // clientHt.
    ++s_omCmcGlobal.clientNum;
  }
  tvax_mtx_unlock(&s_omCmcGlobal.lock);
  return ret;
}

// A context taken out of the tables by a close, to be ended outside the OM lock.
struct EndedCtx {
  // A copy by value, because the pool record is released before the lock is dropped and the
  // handlers run after that.
  CM_OM_CMC_CTX_S copy;
};

// Takes the client out, releasing its contexts; those whose handler is not running at the moment are
// copied to ended so that the close can end them (one whose handler runs is ended by the collection).
void cm_omCmcFreeClientInst(uint32 clientId, std::vector<EndedCtx> *ended) {
  tvax_mtx_lock(&s_omCmcGlobal.lock);
  void *record = nullptr;
  // Removing the record first means lookups miss it from now on. Closing the same id twice, or an
  // unknown id, ends in the warning below and changes nothing.
  s32 ret = cm_hash_delete(&s_omCmcGlobal.clientHt, clientId, CM_OM_CLIENT_KEY2, &record);
  if (ret != 0) {
    CM_LOG(CM_LOG_WARN, "cm_hash_delete fail, clientId=%u, ret=%d", clientId, ret);
    tvax_mtx_unlock(&s_omCmcGlobal.lock);
    return;
  }
  auto *client = static_cast<CM_CLIENT_FOR_OM_S *>(record);
  // The release call resets the matching slot of this same array while the loop runs. That is
  // harmless: the array has a fixed size and key is a copy.
  for (uint64 key : client->ctxHashKeyArray) {
    if (key == CM_OM_FREE_KEY) continue;
    CM_OM_CMC_CTX_S *ctx = cm_omCmcGetCtx(key);
    // Has to come before the release on the next line, after which ctx points to freed memory.
    if (ctx != nullptr && ctx->inCb == 0) ended->push_back({*ctx});
    (void)cm_omCmcFreeCtxWithoutLock(client, key);
  }
  cm_mem_free(CM_MPOOL_cm_client_for_om, client);
  // Keeps the unsigned count from wrapping from 0 to its largest value.
  if (s_omCmcGlobal.clientNum == 0) {
    CM_LOG(CM_LOG_ERR, "clientNum is equal 0");
  } else {
    --s_omCmcGlobal.clientNum;
  }
  tvax_mtx_unlock(&s_omCmcGlobal.lock);
}

}  // namespace

CM_OM_CMC_INIT_S *CmOmcGetInit(void) { return &s_omCmcInit; }
// Hands out the live record, not a snapshot: take the OM lock and then the table mutex around
// reads that must agree with each other.
CM_OM_CMC_GLOBAL_S *CmOmcGetOmCmcGlobal(void) { return &s_omCmcGlobal; }

// Start-up runs under this lock, and may take seconds: a waiter sleeps in growing steps (up to 1 ms)
// rather than spinning a core through it.
void cm_omCmcLock(const char *func, int line) {
  long pause_ns = 1000;
  while (do_tvax_spinlock_trylock(&s_omCmcInit.lock, func, line) != 0) {
    struct timespec ts = {0, pause_ns};
    nanosleep(&ts, nullptr);
    // The pauses run 1000, 2000, 4000 ns and so on; 512000 still doubles, so after ten doublings
    // they settle at 1024000 ns. A sleep cut short by a signal just leads to an earlier retry.
    if (pause_ns < 1000000) pause_ns *= 2;
  }
}

void cm_omCmcUnlock(const char *func, int line) { do_tvax_spinlock_unlock(&s_omCmcInit.lock, func, line); }

// Callback given to cm_msg_communicate_init; a null obj is ignored.
void cm_omCmcGetEidObj(void **obj) {
  if (obj != nullptr) *obj = s_omCmcGlobal.pMsgObj;
}

// The lock left to the caller is g_cmc_ns_client_lock. The OM lock is taken here, and the table
// mutex inside it by cm_omCmcAllocClientInst; keep that order.
int32 CM_openClientForOMByTVUCWithoutLock(uint32 lsId, const char *host, uint32 timeout, uint32 *clientId,
                                          const char *localIp) {
  // Logged before the arguments are checked, so a null host is replaced here: %s must not be given
  // a null pointer.
  CM_LOG(CM_LOG_INFO, "begin, lsId=%u, host=%s, timeout=%u, localIp=%p", lsId, host == nullptr ? "" : host, timeout,
         static_cast<const void *>(localIp));
  if (cm_omCmcCheckOpenParameter(host, timeout, clientId) != 0) return 1;
  CM_OM_LOCK();
  int32 ret = cm_omCmcInitCommon(lsId, localIp);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_omCmcInitCommon fail");
  } else {
    // If this fails after a first successful start-up, the runtime stays started and the next open
    // goes straight to this step.
    ret = cm_omCmcAllocClientInst(host, clientId, timeout);
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "cm_omCmcAllocClientInst fail");
      (void)cm_omCmcFinitCommon();
    }
  }
  CM_OM_UNLOCK();
  CM_LOG(CM_LOG_INFO, "end, ret=%d", ret);
  return ret;
}

int32 CM_openClientForOMByTVUCX(uint32 lsId, const char *host, uint32 timeout, uint32 *clientId, const char *localIp) {
  do_tvax_spinlock_lock(&g_cmc_ns_client_lock, __func__, __LINE__);
  int32 ret = CM_openClientForOMByTVUCWithoutLock(lsId, host, timeout, clientId, localIp);
  do_tvax_spinlock_unlock(&g_cmc_ns_client_lock, __func__, __LINE__);
  return ret;
}

int32 CM_openClientForOMByTVUC(uint32 lsId, const char *host, uint32 timeout, uint32 *clientId) {
  return CM_openClientForOMByTVUCX(lsId, host, timeout, clientId, nullptr);
}

// Each request of the client still in flight is ended once, with CM_ERROR_CODE_FAIL through the
// operation's failure handler (its final call for a request to listed servers), outside the OM lock,
// so that no caller waits for an answer that can no longer reach it.
int32 CM_closeClientForOM(uint32 clientId) {
  CM_LOG(CM_LOG_INFO, "begin, clientId=%u", clientId);
  std::vector<EndedCtx> ended;
  CM_OM_LOCK();
  // Before start-up the table mutex has not been created, so a close that comes first must not
  // reach the tables.
  if (s_omCmcInit.isInitGlobal == 1) cm_omCmcFreeClientInst(clientId, &ended);
  // The instance is gone whatever the finaliser says: it only reports that the runtime stays up.
  (void)cm_omCmcFinitCommon();
  const int32 ret = 0;
  CM_OM_UNLOCK();
  // The OM lock is already released, so a handler may itself open or close a client without
  // waiting for a lock its own thread holds.
  for (EndedCtx &e : ended) {
    if (e.copy.cb == nullptr) continue;
    // One handler per request: with both set, only cbFinish is called, and cbNok serves requests
    // that have no cbFinish.
    if (e.copy.cbFinish != nullptr) {
      e.copy.cbFinish(&e.copy);
    } else if (e.copy.cbNok != nullptr) {
      e.copy.cbNok(&e.copy, CM_ERROR_CODE_FAIL);
    }
  }
  CM_LOG(CM_LOG_INFO, "end, ret=%d", ret);
  return ret;
}

// Takes the table mutex itself, unlike cm_omCmcGetCtx. A closed or unknown id gives nullptr.
CM_CLIENT_FOR_OM_S *cm_omCmcFindClientInst(uint32 clientId) {
  void *record = nullptr;
  tvax_mtx_lock(&s_omCmcGlobal.lock);
  s32 ret = cm_hash_search(&s_omCmcGlobal.clientHt, clientId, CM_OM_CLIENT_KEY2, &record);
  tvax_mtx_unlock(&s_omCmcGlobal.lock);
  if (ret != 0) {
    CM_LOG(CM_LOG_WARN, "client=%u does not existed", clientId);
    return nullptr;
  }
  return static_cast<CM_CLIENT_FOR_OM_S *>(record);
}

// Finds a free slot in the client, allocates the context, files it in ctxHt and then notes its key
// in the slot. hashKey and ctx are written only on success.
int32 cm_omCmcAllocCtx(CM_CLIENT_FOR_OM_S *client, const CM_OM_CMC_ASYN_COMMON_PARAM_S *block, uint64 *hashKey,
                       CM_OM_CMC_CTX_S **ctx) {
  tvax_mtx_lock(&s_omCmcGlobal.lock);
  uint32 slot = 0;
  while (slot < CM_OM_MAX_CTX_NUM && client->ctxHashKeyArray[slot] != CM_OM_FREE_KEY) ++slot;
  // The scan passed every slot without finding a free one, so the client already has its full
  // number of requests in flight; nothing has been allocated yet.
  if (slot == CM_OM_MAX_CTX_NUM) {
    CM_LOG(CM_LOG_WARN, "hash key is full, clientId=%u", client->id);
    tvax_mtx_unlock(&s_omCmcGlobal.lock);
    return 1;
  }
  auto *c = static_cast<CM_OM_CMC_CTX_S *>(cm_mem_malloc(CM_MPOOL_cm_om_cmc_ctx, sizeof(CM_OM_CMC_CTX_S)));
  if (c == nullptr) {
    CM_LOG(CM_LOG_ERR, "cm_mem_malloc fail");
    tvax_mtx_unlock(&s_omCmcGlobal.lock);
    return 1;
  }
  memset(c, 0, sizeof(*c));
  // This half of the key is the same for every context, so the generated half alone tells them
  // apart.
  c->hash.uiKey1 = CM_OM_CTX_KEY1;
  c->hash.ullKey2 = s_omCmcGlobal.hashKeyGenerator;
  c->client = client;
  c->cb = block->cb;
  c->ctx = block->ctx;
  c->cbNok = block->cbNok;
  c->cbFinish = block->cbFinish;
  // Advances even when the insertion below fails. A key is not handed out twice, so a late answer
  // carrying an old key cannot find a newer request.
  uint64 key = s_omCmcGlobal.hashKeyGenerator++;
  if (cm_hash_insert(&s_omCmcGlobal.ctxHt, c) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_hash_insert fail");
    cm_mem_free(CM_MPOOL_cm_om_cmc_ctx, c);
    tvax_mtx_unlock(&s_omCmcGlobal.lock);
    return 1;
  }
  // Written after the insertion, so a failure leaves the client's slots as they were.
  client->ctxHashKeyArray[slot] = key;
  *hashKey = key;
  *ctx = c;
  tvax_mtx_unlock(&s_omCmcGlobal.lock);
  return 0;
}

// The caller holds the table mutex. The free key counts as success with nothing to do. An unknown
// key returns the table's error and touches neither memory nor slots, so releasing a context twice
// frees it once.
int32 cm_omCmcFreeCtxWithoutLock(CM_CLIENT_FOR_OM_S *client, uint64 hashKey) {
  if (hashKey == CM_OM_FREE_KEY) return 0;
  void *record = nullptr;
  s32 ret = cm_hash_delete(&s_omCmcGlobal.ctxHt, CM_OM_CTX_KEY1, hashKey, &record);
  if (ret != 0) return ret;
  cm_mem_free(CM_MPOOL_cm_om_cmc_ctx, record);
  // The slot is found by its value, so callers need to keep only the key and not the slot number.
  for (uint64 &slot : client->ctxHashKeyArray) {
    if (slot == hashKey) slot = CM_OM_FREE_KEY;
  }
  return 0;
}

// For callers that do not hold the table mutex; cm_omCmcFreeClientInst already does and calls the
// variant above.
int32 cm_omCmcFreeCtx(CM_CLIENT_FOR_OM_S *client, uint64 hashKey) {
  tvax_mtx_lock(&s_omCmcGlobal.lock);
  int32 ret = cm_omCmcFreeCtxWithoutLock(client, hashKey);
  tvax_mtx_unlock(&s_omCmcGlobal.lock);
  return ret;
}

// Takes no lock: hold the table mutex for the call and for as long as the result is used, since a
// release frees the record. Null means the free key, or a context that is already gone.
CM_OM_CMC_CTX_S *cm_omCmcGetCtx(uint64 hashKey) {
  if (hashKey == CM_OM_FREE_KEY) return nullptr;
  void *record = nullptr;
  if (cm_hash_search(&s_omCmcGlobal.ctxHt, CM_OM_CTX_KEY1, hashKey, &record) != 0) return nullptr;
  return static_cast<CM_OM_CMC_CTX_S *>(record);
}
