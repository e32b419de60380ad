// A local service: one logical service of the storage process on one CM server cluster, in one group.
// It owns its communication state, its heartbeat state machine (type 11), its subscribers and the
// clients registered on it, in order of addition; questions about the master go to its group, and a
// group that is gone answers with fixed values.
//
// _lock (a mutex) guards the client list, the LS id, the local address and the calls into the
// heartbeat machine; a client's init runs under it. Lock order: the big lock, then _lock.
#pragma once

#include <atomic>
#include <memory>

#include "cm_broadcast_hb_info.h"
#include "cm_client_types.h"
#include "cm_communicate_info.h"
#include "cm_exception.h"
#include "cm_server_info.h"
#include "common/cm_util.h"
#include "cpp/cm_dbg_table.h"
#include "common/fsm/cm_fsm.h"
#include "msg/cmc_topic_codec.h"  // cm_topic_type_e

namespace torvo {
namespace cm {
namespace client {

class cm_client;
class cmc_subscriber;
class local_service_group;

typedef struct cm_client_debug_s {
  u8 is_hb_valid;
  u8 is_rise_success;
  u8 is_drop_success;
  u8 reserve1;
  u32 reserve2;
} cm_client_debug_s;

struct global_clock_info {
  std::atomic<int64_t> global_clock_tick{0};
  int32 is_global_clock_valid = 0;
};

// The process-wide time-out of the requests a local service fills (us).
u32 get_send_msg_timeout(void);
void set_send_msg_timeout(u32 timeout);

class local_service : public std::enable_shared_from_this<local_service> {
 public:
  local_service(u32 ls_id, const std::shared_ptr<local_service_group> &group);
  ~local_service();
  local_service(const local_service &) = delete;
  local_service &operator=(const local_service &) = delete;

  // The heartbeat instance (once), the local address, the subscribers, the exception notifier and the
  // communication state. 0, -1 or the communication state's error.
  int32 init(const char *local_ip);

  // Clients.
  int32 has_repeated_client(const CM_REG_COMMON_LS_S *reg, u32 *client_id);
  // 1 unless another client of the same non-empty DS name has a command handler.
  int32 check_client_valid(const std::shared_ptr<cm_client> &client);
  // Runs the client's init and appends it: 0, or -1 (null, a second command handler for one DS name,
  // a failed init).
  int32 add_new_client(const std::shared_ptr<cm_client> &client);
  void remove_client(const std::shared_ptr<cm_client> &client);
  std::shared_ptr<cm_client> get_client(u32 client_id);
  std::shared_ptr<cm_client> get_client(const char *ds_name);
  std::shared_ptr<cm_client> get_client_have_command(const char *ds_name);
  torvo::vector<CM_HANDLE_STATUS> get_all_status_fn(const char *ds_name);
  void set_sublsview_recv_flag(const char *view_name);
  void get_all_sublsview(torvo::vector<subscribe_ls_view_t> *out);
  torvo::vector<std::shared_ptr<cm_client>> get_all_client();
  void get_all_client_id(torvo::vector<u32> *out);
  bool is_empty();
  void set_need_create_virls_later(int32 v);
  int32 need_create_virls_later();

  // The heartbeat state machine.
  void send_start_work_event();
  void send_create_client_event();
  u32 get_hb_fsm_state();
  int32 is_hb_fsm_state_valid();
  FSM_INSTANCE_S *get_hb_inst() const { return _hb_inst; }
  // The LS event the heartbeat machine could not post and posts again on its state timer
  // (CM_EVENT_TYPE_BUTT: none). Engine thread, big lock held.
  u32 get_unposted_ls_event() const { return _unposted_ls_event; }
  void set_unposted_ls_event(u32 type) { _unposted_ls_event = type; }

  u32 get_lsid();
  // The newest heartbeat a server answered with a broadcast answer since the last master answer.
  void updateBroadHbInClientInstance(uint64 sendTime, u32 serverLsid);
  void ClearBroadCastInstance() { broadcastHb_.ClearBroadCastInstance(); }
  // The last heartbeat time the time-out is judged by: the master-confirmed one, or the broadcast
  // record's when more than half of the servers answered and it is not older.
  uint64 getLastHbTimeInClientInstance();
  // The CM global clock this service took from the master's answers: only a greater tick is taken
  // (all ones is none); cleared when the session goes.
  void update_global_clock(int64_t clock);
  void clear_global_clock();
  int64_t get_global_clock_tick() { return _cm_clock_info.global_clock_tick.load(); }

  // Heartbeat timing on the CM clock (us): a heartbeat is due at interval + last send time, or at
  // once for an event; the session is timed out when now - last heartbeat exceeds the time-out (a
  // last time in the future counts as a time-out: the CM clock is monotonic).
  bool is_time_to_send_hb_request(uint64 cur_time, bool event_req);
  // In CONNECT or WORK, when due (or at once for an event) and heartbeats are switched on: a request
  // to every CM server, then cur_time becomes the last send time.
  void send_hb_request(uint64 cur_time, bool event_req);
  void fill_hb_request(CM_HB_EX_REQ_S *req, uint64 cur_time);
  // Each server gets the request (a back-end process reaches a server listing its own address as a
  // front-end peer); a default group then sets its interval: 100 ms while in false time-out unless
  // the first simple DS is a CM worker, else 500 ms.
  void broadcast_hb_request(CM_HB_EX_REQ_S *req);
  void send_hb_request_to_master(CM_HB_EX_REQ_S *req);
  bool is_hb_timeout();
  bool is_hb_false_timeout();  // under _lock
  bool is_hb_false_timeout_unsafe();
  uint64 get_lease();
  // The answer's parameters; the interval only outside a false time-out.
  void update_hb_info(uint64 interval, uint64 timeout, uint64 false_timeout);
  // In CONNECT or WORK only: both subscribers re-send the topics confirmed under another master
  // version or session (the big lock held).
  void check_sub_topic_expired();
  // Asynchronous subscriptions of the LS's subscribers. 0: res's result callback (when set) is called
  // once with the big lock released and res is freed after it (LV memory); non-zero: res is freed
  // here and nothing is called (the subscriber refused).
  int32 subscribe_lsview_async(const torvo::string &topic, u32 client_id, cmc_subscribe_res_t *res);
  int32 subscribe_ptview_async(const torvo::string &topic, u32 client_id, cmc_subscribe_res_t *res);
  int32 subscribe_mdgroup_view_async(const torvo::string &topic, u32 client_id, cmc_subscribe_res_t *res);
  int32 subscribe_view_backgroup(const torvo::string &topic, u32 client_id, cm_topic_type_e type);
  // Withdraws the client's subscription (the subscriber's non-zero result is returned with the client's
  // cached results untouched); then the client's cached results of the view go, and for an LS view the
  // cached views nobody subscribes to any more. 0.
  int32 unsubscribe_lsview(const torvo::string &topic, u32 client_id);
  int32 unsubscribe_mdgroup_view(const torvo::string &topic, u32 client_id);
  void get_mdgroup_lsview_names(const torvo::string &mdgroup, torvo::vector<torvo::string> &out);
  // Both subscribers' topics, the common one's first (the "cmc" debug command).
  void dump_subscribe_info(torvo::cm::common::cm_dbg_printer &printer);
  // Every client drops its cached results of the view (and of the md group's children).
  void clear_subview_res(const torvo::string &view_name, const torvo::vector<torvo::string> &children);
  // Ties a server message to this service's session and, with check_sno, to the order and origin of
  // the master's numbered messages: 0, or an EN_SESSION_RETCODE.
  int32 update_communicate_info(u32 master_lsid, uint64 session_id, uint64 snd_no, uint64 op_code, u32 check_sno);
  torvo::string get_local_ip();
  uint64 get_session_id() { return communicate_info.GetSessionId(); }
  void set_session_id(uint64 session) { communicate_info.SetSessionId(session); }
  void *get_communicate_msg_obj() { return communicate_info.GetCommunicateMsgObj(); }
  void PrintHbSendRecord() { cm_printSendHbRecord(&hb_send_record); }
  void PrintHbRecvRecord() { cm_printRecvHbRecord(&hb_recv_record); }

  // Sending to the master: the destination of a server (module 392, sub-module 7 in an md-domain
  // group, else 0): 0, or -1 when its address does not fit. SendMsgToServer: -1 while no master is
  // known, else the send's result (CM_MSG_TYPE_NORMAL over this service's message object).
  int32 FillSendParamServerAddr(cm_msg_send_param_s &param, const cm_server_ip_info_s &server);
  int32 SendMsgToServer(cm_msg_send_param_s &param);

  // Forwarded to the group.
  u32 get_master_lsid();
  int32 get_master_address(cm_server_ip_info_s *out);
  int32 update_master_address(u32 ls_id);
  void update_master_version(uint64 version);
  uint64 get_master_version();
  torvo::vector<cm_server_ip_info_s> get_cm_server_address();
  u32 GetCmServerNum();
  std::shared_ptr<cm_server_info> get_cm_server_info();
  torvo::string get_local_service_group_path();
  torvo::string get_group_name();
  // The subscriber of LS-view, partition-view and name-service topics; null before init.
  std::shared_ptr<cmc_subscriber> get_common_subscriber() { return common_suber_; }
  torvo::string get_cluster_name();
  int32 get_mdomain_array(torvo::vector<cm_md_info_s> &out);
  // The group's kind (CM_LOCAL_SERVICE_GROUP_*); the default kind when the group is gone.
  int32 get_group_type();

  // The bootstrap answer of a server: a newer session (or any while this one has none) is taken and
  // moves the heartbeat machine on; -2 departs; -5 tells the users INIT once per request time.
  void deal_bootstrap_ack(tvuc_eid_t src_eid, const cmc_bootstrap_res *res);
  // The master's heartbeat answer: -1 when the group is gone or the answer is of another session;
  // otherwise takes the sender as master (unless the answer is older than the last heartbeat), the
  // heartbeat parameters and the send time as last heartbeat, empties the broadcast record; 0.
  // Each client of the LS reports its state to the master again (inner message 70 to the report
  // thread), as a master of a newer version asks; the big lock held.
  void trigger_report_ls_state(const cms_master_info &master, uint64 recv_master_version);
  int32 deal_hb_ack(const CM_HB_RSP_S *rsp, u32 cm_master_ls_id, uint64 recv_master_version);

  cm_client_debug_s cmc_debug;
  cm_communicate_info communicate_info;

 private:
  int32 check_client_valid_unsafe(const std::shared_ptr<cm_client> &client);  // _lock held

  u32 _ls_id;
  torvo::string _local_ip;
  std::weak_ptr<local_service_group> _group;
  FSM_INSTANCE_S *_hb_inst = nullptr;
  u32 _unposted_ls_event = CM_EVENT_TYPE_BUTT;
  int32 _need_create_virls_later = 0;
  torvo::vector<std::shared_ptr<cm_client>> _client_array;
  global_clock_info _cm_clock_info;
  torvo::cm::common::cm_mutex_lock _lock;
  std::shared_ptr<cmc_subscriber> common_suber_;
  std::shared_ptr<cmc_subscriber> mdgroup_suber_;
  cm_broadcast_hb_info broadcastHb_;
  hb_record_s hb_recv_record;
  hb_record_s hb_send_record;
  CmException cmException_;
};

}  // namespace client
}  // namespace cm
}  // namespace torvo
