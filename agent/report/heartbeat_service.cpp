// The heartbeat thread: one beat every report period, and what each answer asks of the node.
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "handlers/agent_cluster_check.h"
#include "monitor/agent_watchdog.h"
#include "net_module/net_info.h"
#include "report/devinfo_publish.h"
#include "report/heartbeat.h"
#include "utility/agent_thread_slots.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"
#include "utility/oru_util.h"

heartbeat_service_config g_service_config = {DEFAULT_HEARTBEAT_REPORT_PERIOD, DEFAULT_HEARTBEAT_RPC_TIMEOUT};

namespace {

pthread_t g_heartbeat_thread;

int ScheduleForceReport(unsigned max_delay) { return RandomDelayExecute(max_delay, ForceReportAllDevInfo); }

int query_and_send_net_mask(norvane_agent_req_hdr *req) {
  if (!is_new_ip_struct_version(req->version)) {
    ORU_LOG(ORU_LOG_ERROR, "is not new ip struct version");
    return 1;
  }
  norvane_agent_rsp_hdr rsp = {};
  if (g_heartbeat_neighbours.net_get_storage_ip_netmask_v51(req, &rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "call net_get_storage_ip_netmask_v51 fail");
    free(rsp.value);
    return 1;
  }
  if (rsp.value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "value is null net mask mybe ib");
    return 0;
  }
  int result = 0;
  storage_ip_netmask_request request = {};
  if (rsp.length >= sizeof(net_ping_storage_mask_resp_v51)) {
    const auto *body = reinterpret_cast<const net_ping_storage_mask_resp_v51 *>(rsp.value);
    request.ip_netmask_num = body->storage_ip_num < 16 ? body->storage_ip_num : 16;
    for (uint32_t i = 0; i < request.ip_netmask_num; ++i) {
      snprintf(request.ip_netmask[i].src_ip, sizeof(request.ip_netmask[i].src_ip), "%.*s", 63, body->ip_mask[i].src_ip);
      snprintf(request.ip_netmask[i].netmask, sizeof(request.ip_netmask[i].netmask), "%.*s", 63,
               body->ip_mask[i].net_mask);
    }
    char ip[sizeof(g_agent_sys_val.node_manager_ip)];
    snprintf(ip, sizeof(ip), "%s", g_agent_sys_val.node_manager_ip);
    int code = notify_storage_ip_netmask(&request, ip, g_service_config.rpc_timeout);
    if (code != 0) {
      ORU_LOG(ORU_LOG_ERROR, "notify_storage_ip_netmask fail. error code:%d", code);
      result = 1;
    }
  } else {
    // A body shorter than its record cannot be read.
    ORU_LOG(ORU_LOG_ERROR, "net mask body length %u too short", rsp.length);
    result = 1;
  }
  free(rsp.value);
  return result;
}

void *agent_heartbeat_service(void *) {
  pthread_setname_np(pthread_self(), "agent_heartbeat");
  ORU_LOG(ORU_LOG_INFO, "agent heartbeat service start.");
  pthread_detach(pthread_self());
  agent_regsiter_inner_thread(AGENT_HEARTBEAT_REPORT, HEARTBEAT_REPORT_THREAD_TIME_OUT, nullptr);
  bool first_heartbeat = true;
  for (;;) {
    agent_thread_set_hb(AGENT_HEARTBEAT_REPORT);
    heartbeat_response *resp = send_heartbeat_to_uvi(first_heartbeat);
    if (resp != nullptr) {
      process_heartbeat_response(resp);
      release_heartbeat_response(resp);
      first_heartbeat = false;
    } else {
      ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "send heartbeat to uvi by grpc failed");
    }
    sleep(static_cast<unsigned>(g_service_config.report_period));
  }
  return nullptr;
}

}  // namespace

heartbeat_neighbours_t g_heartbeat_neighbours = {
    set_alarm_fetch_manager_ip, norvane_agent_check_esn, ScheduleForceReport,
    net_subhealth_ping_check,
    [] { return fe_is_ib_net() != 0; },
    [] { return be_is_ib_net() != 0; },
    net_get_storage_ip_netmask_v51, net_subhealth_receive_uvi_heart_beat,
};

int update_ping_corpus(const heartbeat_response *resp) {
  norvane_agent_req_hdr req = {};
  req.type = 0;
  req.length = resp->ping_corpus_size;
  req.version = static_cast<uint8_t>(resp->msg_version & 0xFF);
  req.value = reinterpret_cast<uint8_t *>(resp->ping_corpus);
  if (g_heartbeat_neighbours.net_subhealth_ping_check(&req) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "update ping corpus: net subhealth update ping fail");
    return 1;
  }
  if (g_heartbeat_neighbours.fe_is_ib_net() && g_heartbeat_neighbours.be_is_ib_net()) return 0;
  if (query_and_send_net_mask(&req) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "send net mask fail");
    return 1;
  }
  return 0;
}

void process_heartbeat_response(const heartbeat_response *resp) {
  if (resp == nullptr) return;
  if (resp->manager_float_ip[0] != '\0' &&
      g_heartbeat_neighbours.set_alarm_fetch_manager_ip(resp->manager_float_ip, sizeof(resp->manager_float_ip)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "process heartbeat response: set alarm manager ip fail");
  }
  if (resp->msg_version > 42) (void)g_heartbeat_neighbours.norvane_agent_check_esn(resp->cluster_esn);
  if (resp->reboot_flag) {
    if (g_heartbeat_neighbours.schedule_force_report(GetDevInfoReportCfgHandle()->delayStart) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "process heartbeat response: force report all dev info fail");
    }
    ORU_LOG(ORU_LOG_INFO, "force report all dev info finish");
  }
  if (resp->ping_corpus != nullptr && resp->ping_corpus_size != 0 && update_ping_corpus(resp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "process heartbeat response: update ping corpus fail");
  }
}

heartbeat_response *send_heartbeat_to_uvi(bool first_heartbeat) {
  ping_heart_beat_resp version = {};
  int code = g_heartbeat_neighbours.net_subhealth_receive_uvi_heart_beat(&version);
  if (code != 0) {
    ORU_LOG(ORU_LOG_ERROR, "net subhealth receive uvi heart beat failed. error code: %d", code);
    return nullptr;
  }
  heartbeat_request req = {};
  snprintf(req.ping_corpus_version, sizeof(req.ping_corpus_version), "%.*s", 15, version.version);
  req.agent_reboot_flag = first_heartbeat;
  ORU_LOG(ORU_LOG_DEBUG, "[rpc]heart_beat_version=%s", req.ping_corpus_version);
  return notify_heartbeat(&req, g_agent_sys_val.node_manager_ip, g_service_config.rpc_timeout);
}

void load_heartbeat_service_config() {
  g_service_config.report_period = get_config_int_value_by_name("heartbeat_report_period", DEFAULT_HEARTBEAT_REPORT_PERIOD);
  g_service_config.rpc_timeout = get_config_int_value_by_name("heartheat_rpc_timeout", DEFAULT_HEARTBEAT_RPC_TIMEOUT);
}

int start_agent_heartbeat_service() {
  load_heartbeat_service_config();
  int err = pthread_create(&g_heartbeat_thread, nullptr, agent_heartbeat_service, nullptr);
  if (err != 0) {
    char text[128];
    if (oru_strerror(err, text, sizeof(text)) == 0) {
      ORU_LOG(ORU_LOG_ERROR, "%s, error number = %d, error string = %s",
              "failed to create agent heartbeat service thread", err, text);
    } else {
      ORU_LOG(ORU_LOG_ERROR, "%s, error number = %d, no errno despcrition(call strerror_r failed)",
              "failed to create agent heartbeat service thread", err);
    }
    return 1;
  }
  return 0;
}
