// "cmc" lines from the operator's shell, debug and CLI forms: each line reaches a handler row, the help
// list or a refusal, reading only the words it was given.
#include <stdint.h>
#include <string.h>

#include <string>

#include "client/cm_client_service_ds.h"
#include "cm_client_diagnose.h"
#include "cm_client_diagnose_cache.h"
#include "cm_client_mdns_diagnose.h"
#include "cm_client_diagnose_mdgroup.h"
#include "cm_client_diagnose_ops.h"
#include "cm_client_diagnose_seq.h"
#include "cm_client_diagnose_show.h"
#include "cm_client_diagnose_sub.h"
#include "dbg.h"

// The show commands read the live client state, which this target does not build; the line reaching
// their rows is what is fuzzed here.
void cmc_dbgFsmShow(s32, char **) {}
void cmc_dbgShowClientInfo(s32, char **) {}
void cm_clientDbgGetGlobalClock(s32, char **) {}
void cmc_dbgShowClientGlobalInfo(s32, char **) {}
void cmc_dbgShowLsView(s32, char **) {}
void cmc_dbgShowLsViewKv(s32, char **) {}
void cmc_dbgShowSubscribeInfo(s32, char **) {}
void cmc_dbgShowMemRecord(s32, char **) {}
void cmc_dbgShowGroupInfo(s32, char **) {}
void cmc_dbgShowPtviewInfo(s32, char **) {}
void cmc_dbgRecvTopicRecord(s32, char **) {}
void cmc_dbgShowSubTopicInfo(s32, char **) {}
// The client operations and sequence words call into a client this target does not build either.
void cmc_dbgGetLsView(s32, char **) {}
void cmc_dbgGetMdomainLsView(s32, char **) {}
void cmc_ns_client_dbg_open(s32, char **) {}
void cmc_client_dbg_close(s32, char **) {}
void cmc_dbgOpenCmc(s32, char **) {}
void cm_clientDbgSetHbTimeOut(s32, char **) {}
void cm_clientDbgSetHbInterval(s32, char **) {}
void cm_clientDbgSetMsgTimeOut(s32, char **) {}
void cm_clientDbgGetRiseVersion(s32, char **) {}
void cm_clientDbgGetLsInfoByKey(s32, char **) {}
void cm_client_dbg_report_ls_kv(s32, char **) {}
void cm_client_dbg_report_multi_ls_kv(s32, char **) {}
void cm_client_dbg_report_ls_kv_ex(s32, char **) {}
void cm_client_dbg_report_ds_kv(s32, char **) {}
void cmc_dbgCreateSeq(s32, char **) {}
void cmc_dbgDeleteSeq(s32, char **) {}
void cmc_dbgOpenSeqGen(s32, char **) {}
void cmc_dbgCloseSeqGen(s32, char **) {}
void cmc_dbgGetSeq(s32, char **) {}
void cmc_dbgShowSeq(s32, char **) {}

// The view words and their cache printers subscribe and read views of a client this target does not
// build.
void cmc_dbgShowClientLsView(s32, char **) {}
void cmc_dbgShowLsStateChangeList(s32, char **) {}
void cmc_dbgShowDsListForOm(s32, char **) {}
void cmc_dbgSubscribeLsView(s32, char **) {}
void cmc_dbgUnsubscribeLsView(s32, char **) {}
void cmc_dbgSubscribeMdgroupView(s32, char **) {}
void cmc_dbgUnSubscribeMdgroupView(s32, char **) {}
void cmc_gdb_get_mdgroup_view(s32, char **) {}
void cmc_dbg_findls(s32, char **) {}
void cmc_dbg_get_mdgroup(s32, char **) {}
void cmc_dbg_gcov_flush(s32, char **) {}
// The name-service words ("cmc ns...") go to the name-service client, which this target does not build:
// answered as by a client that cannot reach its service.
int32 cmc_mdns_diagnose_handler(int32, char **) { return -1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = [] {
    DBG_DiagnoseAgentInit(1, "cmclient");
    return cm_client_init_diagnose() == 0;
  }();
  if (!ready || size == 0) return 0;
  const std::string line = "cmc " + std::string(reinterpret_cast<const char *>(data) + 1, size - 1);
  dbg::OutputCapture out;
  DBG_RunLine(data[0] & 1, line.c_str());
  return 0;
}
