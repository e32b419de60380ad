// The md-group view of one client, built on demand, and the coverage flush word.
#include "cm_client_diagnose_mdgroup.h"

#include <stdlib.h>

#include <memory>

#include "client/cm_client_manager.h"
#include "client/cm_client_mdgroup_msg.h"
#include "client/cm_client_ptview_manager.h"
#include "client/cm_local_service.h"
#include "client/cm_server_info.h"
#include "cm_client_diagnose_util.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "dbg.h"

using torvo::cm::client::local_service;

namespace {

struct ErrName {
  int32 code;
  const char *name;
};
constexpr ErrName kErrNames[] = {
    {0, "CM_ERROR_CODE_OK"},
    {1, "CM_ERROR_CODE_FAIL"},
    {1605633, "CM_ERROR_CODE_RESTART_DS"},
    {1605634, "CM_ERROR_CODE_PARAM_ERROR"},
    {1605635, "CM_ERROR_CODE_TIMEOUT"},
    {1605636, "CM_ERROR_CODE_NOT_EXIST"},
};

}  // namespace

const char *cmc_dbg_get_errcode_detail(int32 code) {
  for (const ErrName &e : kErrNames) {
    if (e.code == code) return e.name;
  }
  return "unknown errcode";
}

void cmc_dbg_get_mdgroup(s32 argc, char **argv) {
  if (argc < 1) {
    DBG_Print("Invalid param. argc=%d\n", argc);
    return;
  }
  const s32 client_id = atoi(argv[0]);
  cmc_diag::BigLockScope lock;
  std::shared_ptr<local_service> ls;
  // Only a missing local service stops the command; one not working is logged by the lookup.
  (void)cm_get_connected_client_instance_by_client_id(static_cast<u32>(client_id), &ls);
  if (ls == nullptr) {
    CM_LOG(CM_LOG_ERR, "Get local service for client %d failed.", client_id);
    DBG_Print("Get local serivce for client %d failed.\n", client_id);
    return;
  }
  CM_MDGROUP_VIEW_S *view = nullptr;
  const int32 ret = cm_get_mdgroup_view_asyn_inner(ls, &view);
  DBG_Print("Result: %s\n", cmc_dbg_get_errcode_detail(ret));
  DBG_Print("---------------------\n");
  if (view == nullptr) return;
  u64 pt_version = 0;
  const auto cms = ls->get_cm_server_info();
  if (cms != nullptr && cms->ptview_manager() != nullptr) pt_version = cms->ptview_manager()->ptview_version();
  DBG_Print("Domain num: %d, version: %lu\n", view->domainNum, pt_version);
  for (int32 i = 0; i < view->domainNum && view->domainViews != nullptr; ++i) {
    DBG_Print("Idx: %d, Name: %s, version: %lu\n", i, view->domainViews[i].dsName, view->domainViews[i].version);
  }
  cm_client_free_inner_mdgroup_view(view);
}

// No coverage runtime is linked into this build, so there is nothing to flush; the caller is told so
// rather than being left to think a flush happened.
int32 cm_do_gcov_flush(void) { return -1; }

void cmc_dbg_gcov_flush(s32, char **) {
  if (cm_do_gcov_flush() != 0) DBG_Print("gcov flush not supported in this build\n");
}
