// The heartbeat to the management service: its plain records, the gRPC client calls and the service
// thread that beats every "heartbeat_report_period" seconds and acts on each answer.
#pragma once

#include <stdint.h>

#include "net_module/net_subhealth.h"
#include "utility/nrv_req.h"

inline constexpr int DEFAULT_HEARTBEAT_REPORT_PERIOD = 120;
inline constexpr int DEFAULT_HEARTBEAT_RPC_TIMEOUT = 5;
inline constexpr uint32_t HEARTBEAT_REPORT_THREAD_TIME_OUT = 600;

struct heartbeat_request {
  char ping_corpus_version[16];
  bool agent_reboot_flag;
};

// Made by notify_heartbeat, released with release_heartbeat_response.
struct heartbeat_response {
  uint32_t msg_version;
  char manager_float_ip[64];
  char cluster_esn[32];
  bool reboot_flag;
  uint32_t ping_corpus_size;     // bytes of ping_corpus
  ip_check_req_v51 *ping_corpus;  // null when the answer carried none
};

struct ip_netmask {
  char src_ip[64];
  char netmask[64];
};

struct storage_ip_netmask_request {
  uint32_t ip_netmask_num;
  struct ip_netmask ip_netmask[16];
};

struct heartbeat_service_config {
  int report_period;  // seconds between beats
  int rpc_timeout;    // seconds, deadline of both calls
};
extern heartbeat_service_config g_service_config;

// One UpdateHeartBeat call. A new response, or null for a null argument, an empty IP, a failed call
// (which also drops the cached channel) or an answer that does not fit the record.
heartbeat_response *notify_heartbeat(const heartbeat_request *req, const char *ip, int timeout);
// Null is ignored.
void release_heartbeat_response(heartbeat_response *resp);
// One UpdateStorageIpNetmask call. 0; 1 no channel or failed call; 2001 null record or null/empty IP.
int notify_storage_ip_netmask(const storage_ip_netmask_request *req, const char *ip, int timeout);

// The services an answer updates, replaceable by tests; the real ones by default.
struct heartbeat_neighbours_t {
  int (*set_alarm_fetch_manager_ip)(const char *ip, size_t size);
  int (*norvane_agent_check_esn)(const char *esn);
  int (*schedule_force_report)(unsigned max_delay);
  int (*net_subhealth_ping_check)(norvane_agent_req_hdr *req);
  bool (*fe_is_ib_net)();
  bool (*be_is_ib_net)();
  int (*net_get_storage_ip_netmask_v51)(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
  int (*net_subhealth_receive_uvi_heart_beat)(ping_heart_beat_resp *resp);
};
extern heartbeat_neighbours_t g_heartbeat_neighbours;

// Acts on an answer, each step on its own: float IP, serial check (msg_version above 42), forced
// device report (reboot flag), ping corpus update and netmask report.
void process_heartbeat_response(const heartbeat_response *resp);
// Hands the corpus to network sub-health and reports the storage netmasks unless both storage
// networks are InfiniBand. 0 or 1.
int update_ping_corpus(const heartbeat_response *resp);
// One beat with the given reboot flag; the answer or null.
heartbeat_response *send_heartbeat_to_uvi(bool first_heartbeat);
// Loads the configuration and starts the thread "agent_heartbeat_service". 0 or 1.
int start_agent_heartbeat_service();
// The configuration as start_agent_heartbeat_service loads it.
void load_heartbeat_service_config();
