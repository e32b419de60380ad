// The sequence-generator debug words: each calls the exported function and prints its outcome; the
// create and open words wait for their callback.
#include "cm_client_diagnose_seq.h"

#include <future>

#include "cm_seq.h"
#include "dbg.h"
#include "tvax_sys.h"

namespace {

// Runs the sequence-generator calls from typed words and reports each outcome as text, as the
// handlers return nothing. Each handler checks its word count before it touches argv, converts ids
// and handles through arg_u32, then makes its call. Create and open pass a stack-held OpenResult
// as the callback context and block in await_callback, so a handler does not return while its
// callback is still due.
u32 arg_u32(const char *text) { return static_cast<u32>(tvax_str_tou64(text)); }

// Shared between the handler and its callback through the ctx pointer. It sits on the handler's
// stack, so the handler must wait on done before returning. Create leaves handle at 0.
struct OpenResult {
  std::promise<void> done;
  int32 result = 0;
  CM_SEQ_HANDLE handle = 0;
};

// A call that did not start prints its code; one that did is waited for until its callback came.
bool await_callback(int32 ret, OpenResult *r) {
  if (ret != 0) {
    DBG_Print("CMC:failed, ret(0x%x).\n", static_cast<u32>(ret));
    return false;
  }
  // A callback that already ran makes this return at once. A promise hands out its future only
  // once, so call this once for each OpenResult.
  r->done.get_future().wait();
  return true;
}

}  // namespace

void cmc_dbgCreateSeq(s32 argc, char **argv) {
  if (argc < 2) {
    DBG_Print("CMC:param error.\n");
    return;
  }
  const u32 client_id = arg_u32(argv[1]);
  OpenResult r;
  const int32 ret = CM_createSeqGenerator(
      client_id, argv[0],
      [](void *ctx, int32 result) {
        auto *res = static_cast<OpenResult *>(ctx);
        res->result = result;
        // Comes after the result is stored, because the waiting handler reads it as soon as this
        // wakes it.
        res->done.set_value();
      },
      &r);
  if (!await_callback(ret, &r)) return;
  // The second of two failure stages: ret told whether the call started, r.result tells how it
  // ended.
  if (r.result != 0) {
    DBG_Print("CMC:create failed, ret(%u).\n", static_cast<u32>(r.result));
    return;
  }
  DBG_Print("CMC:create success, clientid(%u) name(%s) ret(%u).\n", client_id, argv[0], static_cast<u32>(r.result));
}

void cmc_dbgDeleteSeq(s32 argc, char **argv) {
  if (argc < 2) {
    DBG_Print("CMC:param error.\n");
    return;
  }
  const u32 client_id = arg_u32(argv[1]);
  const int32 ret = CM_deleteSeqGenerator(client_id, argv[0]);
  if (ret != 0) {
    DBG_Print("CMC:failed, ret(0x%x).\n", static_cast<u32>(ret));
    return;
  }
  DBG_Print("CMC:delete success, clientid(%u) name(%s).\n", client_id, argv[0]);
}

void cmc_dbgOpenSeqGen(s32 argc, char **argv) {
  if (argc < 2) {
    DBG_Print("CMC:param error.\n");
    return;
  }
  OpenResult r;
  const int32 ret = CM_openSeqGenerator(
      arg_u32(argv[1]), argv[0],
      [](void *ctx, int32 result, CM_SEQ_HANDLE handle) {
        auto *res = static_cast<OpenResult *>(ctx);
        res->result = result;
        res->handle = handle;
        res->done.set_value();
      },
      &r);
  if (!await_callback(ret, &r)) return;
  if (r.result != 0) {
    DBG_Print("CMC:open failed, ret[%u].\n", static_cast<u32>(r.result));
    return;
  }
  DBG_Print("CMC:open success, ret[0x%x] handle[%u]\n", static_cast<u32>(r.result), r.handle);
}

void cmc_dbgCloseSeqGen(s32 argc, char **argv) {
  if (argc < 1) {
    DBG_Print("CMC:param error.\n");
    return;
  }
  const u32 handle = arg_u32(argv[0]);
  const int32 ret = CM_closeSeqGenerator(handle);
  if (ret != 0) {
    DBG_Print("CMC:failed, ret(0x%x).\n", static_cast<u32>(ret));
    return;
  }
  DBG_Print("CMC:close success, handle(%u) ret(0x%x).\n", handle, static_cast<u32>(ret));
}

void cmc_dbgGetSeq(s32 argc, char **argv) {
  if (argc < 2) {
    DBG_Print("CMC:param error.\n");
    return;
  }
  const u32 handle = arg_u32(argv[0]);
  u64 seq = 0;
  const int32 ret = CM_getSeq(handle, tvax_str_tou64(argv[1]), &seq);
  if (ret != 0) {
    DBG_Print("CMC:failed, ret(0x%x).\n", static_cast<u32>(ret));
    return;
  }
  DBG_Print("CMC:get success, handle(%u) seq(%lu).\n", handle, seq);
}

void cmc_dbgShowSeq(s32 argc, char **argv) {
  if (argc < 1) {
    DBG_Print("CMC: param error.\n");
    return;
  }
  cm_seq_show(arg_u32(argv[0]), DBG_Print);
}
