// The notification library's started state and the session states its clients report.
#include "pruv.h"

#include "pruv_internal.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace {

std::mutex g_pruvStateMutex;
bool g_pruvStarted = false;

}  // namespace

int32_t pruv_init(void) {
  std::lock_guard<std::mutex> g(g_pruvStateMutex);
  if (g_pruvStarted) return PRUV_ERROR_DOUBLE_INIT;
  pruv_local_start();
  g_pruvStarted = true;
  return PRUV_OK;
}

int32_t pruv_fini(void) {
  std::lock_guard<std::mutex> g(g_pruvStateMutex);
  if (!g_pruvStarted) return PRUV_ERROR_NOT_INIT;
  pruv_remote_stop();
  pruv_local_stop();
  g_pruvStarted = false;
  return PRUV_OK;
}

int32_t pruv_is_started(void) {
  std::lock_guard<std::mutex> g(g_pruvStateMutex);
  return g_pruvStarted ? 1 : 0;
}

namespace {

std::mutex g_session_mu;
std::map<std::pair<std::string, uint32_t>, int32_t> g_sessions;

}  // namespace

int32_t pruv_client_handle_session_event(const char *host, uint32_t ls_id, pruv_event_type_e event) {
  if (host == nullptr ||
      (event != PRUV_EVENT_TYPE_SESSION_DISCONNECT && event != PRUV_EVENT_TYPE_SESSION_CONNECT)) {
    return -1;
  }
  std::lock_guard<std::mutex> g(g_session_mu);
  g_sessions[{host, ls_id}] = event;
  return PRUV_OK;
}

int32_t pruv_client_session_state(const char *host, uint32_t ls_id) {
  if (host == nullptr) return 0;
  std::lock_guard<std::mutex> g(g_session_mu);
  auto it = g_sessions.find({host, ls_id});
  return it != g_sessions.end() ? it->second : 0;
}

namespace {

std::mutex g_itf_mu;
cm_intf g_itf[CM_PRUV_MODULE_TYPE_BUTT];
bool g_itf_set[CM_PRUV_MODULE_TYPE_BUTT];

}  // namespace

int32_t pruv_reg_cm_itf(const cm_intf *intf) {
  if (intf == nullptr || intf->type < 0 || intf->type >= CM_PRUV_MODULE_TYPE_BUTT) return -1;
  {
    std::lock_guard<std::mutex> g(g_itf_mu);
    g_itf[intf->type] = *intf;
    g_itf_set[intf->type] = true;
  }
  if (intf->regHandle != nullptr && intf->regHandle(pruv_cm_receive) != 0) return -1;
  return PRUV_OK;
}

int32_t pruv_get_cm_itf(int32_t type, cm_intf *out) {
  if (out == nullptr || type < 0 || type >= CM_PRUV_MODULE_TYPE_BUTT) return -1;
  std::lock_guard<std::mutex> g(g_itf_mu);
  if (!g_itf_set[type]) return -1;
  *out = g_itf[type];
  return PRUV_OK;
}
