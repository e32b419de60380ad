// Sequence generators: cluster-wide unique numbers reserved from the CM master in segments, at most 16
// generators open per process, addressed by their handle. Numbers come from the active segment under
// the table's lock; a spare is asked for in the background once the active segment is half used.
#pragma once

#include "cm_client_timer_out.h"
#include "common/cm_types.h"

#define CM_SEQ_MAX_GENERATORS 16u
#define CM_SEQ_NAME_LEN 128u
#define CM_SEQ_DEFAULT_GENERATOR "default_seq_generator"
#define CM_SEQ_FIRST_BUF_LEN 20000u
#define CM_SEQ_SPARE_BUF_LEN 10000u
#define CM_SEQ_MAX_PRE_ALLOC 9999u

typedef void (*CM_SEQ_GENERATOR_RESULT_CALLBACK)(void *ctx, int32 result);

// The request and answer bodies of commands 257 to 259, host byte order.
typedef struct cm_seq_msg_req_info_s {
  u64 pre_buf_len;
  char seq_gen_name[CM_SEQ_NAME_LEN];
} cm_seq_msg_req_info_t;
static_assert(sizeof(cm_seq_msg_req_info_t) == 136, "seq request body");
typedef struct cm_seq_msg_rsp_info_s {
  u64 start_seq_num;
  int32 result;
  u32 pad;
} cm_seq_msg_rsp_info_t;
static_assert(sizeof(cm_seq_msg_rsp_info_t) == 16, "seq answer body");

typedef enum {
  CM_ERR_SEQ_OK = 0,
  CM_ERR_SEQ_NOT_EXIST = -701,
  CM_ERR_SEQ_FAIL = -702,
  CM_ERR_SEQ_PARAM_ERR = -703,
} EN_SEQ_RETCODE;

// Exported. Open: 0 (cb follows once, with the handle or 1605635 and 0xFFFFFFFF), 1, 1605634; only
// "default_seq_generator" opens.
int32 CM_openSeqGenerator(u32 clientId, const char *name, CM_SEQ_GENERATOR_OPEN_CALLBACK cb, void *ctx);
// preAlloc consecutive numbers (at most 9999), the first in *seq: 0, 1, 1605634, 1605636 (no generator).
int32 CM_getSeq(CM_SEQ_HANDLE handle, u64 preAlloc, u64 *seq);
// Drops one open: 0 below 16, else 1605634.
int32 CM_closeSeqGenerator(CM_SEQ_HANDLE handle);
// Named generators on the server: 0 (cb follows once with 0 or 1605635), 1, 1605634.
int32 CM_createSeqGenerator(u32 clientId, const char *name, CM_SEQ_GENERATOR_RESULT_CALLBACK cb, void *ctx);
int32 CM_deleteSeqGeneratorAsyn(u32 clientId, const char *name, CM_SEQ_GENERATOR_RESULT_CALLBACK cb, void *ctx);
// Waits for the answer: 0 or 1605635; 1 when not sent; 1605634 for a null name. Never from a callback
// of this library nor under the big lock.
int32 CM_deleteSeqGenerator(u32 clientId, const char *name);

// The module's table: set up once by the library's bring-up (empty afterwards). 0.
s32 cm_seq_module_init(void);
void cm_seq_module_exit(void);
// Generators open in the table (for the module's users and tests).
u32 cm_seq_open_count(void);

// The answer handlers (request adapter callbacks, the big lock held).
void cmc_handle_alloc_seq_rsp(s32 ret, void *pCtx, const void *pRspBuf, u32 rsp_buf_len);
void cmc_handle_seq_deal_rsp(s32 ret, void *pCtx, const void *pRspBuf, u32 rsp_buf_len);

// The two buffers of the generator at handle, printed with print (nothing for an empty slot).
void cm_seq_show(CM_SEQ_HANDLE handle, void (*print)(const char *fmt, ...));
