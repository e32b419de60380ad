// The key plugin: keeps the one key blob the agent hands over (68 at start-up, 66 after a change; each
// taken only from a peer of root or the agent's user), answers the local storage processes' queries
// (56 → 57), pushes a change to them (64), collects their acknowledgements (65) and then acknowledges the
// change to the agent (67). The blob is forwarded byte for byte and never read; every buffer that held it
// is zeroed before it is freed.
//
// Threads: the dispatch thread runs the handlers and the notice events, the timer thread the one-second
// pass; everything here is guarded by g_tesk_m.tesk_lock.
#pragma once

#include <mutex>

#include "devmon/devmon_ctrl.h"
#include "net/tesk_cmd.h"
#include "utility/oru_list.h"

#define TESK_WAIT_ACK_TICKS 11

enum TESK_NOTIFY_STAT { TESK_NOTIFY_END = 0, TESK_QUERY_NOTIFY_TODO = 1, TESK_CHANGE_NOTIFY_TODO = 2 };
enum TESK_NOTIFY_RESULT { TESK_INVAILD_ACK = 0, TESK_RECEIVED_ACK = 1, TESK_WAIT_ACK = 2 };

struct tesk_watcher_t {
  nrv_watcher_t watcher;
  nrv_u8 net_point;
  TESK_NOTIFY_STAT curr_stat;
  TESK_NOTIFY_STAT next_stat;
  TESK_NOTIFY_RESULT notify_result;
  list_head_t tesk_node;  // in watcher_set or uvo_set
};

#pragma pack(push, 1)
struct tesk_watcher_key_t {
  nrv_u32 dst_nid;
  nrv_u8 dst_mid;
  nrv_u8 net_point;
  int fd;
};
#pragma pack(pop)
static_assert(sizeof(tesk_watcher_key_t) == 10);

struct notify_ack_t {
  nrv_u32 result;
  nrv_u8 reserved[64];
};
static_assert(sizeof(notify_ack_t) == 68);

// Lengths are 32-bit: the largest blob the agent sends (over 2 MiB) is kept and forwarded whole.
struct tesk_mgnt_t {
  nrv_u32 tesk_len;
  char *tesk;
  list_head_t watcher_set;
  list_head_t uvo_set;
  std::mutex tesk_lock;
  nrv_u32 init_flag;
  TESK_NOTIFY_RESULT notify_result;
  nrv_u32 wait_ack_timer;
};
extern tesk_mgnt_t g_tesk_m;
extern nrv_u8 g_mid_map[256];
extern devmon_plugin_template_t g_tesk_template;

void devmon_tesk_inner_plugin_init();
int devmon_tesk_init(void *);
int tesk_plugin_monitor_start_fn(void *);
int tesk_plugin_monitor_stop_fn(void *);
void devmon_tesk_nego_event(nrv_client_node *cn, const nrv_message_head_t *head);
// The message-table entry of 56, 65, 66 and 68.
int devmon_tesk_handler(nrv_client_node *cn, nrv_message_block_t *msg);
int devmon_tesk_handler_for_qry(nrv_client_node *cn, nrv_message_block_t *msg);
int devmon_tesk_handler_for_notify_ack(nrv_client_node *cn, nrv_message_block_t *msg);
int devmon_tesk_handler_change(nrv_client_node *cn, nrv_message_block_t *msg);
int devmon_tesk_handler_config_tesk_info(nrv_client_node *cn, nrv_message_block_t *msg);
int tesk_timer_handler(nrv_u32 timer_id);

// Tests: forgets the blob, the watchers (not freed: their connections own them) and the cycle.
void devmon_tesk_reset_for_test();
