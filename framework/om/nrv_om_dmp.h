// Run-time attribute changes (debug sub-command 41): up to eight name/value pairs of the global (201)
// or pool (202) section recorded, applied and handed to each attribute's change callback. A callback
// finishes at once or answers 128 and sends its result later as one of six callback messages; the
// request is answered when every pair has its result. Callback messages are taken only from modules of
// this process and only for a request still waiting for them.
#pragma once

#include "nrv_message_block.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

#define DYNAMIC_MOD_PARA_ADD 0
#define DYNAMIC_MOD_PARA_MOD 1
#define DYNAMIC_MOD_PARA_DEL 2
#define DYNAMIC_MOD_PARA_NOT_SUPPORTTED 1
#define DYNAMIC_MOD_PARA_INTERNAL_ERROR 2
#define DYNAMIC_MOD_PARA_NOT_SUPPORTTED_OR_INTERNAL_ERROR 3
#define DYNAMIC_MOD_PARA_CONTINUE 128
#define DYNAMIC_MOD_PARA_MAX_PAIRS 8

#pragma pack(push, 1)
typedef struct dynamic_pair {
  char name[48];
  char value[64];
  nrv_s32 ret;
  nrv_s32 has_ack;
} dynamic_pair_t;

typedef struct dynamic_mod_para {
  nrv_u32 sub_cmd;
  nrv_s32 seg;
  nrv_s32 op;
  nrv_s32 num;
  dynamic_pair_t pairs[DYNAMIC_MOD_PARA_MAX_PAIRS];
} dynamic_mod_para_t;

typedef struct dmp_cb {
  nrv_u64 msg;  // the request message's address, as the change callback was given it
  nrv_s32 para_idx;
  nrv_s32 ret;
} dmp_cb_t;
#pragma pack(pop)
static_assert(sizeof(dynamic_pair_t) == 120, "a pair is 120 bytes");
static_assert(sizeof(dynamic_mod_para_t) == 976, "the change record is 976 bytes");
static_assert(sizeof(dmp_cb_t) == 16, "the callback record is 16 bytes");

void om_dynamic_mod_para(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid);
nrv_int _om_dynamic_mod_para(nrv_message_block_t *frm_msg, dynamic_mod_para_t *rsp);
nrv_s32 _om_dynamic_mod_para_cb_check(nrv_message_block_t *frm_msg);
void _om_dynamic_mod_para_cb(nrv_message_block_t *frm_msg);
void om_dynamic_ack_to_di(nrv_message_block_t *frm_msg);
// Makes _om_dynamic_mod_para_cb the OM loop's row for the six callback message types.
void nrv_om_dmp_install(void);
// Requests waiting for callback messages.
nrv_u32 nrv_om_dmp_pending(void);

}  // namespace nrv_frm
