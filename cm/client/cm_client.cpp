// Clients: their set-up, runner, subscriptions and receive history.
#include "cm_client.h"

#include <string.h>
#include <sys/time.h>

#include <algorithm>
#include <new>

#include "cm_client_fsm.h"
#include "cm_local_service.h"
#include "common/cm_log.h"
#include "common/cm_timer.h"
#include "common/cm_util.h"
#include "cpp/cm_string_util.h"

namespace torvo {
namespace cm {
namespace client {

namespace {

constexpr u32 kTimeTextLen = 32;

void copy_view_name(char (&dst)[CM_VIEW_NAME_LEN], const char *src) {
  memset(dst, 0, sizeof(dst));
  if (src != nullptr) memcpy(dst, src, strnlen(src, sizeof(dst) - 1));
}

}  // namespace

cm_client::cm_client(u32 client_id, const CM_REG_COMMON_LS_S *reg, CM_CLIENT_TYPE_E type,
                     const std::shared_ptr<local_service> &ls)
    : _client_id(client_id),
      _ds_name(reg->virtualDsName, strnlen(reg->virtualDsName, sizeof(reg->virtualDsName))),
      _client_type(type),
      _handle_event(reg->handleEvent),
      _handle_command(reg->handleCommand),
      _handle_status(reg->handleStatus),
      _local_service(ls) {}

cm_client::~cm_client() {
  CM_LOG(CM_LOG_INFO, "delete cmclient=%u", _client_id);
  if (_runner != nullptr) {
    cmc_command_runner_free(_runner);
    _runner = nullptr;
  }
  CM_LOG(CM_LOG_INFO, "_role_inst: %p", static_cast<void *>(_role_inst));
  if (_role_inst != nullptr) {
    (void)fsmFreeInstance(_role_inst);
    _role_inst = nullptr;
  }
}

int32 cm_client::init() {
  if (_handle_command == nullptr) return 0;
  _role_inst = fsmAllocInstance(FSM_TYPE_CLIENT_ROLE, _ds_name.c_str(), this);
  if (_role_inst == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: alloc role instance failed");
    return -1;
  }
  if (create_command_runner() != 0) {
    (void)fsmFreeInstance(_role_inst);
    _role_inst = nullptr;
    return -1;
  }
  (void)fsmSendEvent(_role_inst, FSM_EVENT_START_WORK, nullptr);
  return 0;
}

int32 cm_client::is_same_client(const CM_REG_COMMON_LS_S *reg) {
  if (reg == nullptr || reg->virtualDsName[0] == '\0') return 0;
  const size_t n = strnlen(reg->virtualDsName, sizeof(reg->virtualDsName));
  return _ds_name.compare(0, torvo::string::npos, reg->virtualDsName, n) == 0 &&
                 reg->handleEvent == _handle_event && reg->handleCommand == _handle_command
             ? 1
             : 0;
}

int32 cm_client::create_command_runner() {
  _runner = cmc_command_runner_malloc();
  if (_runner == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: create command Runner failed");
    return -1;
  }
  if (cmc_command_runner_init(_runner, cmc_command_runner_func, cmc_command_ctx_free) != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: cmc_command_runner_init failed");
  } else if (cmc_command_runner_start(_runner) == 0) {
    return 0;
  } else {
    CM_LOG(CM_LOG_ERR, "CMC: cmc command runner start failed");
  }
  cmc_command_runner_free(_runner);
  _runner = nullptr;
  return -1;
}

int32 cm_client::start_runner() { return _runner != nullptr ? cmc_command_runner_start(_runner) : 0; }

void cm_client::stop_runner() {
  if (_runner != nullptr) cmc_command_runner_stop(_runner);
}

void cm_client::run_cache_command() {
  if (_runner == nullptr) return;
  cmc_command_runner_set_not_running(_runner);
  for (;;) {
    void *command = nullptr;
    if (cmc_command_runner_take_from_cache(_runner, &command) != 0 || command == nullptr) return;
    if (cmc_command_runner_run(_runner, command) == 0) {
      cmc_command_runner_set_running(_runner);
      return;
    }
    // The role machine would wait in RISE or DROP for a result that never comes.
    const bool rise = static_cast<CMC_COMMAND_CTX_S *>(command)->type == CM_LS_COMMAND_TYPE_SLAVE_TO_MASTER;
    cmc_command_ctx_free(command, nullptr);
    send_fsm_event(rise ? FSM_EVENT_CM_CLIENT_RISE_FAIL : FSM_EVENT_CM_CLIENT_DROP_FAIL);
  }
}

void cm_client::send_fsm_event(int32 event) {
  if (_role_inst != nullptr) (void)fsmSendEvent(_role_inst, static_cast<u32>(event), nullptr);
}

subscribe_ls_view_t *cm_client::get_exist_cacheview_res(sub_vector &subs, const char *name) {
  if (name == nullptr) return nullptr;
  // The whole name: a subscription to "ds1" must not take over the entry of "ds10".
  for (subscribe_ls_view_t &s : subs) {
    if (strncmp(s.ls_view_name, name, sizeof(s.ls_view_name)) == 0) return &s;
  }
  return nullptr;
}

void cm_client::cache_subview_res(sub_vector &subs, const cmc_subscribe_res_t *res) {
  if (res == nullptr) return;
  subscribe_ls_view_t *found = get_exist_cacheview_res(subs, res->view_name);
  if (found != nullptr) {
    found->ls_cb_fun = res->cb_fun;
    found->ctx = res->ctx;
    found->recvFlag = 0;
    return;
  }
  subscribe_ls_view_t entry{};
  copy_view_name(entry.ls_view_name, res->view_name);
  entry.ls_cb_fun = res->cb_fun;
  entry.ctx = res->ctx;
  entry.recvFlag = 0;
  entry.client_id = _client_id;
  try {
    subs.push_back(entry);
  } catch (const std::bad_alloc &) {
    CM_LOG(CM_LOG_ERR, "CMC: no memory to cache view %s of client %u", entry.ls_view_name, _client_id);
  }
}

void cm_client::clear_cacheview_res(sub_vector &subs, const char *name) {
  if (name == nullptr) return;
  size_t kept = 0;
  for (size_t i = 0; i < subs.size(); ++i) {
    if (strncmp(subs[i].ls_view_name, name, sizeof(subs[i].ls_view_name)) == 0) continue;
    subs[kept++] = subs[i];
  }
  subs.resize(kept);
}

void cm_client::set_cacheview_recv_flag(sub_vector &subs, const char *name) {
  subscribe_ls_view_t *s = get_exist_cacheview_res(subs, name);
  if (s == nullptr || s->ls_cb_fun == nullptr || s->recvFlag != 0) return;
  CM_LOG(CM_LOG_INFO, "CMC: first time recive view_name=%s client_id=%u", s->ls_view_name, s->client_id);
  s->recvFlag = 1;
}

void cm_client::cache_sublsview_res(const cmc_subscribe_res_t *res) { cache_subview_res(_sublsview, res); }
void cm_client::cache_sub_mdgroup_view_res(const cmc_subscribe_res_t *res) {
  cache_subview_res(_sub_mdgroup_view, res);
}
subscribe_ls_view_t *cm_client::get_exist_sublsview(const char *name) {
  return get_exist_cacheview_res(_sublsview, name);
}
subscribe_ls_view_t *cm_client::get_exist_submdgroup_view(const char *name) {
  return get_exist_cacheview_res(_sub_mdgroup_view, name);
}
void cm_client::set_sublsview_recv_flag(const char *name) { set_cacheview_recv_flag(_sublsview, name); }

void cm_client::clear_sublsview_res(const char *name) {
  if (name == nullptr) return;
  clear_cacheview_res(_sublsview, name);
  try {
    torvo::vector<torvo::string> parts;
    torvo::cm::common::cm_split_string(name, "--", &parts);
    // A child view of an md group keeps its history while the group's subscription stands.
    if (parts.size() >= 2 && get_exist_submdgroup_view(parts[0].c_str()) == nullptr) return;
  } catch (const std::bad_alloc &) {
    return;
  }
  clear_receive_record(name);
}

void cm_client::clear_mdgroup_view_res(const char *name, const torvo::vector<torvo::string> &children) {
  clear_cacheview_res(_sub_mdgroup_view, name);
  for (const torvo::string &child : children) {
    if (get_exist_sublsview(child.c_str()) == nullptr) clear_receive_record(child.c_str());
  }
}

int32 cm_client::is_recieve_sub_topic(const char *name) {
  if (name == nullptr) return 0;
  try {
    return _topic_record.count(torvo::string(name)) != 0 ? 1 : 0;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}

void cm_client::get_sub_mdgroup_view_array(torvo::vector<subscribe_ls_view_t> &out) {
  const std::shared_ptr<local_service> ls = get_local_service();
  if (ls == nullptr) return;
  // One entry per LS view of each md group: the group's callback hears every domain's view.
  for (const subscribe_ls_view_t &group : _sub_mdgroup_view) {
    subscribe_ls_view_t entry;
    memset(&entry, 0, sizeof(entry));
    entry.ls_cb_fun = group.ls_cb_fun;
    entry.ctx = group.ctx;
    entry.recvFlag = is_recieve_sub_topic(group.ls_view_name);
    entry.client_id = _client_id;
    torvo::vector<torvo::string> names;
    ls->get_mdgroup_lsview_names(torvo::string(group.ls_view_name, strnlen(group.ls_view_name, sizeof(group.ls_view_name))),
                                 names);
    for (const torvo::string &name : names) {
      memset(entry.ls_view_name, 0, sizeof(entry.ls_view_name));
      memcpy(entry.ls_view_name, name.c_str(), std::min(name.size(), sizeof(entry.ls_view_name) - 1));
      out.push_back(entry);
    }
  }
}

void cm_client::get_sub_mdgroup_view_array(torvo::vector<subscribe_ls_view_t> &out, const char *name) {
  torvo::vector<subscribe_ls_view_t> all;
  get_sub_mdgroup_view_array(all);
  for (const subscribe_ls_view_t &s : all) {
    if (name != nullptr && strncmp(s.ls_view_name, name, sizeof(s.ls_view_name)) == 0) {
      out.push_back(s);
      return;
    }
  }
}

void cm_client::get_sublsview_array(torvo::vector<subscribe_ls_view_t> &out, const char *name) {
  try {
    if (const subscribe_ls_view_t *s = get_exist_sublsview(name)) out.push_back(*s);
    get_sub_mdgroup_view_array(out, name);
  } catch (const std::bad_alloc &) {
    CM_LOG(CM_LOG_ERR, "CMC: no memory to list the subscriptions of client %u", _client_id);
  }
}

void cm_client::get_all_sublsview_array(torvo::vector<subscribe_ls_view_t> &out) {
  try {
    out.insert(out.end(), _sublsview.begin(), _sublsview.end());
    out.insert(out.end(), _sub_mdgroup_view.begin(), _sub_mdgroup_view.end());
    get_sub_mdgroup_view_array(out);
  } catch (const std::bad_alloc &) {
    CM_LOG(CM_LOG_ERR, "CMC: no memory to list the subscriptions of client %u", _client_id);
  }
}

void cm_client::record_receive_topic(const char *topic, uint64 version) {
  if (topic == nullptr) return;
  const s64 usec = cm_get_usec();
  struct timeval wall = {static_cast<time_t>(usec / 1000000), static_cast<suseconds_t>(usec % 1000000)};
  char text[kTimeTextLen] = {0};
  (void)cm_convert_time(text, sizeof(text), &wall);
  try {
    cm_client_topic_record rec;
    rec.topic_name = topic;
    rec.time_str = text;
    rec.time = cm_get_cur_time();
    rec.version = version;
    torvo::vector<cm_client_topic_record> &records = _topic_record[rec.topic_name];
    if (!records.empty() && records.back().version >= version) return;
    if (records.size() >= CM_CLIENT_TOPIC_RECORD_MAX) records.erase(records.begin());
    records.push_back(rec);
  } catch (const std::bad_alloc &) {
    CM_LOG(CM_LOG_ERR, "CMC: no memory to record topic %s version %lu", topic, version);
  }
}

int32 cm_client::get_last_receive_version(const char *topic, uint64 *version) {
  if (version == nullptr) return 0;
  *version = 0;
  if (topic == nullptr) return 0;
  try {
    auto it = _topic_record.find(torvo::string(topic));
    if (it == _topic_record.end() || it->second.empty()) return 0;
    *version = it->second.back().version;
    return 1;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}

void cm_client::clear_receive_record(const char *topic) {
  if (topic == nullptr) return;
  try {
    _topic_record.erase(torvo::string(topic));
  } catch (const std::bad_alloc &) {
  }
}

}  // namespace client
}  // namespace cm
}  // namespace torvo
