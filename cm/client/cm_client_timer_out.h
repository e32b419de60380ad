// The time-out of an asynchronous request that could not even be queued (no memory for its request
// record): a one-shot "cmcCbTimer" of 2 s on the CM timer thread calls the caller's callback with the
// time-out result, so every such function still answers its caller once.
#pragma once

#include "cm_client_types.h"
#include "common/cm_timer.h"
#include "tvax_hash.h"

// The result and state of an operation as its result-data callback receives them.
typedef struct tagCM_STAT_S {
  u64 lsviewVersion;
} CM_STAT_S;
typedef struct tagCM_OP_RESULT_S {
  int32 result;
  CM_STAT_S stat;
} CM_OP_RESULT_S;
typedef void (*CM_RESULT_DATA_CALLBACK)(void *ctx, CM_OP_RESULT_S *data);
typedef u32 CM_SEQ_HANDLE;
#define CM_SEQ_HANDLE_INVALID 0xFFFFFFFFu
typedef void (*CM_SEQ_GENERATOR_OPEN_CALLBACK)(void *ctx, int32 result, CM_SEQ_HANDLE handle);

// One pending time-out (pool CM_MPOOL_cmc_timer_out_cb_s).
typedef struct tgaCM_CLIENT_TIMER_OUT_CB_S {
  tvax_hash_data_s item;  // keyed by the record's own address
  void *ctx;
  void *callback;
  CM_TIMER_S cbTimer;
} CM_CLIENT_TIMER_OUT_CB_S;

#define CM_CLIENT_TIMER_OUT_NAME "cmcCbTimer"
#define CM_CLIENT_TIMER_OUT_US 2000000ull

// The pending table: made after the CM timer module starts, destroyed before it stops. 0, or the
// platform's code.
int32 cm_client_timer_out_ht_init(void);
// Deletes each pending record's timer and frees it, then the table. 0, or the platform's code.
int32 cm_client_timer_out_ht_finit(void);
// Records pending in the table (0 without a table).
u32 cm_client_timer_out_pending(void);

CM_CLIENT_TIMER_OUT_CB_S *cm_client_alloc_timer_out(void);
void cm_client_free_timer_out(CM_CLIENT_TIMER_OUT_CB_S *record);
int32 cm_client_timer_out_insert(CM_CLIENT_TIMER_OUT_CB_S *record);
void cm_client_timer_out_remove(CM_CLIENT_TIMER_OUT_CB_S *record);
void cm_client_delete_timer_out(CM_CLIENT_TIMER_OUT_CB_S *record);
CM_CLIENT_TIMER_OUT_CB_S *cm_client_create_timer_out(void);

// Arms one time-out whose timer calls handler with the record: 0, or -1.
int32 cm_client_setup_timer_out(CM_TIMER_HANDLER handler, void *callback, void *ctx);
// The five forms: 0 armed; 1 for a null callback (nothing armed) or when arming failed.
int32 cm_client_setup_timer_out_result(CM_RESULT_CALLBACK cb, void *ctx);
int32 CmcSetupTimeoutResultData(CM_RESULT_DATA_CALLBACK cb, void *ctx);
int32 cm_client_setup_timer_out_view(CM_VIEW_CALLBACK cb, void *ctx);
int32 cm_client_setup_timer_out_result_view(CM_VIEW_RESULT_CALLBACK cb, void *ctx);
int32 cm_client_setup_timer_out_seq(CM_SEQ_GENERATOR_OPEN_CALLBACK cb, void *ctx);

// The timer handlers (arg: the record).
void cm_client_timer_out_result_cb(void *arg);
void CmcTimeoutResultDataCb(void *arg);
void cm_client_timer_out_view_cb(void *arg);
void cm_client_timer_out_result_view_cb(void *arg);
void cm_client_timer_out_seq_cb(void *arg);
