// The device monitor's control block, loop-back messages and connections, watchers and plugins.
// Everything registered on the main poller runs on the dispatch thread; the connections, their send
// lists, the client map and the delayed-release list belong to that thread alone.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <unordered_map>

#include "devmon/devmon_poller.h"
#include "rivnet/nrv_message_block.h"
#include "utility/nrv_types.h"

#define NRV_MESSAGE_SEGMENT_DESC_NUM_MAX 4
#define NRV_MSG_SEG_LEN_MAX 0x1400000u       // 20 MiB per segment
#define DEVMON_DROP_BUF_LEN 1049088u         // discard buffer of a message read in drop mode
#define DEVMON_RELEASE_DELAY_SEC 2           // freed when more than this many seconds passed
#define DEVMON_MSG_VERSION 5u
#define DEVMON_SRC_NID 0x90005u

enum nrv_cn_status : nrv_u8 { CN_CREATED = 0, CN_ACCEPTED = 2, CN_NEGOTIATED = 3, CN_CLOSING = 5 };


struct nrv_client_node {
  int fd;
  nrv_poller_t *poller;
  nrv_event_t event;
  int peer_nid;
  nrv_u8 cn_status;
  nrv_message_block_t *rcving_msg;
  nrv_u32 rlen_rcved;
  nrv_u8 cur_rcvbuf_id;
  nrv_u32 rlen_segbuf_rcved[NRV_MESSAGE_SEGMENT_DESC_NUM_MAX];
  list_head_t send_msg_list;
  nrv_message_block_t *snding_msg;
  nrv_u32 wlen_sent;
  nrv_u8 cur_sndbuf_id;
  nrv_u32 wlen_segbuf_sent[NRV_MESSAGE_SEGMENT_DESC_NUM_MAX];
  list_head_t link_watch_set;
  list_head_t delay_release_node;
  long releaseTime;
  uid_t peer_uid;  // the owner of the peer's socket, judged at the accept; (uid_t)-1 until then
  bool counted;    // counted against the port's bound (devmon_bounds.h) until it closes
};

// Client connections by socket; the capacity is fixed at creation.
struct nrv_map_client_node_t {
  nrv_u32 capacity;
  std::unordered_map<int, nrv_client_node *> table;
};
// The link maps (devmon_link.h).
struct nrv_map_ipv4_link_t;
struct nrv_map_conn_detect_link_t;

struct nic_down_ctrl_t {
  nrv_poller_t *poller;
  nrv_event_t event;
  int nfd;
  nrv_u32 timer_id;
};
struct nic_error_ctrl_t {
  nrv_u32 lec_timer_id;
  nrv_u32 link_timer_id;
  nrv_u32 ib_retrans_check_id;
};

struct sub_health_ctrl_t {
  nrv_poller_t poller;
  nrv_poller_t ping_poller;
  list_head_t sub_health_event_q;
  std::mutex sub_health_event_lock;
  int loop_fd;
  nrv_map_client_node_t *map_cn;
  std::mutex *link_mgr_lock;
  nrv_map_ipv4_link_t *map_iv4l;
  std::mutex *link_conn_detect_lock;
  nrv_map_conn_detect_link_t *map_conn_detect;
  list_head_t conn_detect_del_link_q;
  list_head_t conn_detect_send_link_q;
  list_head_t delay_release_list;
  nic_down_ctrl_t down_ctrl;
  nic_error_ctrl_t error_ctrl;
};
extern sub_health_ctrl_t g_sub_health_ctrl;
extern std::mutex g_link_mgr_lock;
extern std::mutex g_link_conn_detect_lock;

// ---- Watchers and plugins ----
struct nrv_watcher_t;
typedef void (*watcher_self_destory_t)(nrv_watcher_t *watcher);
typedef void (*watcher_fnz_fn_t)(nrv_watcher_t *watcher);
struct nrv_watcher_t {
  nrv_client_node *cn;
  void *event_source;
  int type;
  watcher_self_destory_t watcher_self_destory;
  watcher_fnz_fn_t watcher_fnz;
  list_head_t link_watch_set;
  list_head_t watcher_chain;
  nrv_u8 dst_mid;
  nrv_u32 dst_nid;
};
struct devmon_event_source_t {
  int watcher_ref;
  list_head_t watcher_chain;
};
typedef int (*devmon_plugin_fn_t)(void *priv_data);
struct devmon_plugin_template_t {
  nrv_u32 fault_class;
  list_head_t node;
  const char *name;
  devmon_plugin_fn_t devmon_probe_fn;
  devmon_plugin_fn_t devmon_remove_fn;
  devmon_plugin_fn_t devmon_monitor_start_fn;
  devmon_plugin_fn_t devmon_monitor_stop_fn;
  devmon_plugin_fn_t devmon_report_cap_fn;
  devmon_plugin_fn_t devmon_report_target_fn;
  void *priv_data;
};
int devmon_plugin_sys_init();
int devmon_plugin_register(devmon_plugin_template_t *plugin);
int devmon_plugin_unregister(devmon_plugin_template_t *plugin);
int devmon_plugin_do_monitor_start(devmon_plugin_template_t *plugin);
void devmon_for_each_plugin_do(int (*func)(devmon_plugin_template_t *plugin));
int nrv_init_watcher(nrv_watcher_t *watcher);
void nrv_destory_watcher(nrv_watcher_t *watcher);
void nrv_idle_remove_watcher_from_client_node(nrv_watcher_t *watcher);

// ---- Messages ----
nrv_message_block_t *nrv_message_alloc();
// Frees the message and its segments; the segments of a key message (57, 64, 66, 68) are zeroed first.
void nrv_message_free(nrv_message_block_t *msg);
// Whether the message's segments may hold a key blob.
bool nrv_message_carries_key(const nrv_message_block_t *msg);
// 0 when the head passes: magic, at most 4 segments, each at most 20 MiB.
int nrv_message_header_check_uvo(const nrv_message_head_t *head);

// ---- Connections and the server ----
int nrv_init_sub_health_ctrl(sub_health_ctrl_t *shc);
// The loop-back server on g_devmon_loop_port: 0, or -1 (logged); when its bind failed, errno is bind's
// (EADDRINUSE: another socket holds the port).
int InitServerSocket();
int nrv_net_loop_server_accept(void *data);
nrv_client_node *nrv_create_client_node(nrv_poller_t *poller);
void nrv_destory_client_node(nrv_client_node *cn);
nrv_map_client_node_t *nrv_create_client_node_map(nrv_u32 capacity);
int nrv_map_client_node_put(nrv_map_client_node_t *map, int fd, nrv_client_node *cn);
nrv_client_node *nrv_map_client_node_get(nrv_map_client_node_t *map, int fd);
nrv_client_node *nrv_map_client_node_del(nrv_map_client_node_t *map, int fd);
void nrv_add_devmon_msg(nrv_client_node *cn, nrv_message_block_t *msg);
void nrv_msg_put(nrv_client_node *cn);
int nrv_net_conn_pre_close_uvo(nrv_client_node *cn);
void nrv_check_delay_release_conn(sub_health_ctrl_t *shc);
// Reads at most one message: 1 complete (in *out), 0 in progress or discarded, 2 peer closed, -1 error.
int tcp_conn_msg_recv_uvo(nrv_client_node *cn, nrv_message_block_t **out);
// One dispatch-thread pass: the main poller (at most wait_ms), the event queue, the delayed release.
void nrv_dev_mon_dispatch(int wait_ms);
// The owner of a loop-back peer's socket, by the shared owner look-up (socket diagnosis, or the socket
// tables' text where it cannot be asked): 0 with *uid; 1 when no process holds the peer's socket (it
// left); -1 when no look-up can be made (said once in the sub-health log).
int devmon_peer_socket_uid(int fd, uid_t *uid);
// Test hook: which of the two look-ups devmon_peer_socket_uid may use.
void TEST_devmon_peer_lookups(bool diag, bool proc_net);
// True when a socket of this user may use the port.
bool devmon_peer_uid_allowed(uid_t uid);
// True when the connection's peer may set the key (the start-up blob and a change): root or the agent's
// user, who hand the key over; the map's users (storage processes) only read it.
bool devmon_peer_sets_key(const nrv_client_node *cn);
// Any thread: has the dispatch thread close the connections of peers whose users devmon_peer_uid_allowed
// no longer admits. Nothing while the loop-back server is not up.
void devmon_peers_recheck();
// The loop-back server is up (its event queue and client map exist).
void devmon_note_serving();
// The agent ends: from now on devmon_peers_recheck hands the dispatch thread nothing (the process's
// statics go away under it). Any thread, a signal handler too.
void devmon_serving_end();

// ---- Dispatcher ----
int nrv_handle_msg(nrv_client_node *cn, nrv_message_block_t *msg);
nrv_message_block_t *nrv_construct_nego_ack(nrv_u32 dst_nid, nrv_u8 dst_mid, nrv_u8 net_point);
