// Local services: set-up, clients, the heartbeat machine and the questions forwarded to the group.
#include "cm_local_service.h"

#include <string.h>

#include <new>

#include "cm_client.h"
#include "cm_client_bootstrap.h"
#include "cm_client_report_req.h"
#include "cm_client_ls_event.h"
#include "cm_client_fsm.h"
#include "cm_client_subscriber.h"
#include "cm_local_service_group.h"
#include "common/cm_log.h"
#include "common/cm_timer.h"
#include "safemem.h"

namespace torvo {
namespace cm {
namespace client {

namespace {

using torvo::cm::common::cm_mutex_lock_guard;

u32 g_send_msg_timeout = 6000000;

// A null name matches no client, so the lookups by name answer nullptr or an empty list for it.
bool same_ds_name(const cm_client &c, const char *ds_name) {
  return ds_name != nullptr && c.get_ds_name().compare(ds_name) == 0;
}

}  // namespace

u32 get_send_msg_timeout(void) { return g_send_msg_timeout; }
void set_send_msg_timeout(u32 timeout) { g_send_msg_timeout = timeout; }

// The subscribers cannot be created here: they need shared_from_this, which works only once a
// shared_ptr owns the object, so init does that. The clock starts at tick 0 and marked invalid
// until update_global_clock takes a first positive value.
local_service::local_service(u32 ls_id, const std::shared_ptr<local_service_group> &group)
    : cmc_debug{}, communicate_info(ls_id), _ls_id(ls_id), _group(group), cmException_(ls_id) {
  cmc_debug.is_hb_valid = 1;
  cmc_debug.is_rise_success = 1;
  cmc_debug.is_drop_success = 1;
  _cm_clock_info.global_clock_tick.store(0);
  _cm_clock_info.is_global_clock_valid = 0;
  CmInitHbRecord(&hb_recv_record);
  CmInitHbRecord(&hb_send_record);
}

// The heartbeat machine goes first because it was given a raw pointer to this object and must not
// outlive its clients and records. _hb_inst is null when init never ran or could not allocate it.
// The crash notifier leaves the exception chain when cmException_ is destroyed, after this body.
local_service::~local_service() {
  CM_LOG(CM_LOG_INFO, "free hb inst: %p", static_cast<void *>(_hb_inst));
  if (_hb_inst != nullptr) (void)fsmFreeInstance(_hb_inst);
  _client_array.clear();
  CmFinitHbRecord(&hb_recv_record);
  CmFinitHbRecord(&hb_send_record);
}

// The object must already be owned by a shared_ptr. The steps run in order and the first failure
// that matters ends the set-up; a machine already allocated is then kept, freed by the destructor
// or reused by a further call. The last step, the endpoint and heartbeat parameters, gives the
// result.
int32 local_service::init(const char *local_ip) {
  if (_hb_inst == nullptr) {
    char name[FSM_NAME_LEN] = {0};
    if (snprintf_s(name, sizeof(name), sizeof(name) - 1, "client_hb_%u", _ls_id) < 0) {
      CM_LOG(CM_LOG_WARN, "CMC: cpy fsm name failed");
    }
    _hb_inst = fsmAllocInstance(FSM_TYPE_CLIENT_HB, name, this);
    if (_hb_inst == nullptr) {
      CM_LOG(CM_LOG_ERR, "CMC: fsmAllocInstance failed");
      return -1;
    }
  }
  // A null address leaves _local_ip as it was, yet is still handed on to communicate_info below.
  // The copy may run out of memory, which becomes -1 here instead of an exception for the caller.
  try {
    if (local_ip != nullptr) {
      cm_mutex_lock_guard guard(_lock);
      _local_ip = local_ip;
    }
  } catch (const std::bad_alloc &) {
    return -1;
  }
  common_suber_ = cmc_subscriber_factory::create(CM_TOPIC_TYPE_LSVIEW, shared_from_this());
  if (common_suber_ == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: Create common suber failed.");
    return -1;
  }
  mdgroup_suber_ = cmc_subscriber_factory::create(CM_TOPIC_TYPE_MDGROUP_VIEW, shared_from_this());
  if (mdgroup_suber_ == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: Create mdgroup suber failed.");
    return -1;
  }
  // Not fatal: without the chain entry a crash is noticed by the heartbeat time-out instead of at
  // once.
  if (cmException_.init() != 0) CM_LOG(CM_LOG_WARN, "CM init exception failed.");
  return communicate_info.Init(local_ip);
}

// Returns 1 with the id of the first matching client. Null arguments also answer 0, the same as no
// match, and *client_id is written only when the answer is 1.
int32 local_service::has_repeated_client(const CM_REG_COMMON_LS_S *reg, u32 *client_id) {
  if (reg == nullptr || client_id == nullptr) return 0;
  cm_mutex_lock_guard guard(_lock);
  for (auto &c : _client_array) {
    if (c->is_same_client(reg) == 1) {
      *client_id = c->get_client_id();
      return 1;
    }
  }
  return 0;
}

int32 local_service::check_client_valid(const std::shared_ptr<cm_client> &client) {
  cm_mutex_lock_guard guard(_lock);
  return check_client_valid_unsafe(client);
}

// For callers that already hold _lock. Keeps the rule of one command handler per data source name:
// with a "ds1" client that has a handler in the list, another "ds1" is invalid (0). Clients with
// an empty name never conflict. Whether the new client has a handler itself is not looked at here;
// add_new_client asks that first, so a second "ds1" without a handler is still added.
int32 local_service::check_client_valid_unsafe(const std::shared_ptr<cm_client> &client) {
  if (client == nullptr) return 0;
  for (auto &c : _client_array) {
    if (!c->get_ds_name().empty() && c->get_ds_name() == client->get_ds_name() &&
        c->get_handle_command_fn() != nullptr) {
      CM_LOG(CM_LOG_ERR, "CMC: handleCommand(%p) is not nullptr, lsId=%u, ds_name=%s, client_id=%u.",
             reinterpret_cast<void *>(c->get_handle_command_fn()), _ls_id, c->get_ds_name().c_str(),
             c->get_client_id());
      return 0;
    }
  }
  return 1;
}

// The check, the client's own init and the insertion happen under one hold of _lock, so two
// threads adding handlers for the same name cannot both pass the check. For the same reason
// client->init must not wait for another thread that needs _lock.
int32 local_service::add_new_client(const std::shared_ptr<cm_client> &client) {
  if (client == nullptr) return -1;
  cm_mutex_lock_guard guard(_lock);
  if (client->get_handle_command_fn() != nullptr && check_client_valid_unsafe(client) != 1) {
    CM_LOG(CM_LOG_ERR, "CMC: check_client_valid failed ds_name=%s", client->get_ds_name().c_str());
    return -1;
  }
  if (client->init() != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: CMClient init failed, ds_name=%s", client->get_ds_name().c_str());
    return -1;
  }
  try {
    _client_array.push_back(client);
  } catch (const std::bad_alloc &) {
    CM_LOG(CM_LOG_ERR, "CMC: CMClient init failed, ds_name=%s", client->get_ds_name().c_str());
    return -1;
  }
  return 0;
}

// Clients are matched by id, not by pointer, and an unknown id changes nothing. The return right
// after erase is needed because erase invalidates the iterator.
void local_service::remove_client(const std::shared_ptr<cm_client> &client) {
  if (client == nullptr) return;
  cm_mutex_lock_guard guard(_lock);
  for (auto it = _client_array.begin(); it != _client_array.end(); ++it) {
    CM_LOG(CM_LOG_INFO, "it->client_id: %u, inpue client_id: %u", (*it)->get_client_id(), client->get_client_id());
    if ((*it)->get_client_id() == client->get_client_id()) {
      _client_array.erase(it);
      return;
    }
  }
}

// The returned shared_ptr keeps the client alive for the caller even if remove_client drops it
// from the list meanwhile.
std::shared_ptr<cm_client> local_service::get_client(u32 client_id) {
  cm_mutex_lock_guard guard(_lock);
  for (auto &c : _client_array) {
    if (c->get_client_id() == client_id) return c;
  }
  return nullptr;
}

std::shared_ptr<cm_client> local_service::get_client(const char *ds_name) {
  cm_mutex_lock_guard guard(_lock);
  for (auto &c : _client_array) {
    if (same_ds_name(*c, ds_name)) return c;
  }
  return nullptr;
}

std::shared_ptr<cm_client> local_service::get_client_have_command(const char *ds_name) {
  cm_mutex_lock_guard guard(_lock);
  for (auto &c : _client_array) {
    if (c->get_handle_command_fn() != nullptr && same_ds_name(*c, ds_name)) return c;
  }
  return nullptr;
}

// Unlike the command handler, several clients of one name may each have a status handler, so all
// of them are collected. The caller gets a copy and can call them without _lock. When memory runs
// out the list is emptied, so a partial one is never taken for complete.
torvo::vector<CM_HANDLE_STATUS> local_service::get_all_status_fn(const char *ds_name) {
  torvo::vector<CM_HANDLE_STATUS> out;
  try {
    cm_mutex_lock_guard guard(_lock);
    for (auto &c : _client_array) {
      if (c->get_handle_status_fn() != nullptr && same_ds_name(*c, ds_name)) out.push_back(c->get_handle_status_fn());
    }
  } catch (const std::bad_alloc &) {
    out.clear();
  }
  return out;
}

void local_service::set_sublsview_recv_flag(const char *view_name) {
  cm_mutex_lock_guard guard(_lock);
  for (auto &c : _client_array) c->set_sublsview_recv_flag(view_name);
}

void local_service::get_all_sublsview(torvo::vector<subscribe_ls_view_t> *out) {
  if (out == nullptr) return;
  cm_mutex_lock_guard guard(_lock);
  for (auto &c : _client_array) c->get_all_sublsview_array(*out);
}

// The copy is made before the guard is released, so it is a consistent snapshot that can be walked
// without _lock, as trigger_report_ls_state does. An empty result can also mean that memory ran
// out.
torvo::vector<std::shared_ptr<cm_client>> local_service::get_all_client() {
  try {
    cm_mutex_lock_guard guard(_lock);
    return _client_array;
  } catch (const std::bad_alloc &) {
    return {};
  }
}

// Ids are appended to what *out already holds, and those added before a memory failure stay in it.
void local_service::get_all_client_id(torvo::vector<u32> *out) {
  if (out == nullptr) return;
  try {
    cm_mutex_lock_guard guard(_lock);
    for (auto &c : _client_array) out->push_back(c->get_client_id());
  } catch (const std::bad_alloc &) {
    CM_LOG(CM_LOG_ERR, "CMC: no memory to list the clients of ls %u", _ls_id);
  }
}

bool local_service::is_empty() {
  cm_mutex_lock_guard guard(_lock);
  return _client_array.empty();
}

void local_service::set_need_create_virls_later(int32 v) {
  cm_mutex_lock_guard guard(_lock);
  _need_create_virls_later = v;
}

int32 local_service::need_create_virls_later() {
  cm_mutex_lock_guard guard(_lock);
  return _need_create_virls_later;
}

void local_service::send_start_work_event() {
  cm_mutex_lock_guard guard(_lock);
  (void)fsmSendEvent(_hb_inst, FSM_EVENT_START_WORK, nullptr);
}

void local_service::send_create_client_event() {
  cm_mutex_lock_guard guard(_lock);
  (void)fsmSendEvent(_hb_inst, FSM_EVENT_CLIENT_CREATE_VIR_LS, nullptr);
}

u32 local_service::get_hb_fsm_state() {
  cm_mutex_lock_guard guard(_lock);
  return _hb_inst != nullptr ? fsmGetState(_hb_inst) : static_cast<u32>(CM_CLIENT_HB_STATE_INIT);
}

// The state is fetched once and compared twice; fetching it for each comparison could miss a
// machine that moves between the two states in the meantime.
int32 local_service::is_hb_fsm_state_valid() {
  const u32 state = get_hb_fsm_state();
  return state == CM_CLIENT_HB_STATE_CONNECT || state == CM_CLIENT_HB_STATE_WORK ? 1 : 0;
}

u32 local_service::get_lsid() {
  cm_mutex_lock_guard guard(_lock);
  return _ls_id;
}

torvo::string local_service::get_local_ip() {
  try {
    cm_mutex_lock_guard guard(_lock);
    return _local_ip;
  } catch (const std::bad_alloc &) {
    return torvo::string();
  }
}

void local_service::updateBroadHbInClientInstance(uint64 sendTime, u32 serverLsid) {
  broadcastHb_.UpdateBroadHbInClientInstance(sendTime, serverLsid);
}

// The later of the last direct answer and the time vouched for by a majority of broadcasts. With 5
// servers half is 2, so at least 3 entries are needed and the time is asked for 3. UINT64_MAX must
// be excluded explicitly, since it would pass the comparison and replace a real time. Once the
// group is gone the server count is 0 and a single entry is enough.
uint64 local_service::getLastHbTimeInClientInstance() {
  uint64 last = communicate_info.GetLastHbTime();
  const u32 half = GetCmServerNum() / 2;
  if (broadcastHb_.GetHbArraySize() > half) {
    const uint64 broadcast = broadcastHb_.GetLastBroadCastTime(half + 1);
    if (broadcast != UINT64_MAX && broadcast >= last) last = broadcast;
  }
  return last;
}

// A clock of -1 is ignored and the tick only moves forward. After clear_global_clock the tick is 0
// again, so any positive clock is accepted, even one below the earlier tick.
void local_service::update_global_clock(int64_t clock) {
  if (clock == -1) return;
  if (_cm_clock_info.global_clock_tick.load() < clock) {
    _cm_clock_info.global_clock_tick.store(clock);
    _cm_clock_info.is_global_clock_valid = 1;
  }
}

// An event-driven request goes out regardless of the interval. Otherwise, with the last send at
// 10000000 and an interval of 500000, the next is due from 10500000 on, that moment included.
bool local_service::is_time_to_send_hb_request(uint64 cur_time, bool event_req) {
  if (event_req) return true;
  return cur_time >= communicate_info.GetClientHbInterval() + communicate_info.GetLastSendTime();
}

// Failing to find the master affects only the log lines, not the verdict. The current time is read
// after the last heartbeat time on purpose: the difference is unsigned, so a heartbeat stored
// between swapped reads could make it wrap and look like a time-out. With a time-out of 5000000
// and a last time of 10000000, 15000000 is still in time and 15000001 is not.
bool local_service::is_hb_timeout() {
  const uint64 last = getLastHbTimeInClientInstance();
  cm_server_ip_info_s master{};
  if (get_master_address(&master) != 0) CM_LOG(CM_LOG_ERR, "CMC: get master address failed.");
  const u32 master_lsid = get_master_lsid();
  if (master_lsid == 0) CM_LOG(CM_LOG_ERR, "CMC: get master lsid failed.");
  const uint64 now = cm_get_cur_time();
  const uint64 timeout = communicate_info.GetClientHbTimeout();
  if (now - last <= timeout) return false;
  CM_LOG(CM_LOG_ERR,
         "Hb time out, cur_time=%lu, last_hb_time=%lu, hb_timeout=%lu,local_lsid=%u, master_lsid=%u, master_ip=%s", now,
         last, timeout, get_lsid(), master_lsid, master.ip);
  return true;
}

// Counts only direct answers, not the broadcasts that getLastHbTimeInClientInstance also accepts.
// A service kept alive by broadcasts alone can thus be in false time-out without being timed out.
bool local_service::is_hb_false_timeout_unsafe() {
  const uint64 last = communicate_info.GetLastHbTime();
  const uint64 now = cm_get_cur_time();
  const uint64 false_timeout = communicate_info.GetClientHbFalseTimeout();
  if (now - last <= false_timeout) return false;
  CM_LOG(CM_LOG_WARN, "Hb false time out, cur_time=%lu, last_hb_time=%lu, hb_false_timeout=%lu", now, last,
         false_timeout);
  return true;
}

bool local_service::is_hb_false_timeout() {
  cm_mutex_lock_guard guard(_lock);
  return is_hb_false_timeout_unsafe();
}

// Built from the direct heartbeat time only, so the lease can end before is_hb_timeout reports a
// time-out when broadcasts are still arriving.
uint64 local_service::get_lease() { return communicate_info.GetLastHbTime() + communicate_info.GetClientHbTimeout(); }

// While the heartbeat is late, the interval in force is kept and only the two time-outs are taken
// over. Lateness is judged by the stored last heartbeat time, so a caller that also updates that
// time has to mind the order. Zero values are ignored by the setters.
void local_service::update_hb_info(uint64 interval, uint64 timeout, uint64 false_timeout) {
  if (!is_hb_false_timeout()) communicate_info.SetClientHbInterval(interval);
  communicate_info.SetClientHbTimeout(timeout);
  communicate_info.SetClientHbFalseTimeout(false_timeout);
}

void local_service::clear_global_clock() {
  _cm_clock_info.global_clock_tick.store(0);
  _cm_clock_info.is_global_clock_valid = 0;
}

// The session is checked first, so a message of another session is refused even when check_sno is
// 0. AcceptSndNo compares and stores in one step: with 7 acknowledged, message 8 from the master
// returns 0 and is stored, and the same 8 again gets CM_MSG_NO_INVALID. Once the group is gone the
// master id is 0, so a numbered message from any other id is refused.
int32 local_service::update_communicate_info(u32 master_lsid, uint64 session_id, uint64 snd_no, uint64 op_code,
                                             u32 check_sno) {
  if (session_id != communicate_info.GetSessionId()) return CM_SESSION_INVALID;
  if (check_sno == 0) return 0;
  const u32 master = get_master_lsid();
  uint64 ack_no = 0;
  const int32 ret = communicate_info.AcceptSndNo(snd_no, master_lsid == master, &ack_no);
  if (ret == CM_MSG_NO_INVALID) {
    CM_LOG(CM_LOG_DEBUG,
           "Msg snd_no is invalid, ls_id=%u, session_id=%lu, pClient_instance->ack_no=%lu, snd_no=%lu, opcode=%lu.",
           get_lsid(), session_id, ack_no, snd_no, op_code);
  } else if (ret == CM_MSG_NOT_FROM_MASTER) {
    CM_LOG(CM_LOG_WARN, "Msg from src_ls_id=%u, is not come from cm_master=%u.", master_lsid, master);
  }
  return ret;
}

// The group is held only weakly. This and the accessors like it lock it for the length of the call
// and fall back to a neutral answer, here 0, when it no longer exists.
u32 local_service::get_master_lsid() {
  std::shared_ptr<local_service_group> group = _group.lock();
  return group != nullptr ? group->get_master_lsid() : 0;
}

int32 local_service::get_master_address(cm_server_ip_info_s *out) {
  std::shared_ptr<local_service_group> group = _group.lock();
  return group != nullptr ? group->get_master_address(out) : -1;
}

int32 local_service::update_master_address(u32 ls_id) {
  std::shared_ptr<local_service_group> group = _group.lock();
  return group != nullptr ? group->update_master_address(ls_id) : -1;
}

void local_service::update_master_version(uint64 version) {
  if (std::shared_ptr<local_service_group> group = _group.lock()) group->update_master_version(version);
}

uint64 local_service::get_master_version() {
  std::shared_ptr<local_service_group> group = _group.lock();
  return group != nullptr ? group->get_master_version() : 0;
}

int32 local_service::get_group_type() {
  std::shared_ptr<local_service_group> group = _group.lock();
  return group != nullptr ? static_cast<int32>(group->get_type()) : static_cast<int32>(CM_LOCAL_SERVICE_GROUP_DEFAULT);
}

// Acts on the server's return code: success installs the new session, a refusal sends the machine
// a depart event, an init answer may raise an event, and other codes are only logged.
void local_service::deal_bootstrap_ack(tvuc_eid_t src_eid, const cmc_bootstrap_res *res) {
  if (res == nullptr) return;
  if (_group.lock() == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: get group failed, unexpected");
    return;
  }
  const unsigned long eid = static_cast<unsigned long>(src_eid);
  switch (res->retcode) {
    case CMC_BOOTSTRAP_SUCCESS: {
      const uint64 session = get_session_id();
      // A session must be newer than the current one, which filters repeated and late answers:
      // with 77 in force, 76 and 77 are dropped and 78 is taken. A current value of UINT64_MAX
      // accepts any session.
      if (res->session_id <= session && session != UINT64_MAX) {
        CM_LOG(CM_LOG_INFO, "CMC: recived old bootstrap_ack from %u, current session is  %lu old session is %lu",
               res->cm_master.cm_id, static_cast<unsigned long>(session), static_cast<unsigned long>(res->session_id));
        return;
      }
      (void)update_master_address(res->cm_master.cm_id);
      // The master, its version and the session data are all stored before the event is sent, so
      // the machine finds the new values when it handles the acknowledgement.
      update_master_version(res->cm_master.masterVersion);
      communicate_info.UpdateByBootstrap(res);
      if (_hb_inst != nullptr) (void)fsmSendEvent(_hb_inst, FSM_EVENT_CM_CLIENT_BOOTSTRAP_ACK, nullptr);
      CM_LOG(CM_LOG_INFO,
             "Receive bootstrap ack from src_eid(0x%lx), ls_id=%u ,session_id=%llu, masterVersion[%llu], "
             "cmMasterLsId=%u.",
             eid, res->cm_client.ls_id, static_cast<unsigned long long>(res->session_id),
             static_cast<unsigned long long>(res->cm_master.masterVersion), res->cm_master.cm_id);
      return;
    }
    case CMC_BOOTSTRAP_INVALID_DO_NOT_START:
      if (_hb_inst != nullptr) (void)fsmSendEvent(_hb_inst, FSM_EVENT_CLIENT_DEPART, nullptr);
      CM_LOG(CM_LOG_ERR, "Invalid ls_id, src_eid=0x%lx, ls_id=%u, ret=%d.", eid, res->cm_client.ls_id, res->retcode);
      return;
    case CMC_BOOTSTRAP_INIT:
      // Answers that carry the same request time raise the event once: a second 10 is not later
      // than the stored 10. A time of 0 passes on each answer.
      if (communicate_info.UpdateBootstrapSendTime(res->sendReqTimeStamp)) {
        CM_LOG(CM_LOG_INFO, "Receive bootstrap init ack, serverLsid=%u, cmcLsid=%u", res->cm_master.cm_id,
               res->cm_client.ls_id);
        (void)cm_sendLsEvent(this, CM_EVENT_TYPE_INIT);
      }
      return;
    default:
      CM_LOG(CM_LOG_ERR, "Receive bootstap ret err from src_eid=0x%lx, ls_id=%u, ret=%d.", eid, res->cm_client.ls_id,
             res->retcode);
      return;
  }
}

// Sends one report per client from a snapshot, without holding _lock, and a failed report does not
// stop the rest. The received version is not stored here, so later heartbeat answers trigger
// reports again until the group's own version has caught up.
void local_service::trigger_report_ls_state(const cms_master_info &master, uint64 recv_master_version) {
  const torvo::string group = get_group_name();
  const torvo::string cluster = get_cluster_name();
  constexpr u64 kReportLogRate = 5;  // a ceiling of 300 tokens: one report per client at each change
  for (const std::shared_ptr<cm_client> &client : get_all_client()) {
    if (client == nullptr) continue;
    const int32 ret = cm_lsReportStateTriggeredByHB(master.address.ip, master.address.ls_id, cluster.c_str(),
                                                    group.c_str(), get_lsid(), client->get_ds_name().c_str(),
                                                    recv_master_version);
    if (ret != 0) {
      CM_LOG_LIMITED_(CM_LOG_ERR, CM_LOG_COMMON_INTERVAL, kReportLogRate, false, "CM_HB: send ls report kv state msg failed.");
    } else {
      CM_LOG_LIMITED_(CM_LOG_INFO, CM_LOG_COMMON_INTERVAL, kReportLogRate, false, "CM_HB: send ls report kv state msg ok.");
    }
  }
}

// rsp must not be null. An answer for another session is refused before anything changes. After
// that the order matters: master first, then the reports, the parameters, the heartbeat time and
// last the broadcasts.
int32 local_service::deal_hb_ack(const CM_HB_RSP_S *rsp, u32 cm_master_ls_id, uint64 recv_master_version) {
  std::shared_ptr<local_service_group> group = _group.lock();
  if (group == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: group is nullptr");
    return -1;
  }
  const uint64 session = get_session_id();
  if (rsp->session_id != session) {
    CM_LOG(CM_LOG_WARN, "invalid session_id, rcv=%lu, exp=%lu", static_cast<unsigned long>(rsp->session_id),
           static_cast<unsigned long>(session));
    return -1;
  }
  // Example: with the last heartbeat time at 10000000, an answer from another server to a request
  // sent at 9000000 leaves the master as it is, while one sent at 10000000 or later makes that
  // server the master. The rest of the answer is processed in both cases.
  const u32 old_master = group->get_master_lsid();
  const uint64 cached_version = group->get_master_version();
  // A late answer of the former master never takes the master role back.
  if (old_master != cm_master_ls_id && rsp->client_send_time >= getLastHbTimeInClientInstance()) {
    CM_LOG(CM_LOG_INFO, "CMC update cm_master_lsid, old_master=%u, old_version=%lu, new_master=%u, new_version=%lu",
           old_master, static_cast<unsigned long>(cached_version), cm_master_ls_id,
           static_cast<unsigned long>(recv_master_version));
    if (group->update_master_address(cm_master_ls_id) != 0) {
      CM_LOG(CM_LOG_WARN, "CMC update_master_address failed for master_lsid=%u", cm_master_ls_id);
    }
  }
  // Fetched again after the possible change above, so that the reports go to the address of the
  // new master.
  const cms_master_info master = group->get_master_info();
  if (master.version < recv_master_version) {
    CM_LOG(CM_LOG_INFO, "CMC recv_master_version=%lu cache_master_version=%lu",
           static_cast<unsigned long>(recv_master_version), static_cast<unsigned long>(master.version));
    trigger_report_ls_state(master, recv_master_version);
  }
  // Must come before SetLastHbTime: update_hb_info judges lateness by the old time. The first
  // answer after a late spell therefore leaves the interval alone, and a following one that
  // arrives in time takes it over.
  update_hb_info(rsp->client_hb_interval, rsp->client_hb_timeout, rsp->client_hb_false_timeout);
  communicate_info.SetLastHbTime(rsp->client_send_time);
  cm_schedStat(CM_SCHED_STAT_CLIENT_HB_ACK);
  cm_addRecvHbRecord(&hb_recv_record, get_lsid(), session, rsp->client_send_time);
  // The direct answer replaces the collected broadcasts. Clearing them before the new time was
  // stored would open a moment in which neither vouches for the service.
  broadcastHb_.ClearBroadCastInstance();
  return 0;
}

torvo::vector<cm_server_ip_info_s> local_service::get_cm_server_address() {
  std::shared_ptr<local_service_group> group = _group.lock();
  return group != nullptr ? group->get_cm_server_address() : torvo::vector<cm_server_ip_info_s>();
}

// This count sets the majority in getLastHbTimeInClientInstance; it is 0 when the group is gone.
u32 local_service::GetCmServerNum() { return static_cast<u32>(get_cm_server_address().size()); }

std::shared_ptr<cm_server_info> local_service::get_cm_server_info() {
  std::shared_ptr<local_service_group> group = _group.lock();
  return group != nullptr ? group->get_cm_server_info() : nullptr;
}

torvo::string local_service::get_local_service_group_path() {
  std::shared_ptr<local_service_group> group = _group.lock();
  return group != nullptr ? group->get_local_service_group_path() : torvo::string();
}

// A missing group gives the default group name, while running out of memory gives an empty string,
// so the two cases can be told apart.
torvo::string local_service::get_group_name() {
  std::shared_ptr<local_service_group> group = _group.lock();
  try {
    return group != nullptr ? group->get_group_name() : torvo::string(CM_DEFAULT_GROUP_NAME);
  } catch (const std::bad_alloc &) {
    return torvo::string();
  }
}

torvo::string local_service::get_cluster_name() {
  std::shared_ptr<local_service_group> group = _group.lock();
  try {
    return group != nullptr ? group->get_cluster_name() : torvo::string("none");
  } catch (const std::bad_alloc &) {
    return torvo::string();
  }
}

// A missing group is an error here, with out untouched, where get_cm_server_address would just
// return an empty list.
int32 local_service::get_mdomain_array(torvo::vector<cm_md_info_s> &out) {
  std::shared_ptr<local_service_group> group = _group.lock();
  if (group == nullptr) {
    CM_LOG(CM_LOG_ERR, "Local service group is null.");
    return -1;
  }
  return group->get_mdomains(out);
}

}  // namespace client
}  // namespace cm
}  // namespace torvo
