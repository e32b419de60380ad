// Client instances: an LS registration made into a client on a local service of a CM server cluster,
// its close, the cluster's master look-up and the mapping of internal results to the API's.
#pragma once

#include <memory>

#include "cm_client_timer_out.h"
#include "cm_client_types.h"

namespace torvo {
namespace cm {
namespace client {
class cm_server_info;
class local_service;
}  // namespace client
}  // namespace cm
}  // namespace torvo

// Makes a client for ls: 0 with its id in *cur_client_id, else -1.
s32 cm_client_instance_init(u32 *cur_client_id, const char *host, const char *localIp, CM_REG_COMMON_LS_S *ls);
s32 cm_client_alloc_new_instance(u32 *cur_client_id, const char *host, const char *localIp, CM_REG_COMMON_LS_S *ls);
std::shared_ptr<torvo::cm::client::local_service> cm_get_exist_local_service(const std::shared_ptr<torvo::cm::client::cm_server_info> &cms,
                                                          CM_REG_COMMON_LS_S *ls);
int32 cm_client_deal_repeat_alloc_inst_request(const std::shared_ptr<torvo::cm::client::cm_server_info> &cms,
                                               const std::shared_ptr<torvo::cm::client::local_service> &ls_inst, u32 *cur_client_id,
                                               const char *localIp, CM_REG_COMMON_LS_S *ls);
int32 cm_client_deal_fresh_alloc_inst_request(const std::shared_ptr<torvo::cm::client::cm_server_info> &cms,
                                              const std::shared_ptr<torvo::cm::client::local_service> &ls_inst, u32 *cur_client_id,
                                              const char *localIp, CM_REG_COMMON_LS_S *ls);
// One client on ls_inst: 0, or -1 (a client the LS refuses leaves the manager again, its id free).
s32 cm_client_instance_create_client(CM_REG_COMMON_LS_S *ls, const std::shared_ptr<torvo::cm::client::local_service> &ls_inst,
                                     u32 *client_id);
// 0 closed (or the library is not set up), 1 when no client has the id.
s32 cm_client_instance_finit(u32 cur_client_id);

// The master LS id of a group ("cluster/group") or of the cluster holding server LS id host: 0, or 1.
int32 cm_client_get_cms_master_withlock(char *host, u32 *master_ls_id);
int32 cm_client_get_cms_master_by_srv_lsid(char *host, u32 *master_ls_id);  // the big lock held

// 0 for 0; for -101 with a callback the armed time-out's result (0, or 1); else 1.
int32 cm_client_deal_err_code(CM_RESULT_CALLBACK callback, void *ctx, int32 result);
int32 CmcDealErrCodeWithData(CM_RESULT_DATA_CALLBACK callback, void *ctx, int32 result);
// 0 for a view name, 1 for a null or empty one.
s32 cmc_check_view_name(const char *view_name);
