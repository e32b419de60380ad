/*
 * Keeps five process-wide 32-bit ids in separate atomics, so a setter on one thread and a getter
 * on another never race. The last store wins. The ids are independent of each other: a reader may
 * see one updated before the next.
 */
#include "om/nrv_om_log_ids.h"

#include <atomic>

namespace nrv_frm {

namespace {
std::atomic<nrv_u32> g_log_vbs_id{0}, g_log_vfs_id{0}, g_log_kvs_id{0}, g_log_libclient_id{0}, g_log_plogclient_id{0};
}  // namespace

void nrv_om_set_log_vbs_id(nrv_u32 id) { g_log_vbs_id = id; }
void nrv_om_set_log_vfs_id(nrv_u32 id) { g_log_vfs_id = id; }
void nrv_om_set_log_kvs_id(nrv_u32 id) { g_log_kvs_id = id; }
void nrv_om_set_log_libclient_id(nrv_u32 id) { g_log_libclient_id = id; }
void nrv_om_set_log_plogclient_id(nrv_u32 id) { g_log_plogclient_id = id; }
nrv_u32 nrv_om_get_log_vbs_id(void) { return g_log_vbs_id; }
nrv_u32 nrv_om_get_log_vfs_id(void) { return g_log_vfs_id; }
nrv_u32 nrv_om_get_log_kvs_id(void) { return g_log_kvs_id; }
nrv_u32 nrv_om_get_log_libclient_id(void) { return g_log_libclient_id; }
nrv_u32 nrv_om_get_log_plogclient_id(void) { return g_log_plogclient_id; }

}  // namespace nrv_frm
