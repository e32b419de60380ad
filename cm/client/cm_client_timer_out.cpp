// Pending request time-outs.
#include "cm_client_timer_out.h"

#include <mutex>

#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "common/cm_tracepoint.h"

// Arms a one-shot timer for a callback and, if it expires, calls that callback with a time-out
// result. A typed wrapper hands its callback and context to cm_client_setup_timer_out, which files
// a record in a hash table and starts a timer carrying the record's address. When the timer fires,
// the matching handler takes the record out of the table, calls the callback and frees the record.
// One mutex guards the table pointer and its contents, and cm_client_timer_out_ht_init has to run
// first, since filing is refused while there is no table.
static_assert(sizeof(CM_CLIENT_TIMER_OUT_CB_S) == 144, "a time-out record fills its pool's slot");

namespace {

constexpr u32 kTimerOutBuckets = 50;
// The first key is the same for all records, so the address in the second key alone tells them
// apart.
constexpr u32 kTimerOutKey1 = 0;

// The table is filed from callers' threads and emptied from the timer thread and the tear-down.
std::mutex s_cmc_cb_timer_out_mu;
tvax_hash_s *s_cmc_cb_timer_out_ht = nullptr;

// A live record's address is unique, so no counter is needed: a record at 0x7f00 is filed under
// the pair (0, 0x7f00). The address is only converted, not followed, so a stale one can be passed.
u64 TimerOutKey(const void *record) { return reinterpret_cast<uintptr_t>(record); }

// Destructor handed to the table's destruction in cm_client_timer_out_ht_finit, which holds the
// mutex. It therefore frees the record directly; cm_client_delete_timer_out would lock the same
// mutex again.
void FreePending(void *record) {
  auto *r = static_cast<CM_CLIENT_TIMER_OUT_CB_S *>(record);
  // No timer may fire on a freed record.
  cm_timer_delete(&r->cbTimer);
  cm_client_free_timer_out(r);
}

// Takes the firing record out of the table: false when the table is gone (torn down with its records;
// arg is then only an old address and is not read).
bool TakeFiring(void *arg) {
  std::lock_guard<std::mutex> g(s_cmc_cb_timer_out_mu);
  if (s_cmc_cb_timer_out_ht == nullptr) return false;
  void *found = nullptr;
  const s32 ret = tvax_hash_delete(s_cmc_cb_timer_out_ht, kTimerOutKey1, TimerOutKey(arg), &found);
  // A record a trace point supplied was never filed; it fires all the same.
  if (ret != 0) CM_LOG(CM_LOG_ERR, "tvax_hash_delete failed, ret=%d", ret);
  return true;
}

}  // namespace

// Repeated calls are harmless: an existing table is kept with its records and 0 is returned.
int32 cm_client_timer_out_ht_init(void) {
  std::lock_guard<std::mutex> g(s_cmc_cb_timer_out_mu);
  if (s_cmc_cb_timer_out_ht != nullptr) return 0;
  const s32 ret = tvax_hash_create(kTimerOutBuckets, &s_cmc_cb_timer_out_ht, CM_MODULE_ID);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "tvax_hash_create failed, ret(%d).", ret);
    s_cmc_cb_timer_out_ht = nullptr;
  }
  return ret;
}

int32 cm_client_timer_out_ht_finit(void) {
  std::lock_guard<std::mutex> g(s_cmc_cb_timer_out_mu);
  if (s_cmc_cb_timer_out_ht == nullptr) return 0;
  const s32 ret = tvax_hash_destory(s_cmc_cb_timer_out_ht, FreePending);
  // On failure the pointer is kept, so the table still counts as present and a later call tries
  // again.
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "tvax_hash_destory s_cmc_cb_timer_out_ht failed, ret=%d.", ret);
    return ret;
  }
  s_cmc_cb_timer_out_ht = nullptr;
  return 0;
}

u32 cm_client_timer_out_pending(void) {
  std::lock_guard<std::mutex> g(s_cmc_cb_timer_out_mu);
  if (s_cmc_cb_timer_out_ht == nullptr) return 0;
  u32 n = 0;
  // The address of n reaches the visitor as its second argument. The mutex is held for the whole
  // walk, so no record is filed or removed while counting.
  tvax_hash_for_each_ex(
      s_cmc_cb_timer_out_ht,
      [](void *, void *count) -> int32_t {
        ++*static_cast<u32 *>(count);
        return 0;
      },
      &n, 0);
  return n;
}

CM_CLIENT_TIMER_OUT_CB_S *cm_client_alloc_timer_out(void) {
  auto *r = static_cast<CM_CLIENT_TIMER_OUT_CB_S *>(
      cm_mem_malloc(CM_MPOOL_cmc_timer_out_cb_s, sizeof(CM_CLIENT_TIMER_OUT_CB_S)));
  // Pool memory is reset to the type's default values, so nothing from an earlier use of the slot
  // remains.
  if (r != nullptr) *r = CM_CLIENT_TIMER_OUT_CB_S{};
  return r;
}

void cm_client_free_timer_out(CM_CLIENT_TIMER_OUT_CB_S *record) {
  if (record != nullptr) cm_mem_free(CM_MPOOL_cmc_timer_out_cb_s, record);
}

// The record must not be null. Both keys are written before filing because removal looks the
// record up by the same pair. On -1 the record is not in the table and still belongs to the
// caller.
int32 cm_client_timer_out_insert(CM_CLIENT_TIMER_OUT_CB_S *record) {
  record->item.uiKey1 = kTimerOutKey1;
  record->item.ullKey2 = TimerOutKey(record);
  std::lock_guard<std::mutex> g(s_cmc_cb_timer_out_mu);
  // A missing table is turned into a parameter error, so it takes the same logging and -1 path as
  // a failed insert.
  const s32 ret = s_cmc_cb_timer_out_ht == nullptr ? TVAX_HASH_ERR_PARA
                                                   : tvax_hash_insert(s_cmc_cb_timer_out_ht, record);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "tvax_hash_insert s_cmc_cb_timer_out_ht failed, ret=%d.", ret);
    return -1;
  }
  return 0;
}

// Only unfiles the record: its memory and its timer are left alone, and a failed lookup is just
// logged.
void cm_client_timer_out_remove(CM_CLIENT_TIMER_OUT_CB_S *record) {
  std::lock_guard<std::mutex> g(s_cmc_cb_timer_out_mu);
  void *found = nullptr;
  const s32 ret = s_cmc_cb_timer_out_ht == nullptr
                      ? TVAX_HASH_ERR_PARA
                      : tvax_hash_delete(s_cmc_cb_timer_out_ht, kTimerOutKey1, TimerOutKey(record), &found);
  if (ret != 0) CM_LOG(CM_LOG_ERR, "tvax_hash_delete failed, ret=%d", ret);
}

void cm_client_delete_timer_out(CM_CLIENT_TIMER_OUT_CB_S *record) {
  // Unfiled before it is freed, so the table does not keep a pointer to released memory. Unlike
  // FreePending, this does not stop a timer.
  cm_client_timer_out_remove(record);
  cm_client_free_timer_out(record);
}

CM_CLIENT_TIMER_OUT_CB_S *cm_client_create_timer_out(void) {
  CM_CLIENT_TIMER_OUT_CB_S *r = cm_client_alloc_timer_out();
  if (r == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc for timer failed, size=%u.", (u32)sizeof(CM_CLIENT_TIMER_OUT_CB_S));
    return nullptr;
  }
  if (cm_client_timer_out_insert(r) != 0) {
    CM_LOG(CM_LOG_ERR, "insert timer_out failed.");
    // The insert failed, so there is nothing to unfile and the record goes straight back to the
    // pool.
    cm_client_free_timer_out(r);
    CM_LOG(CM_LOG_ERR, "alloc for timer failed, size=%u.", (u32)sizeof(CM_CLIENT_TIMER_OUT_CB_S));
    return nullptr;
  }
  return r;
}

// Returns 0 once the timer is started, or -1. The caller gets no handle to the record; on success
// it is freed by the handler or by the tear-down. ctx is stored as given and passed back to the
// callback, so it must stay usable until then.
int32 cm_client_setup_timer_out(CM_TIMER_HANDLER handler, void *callback, void *ctx) {
  CM_CLIENT_TIMER_OUT_CB_S *record = nullptr;
  CM_TRACEPOINT("CM_CLIENT_TIMER_OUT_CB_ALLOC_392_1_1", CM_TP_QUIET, &record);
  if (record == nullptr) record = cm_client_create_timer_out();
  if (record == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc for timer failed, size=%u.", (u32)sizeof(CM_CLIENT_TIMER_OUT_CB_S));
    return -1;
  }
  record->callback = callback;
  record->ctx = ctx;
  // Started under the table's lock, so a tear-down running now either sees no record or deletes a
  // started timer.
  std::unique_lock<std::mutex> g(s_cmc_cb_timer_out_mu);
  // The record itself is the timer's argument, and its address is the key TakeFiring looks up on
  // expiry.
  if (cm_timer_create(&record->cbTimer, CM_CLIENT_TIMER_OUT_NAME, handler, record, CM_TIMER_ONE_SHOT,
                      CM_CLIENT_TIMER_OUT_US) != 0) {
    // cm_client_delete_timer_out takes this mutex itself and std::mutex is not recursive, so it is
    // released first.
    g.unlock();
    CM_LOG(CM_LOG_ERR, "cm_timer_create failed.");
    cm_client_delete_timer_out(record);
    return -1;
  }
  return 0;
}

// A null callback is refused here because the handlers call it without checking. Results are 0 or
// 1: the -1 of cm_client_setup_timer_out becomes 1.
#define CMC_TIMER_OUT_WRAPPER(name, type, handler)                                   \
  int32 name(type cb, void *ctx) {                                                   \
    if (cb == nullptr) return 1;                                                     \
    return cm_client_setup_timer_out(handler, reinterpret_cast<void *>(cb), ctx) == 0 ? 0 : 1; \
  }
// Each callback type must be paired with the handler that casts back to it. The callback is stored
// as void *, so the compiler cannot catch a mismatch.
CMC_TIMER_OUT_WRAPPER(cm_client_setup_timer_out_result, CM_RESULT_CALLBACK, cm_client_timer_out_result_cb)
CMC_TIMER_OUT_WRAPPER(CmcSetupTimeoutResultData, CM_RESULT_DATA_CALLBACK, CmcTimeoutResultDataCb)
CMC_TIMER_OUT_WRAPPER(cm_client_setup_timer_out_view, CM_VIEW_CALLBACK, cm_client_timer_out_view_cb)
CMC_TIMER_OUT_WRAPPER(cm_client_setup_timer_out_result_view, CM_VIEW_RESULT_CALLBACK,
                      cm_client_timer_out_result_view_cb)
CMC_TIMER_OUT_WRAPPER(cm_client_setup_timer_out_seq, CM_SEQ_GENERATOR_OPEN_CALLBACK, cm_client_timer_out_seq_cb)
#undef CMC_TIMER_OUT_WRAPPER

namespace {

// Calls fire(callback, ctx) for a record still pending, then frees it.
template <typename Cb, typename Fire>
void FireTimerOut(void *arg, const char *line, Fire fire) {
  // The mutex is released again when this returns, so the callback runs unlocked and may itself
  // set up a new time-out without deadlock.
  if (!TakeFiring(arg)) return;
  auto *r = static_cast<CM_CLIENT_TIMER_OUT_CB_S *>(arg);
  CM_LOG(CM_LOG_ERR, "%s", line);
  fire(reinterpret_cast<Cb>(r->callback), r->ctx);
  cm_client_free_timer_out(r);
}

}  // namespace

void cm_client_timer_out_result_cb(void *arg) {
  FireTimerOut<CM_RESULT_CALLBACK>(arg, "call cm_client interface, timer_out.",
                                   [](CM_RESULT_CALLBACK cb, void *ctx) { cb(ctx, CM_ERROR_CODE_TIMEOUT); });
}

void CmcTimeoutResultDataCb(void *arg) {
  FireTimerOut<CM_RESULT_DATA_CALLBACK>(arg, "Call cm client interface timeout.",
                                        [](CM_RESULT_DATA_CALLBACK cb, void *ctx) {
                                          // The result lives on this stack frame, so the callback
                                          // must copy what it wants to keep before returning.
                                          CM_OP_RESULT_S data{CM_ERROR_CODE_TIMEOUT, {0}};
                                          cb(ctx, &data);
                                        });
}

void cm_client_timer_out_view_cb(void *arg) {
  // This callback type takes no result code, so a null view is all that tells it of the time-out.
  FireTimerOut<CM_VIEW_CALLBACK>(arg, "call cm_client interface, timer_out.",
                                 [](CM_VIEW_CALLBACK cb, void *ctx) { cb(ctx, nullptr); });
}

void cm_client_timer_out_result_view_cb(void *arg) {
  FireTimerOut<CM_VIEW_RESULT_CALLBACK>(
      arg, "call cm_client interface, timer_out.",
      [](CM_VIEW_RESULT_CALLBACK cb, void *ctx) { cb(ctx, CM_ERROR_CODE_TIMEOUT, nullptr); });
}

void cm_client_timer_out_seq_cb(void *arg) {
  // The callback receives an invalid handle beside the time-out code, so it has no sequence to use
  // or close.
  FireTimerOut<CM_SEQ_GENERATOR_OPEN_CALLBACK>(
      arg, "call cm client interface timer out",
      [](CM_SEQ_GENERATOR_OPEN_CALLBACK cb, void *ctx) { cb(ctx, CM_ERROR_CODE_TIMEOUT, CM_SEQ_HANDLE_INVALID); });
}
