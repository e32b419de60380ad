// The pool usage query's handler: the manager's request on to the local VBS of the address it names.
#include <atomic>

#include "client_pool/agent_async_ev.h"
#include "client_pool/agent_vbs_cmd.h"
#include "client_pool/agent_vbs_forward.h"
#include "config/agent_ip.h"
#include "report/pool_usage.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

constexpr uint32_t kPoolUsageNarrowIp = 16;
constexpr uint32_t kPoolUsageWideIp = 64;

// Atomic because a test may set it while a request thread reads it.
std::atomic<uint32_t> g_pool_usage_ticks{VBS_FORWARD_TICKS};

}  // namespace

int norvane_agent_get_pool_capacity(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data) {
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "req is null");
    return DA_FAIL;
  }
  // The request's version decides how wide the address field is. The buffer below has the wide
  // size, so it fits both forms.
  uint32_t ip_len = is_new_ip_struct_version(req->version) ? kPoolUsageWideIp : kPoolUsageNarrowIp;
  char ip[kPoolUsageWideIp];
  if (pool_usage_check_request(req->value, req->length, ip_len, ip, sizeof ip) != 0) return DA_FAIL;
  uint32_t vbs_code = get_cmd(static_cast<uint32_t>(req->type));
  if (vbs_code == 0) {
    ORU_LOG(ORU_LOG_ERROR, "error, can not find req->type=%d", req->type);
    return DA_ERR_TYPE;
  }
  // Takes the address off the body, so it must follow the check that copied it to ip; the send
  // below still needs it to find the VBS.
  if (op_request_del_manger_ip(req, ip_len) != 0) return DA_ERR_PARA;
  if (op_alloc_head_and_byte_order(req) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "alloc head or byte order fail");
    return DA_ERR_PARA;
  }
  // The callback is handed over with the request and gets a null args, which it ignores.
  int ret = async_ev_send_msg_2vbs(req, vbs_code, fd, user_data, g_pool_usage_ticks.load(),
                                   get_pool_capacity_callback, nullptr, ip);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "async snd msg fail,(%d).", ret);
    return ret;
  }
  return 0;
}

// A new value applies to requests sent after it, since the handler loads it at each send.
void pool_usage_TEST_set_ticks(uint32_t ticks) { g_pool_usage_ticks = ticks == 0 ? VBS_FORWARD_TICKS : ticks; }
