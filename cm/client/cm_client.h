// A client: one registration of a storage process's handlers (a DS name and up to three callbacks) on
// a local service. A client with a command handler owns a role state machine (type 12) and a command
// runner on which its role commands run one at a time. It keeps its view subscriptions and, per topic,
// the versions of the views it received (at most 10, strictly rising).
//
// A client has no lock of its own: the open and close paths, the message handlers and the
// subscription paths (the view-event path included) touch it only under the big lock.
#pragma once

#include <memory>

#include "cm_client_types.h"
#include "cm_command_runner.h"
#include "cpp/cm_allocator.h"
#include "common/fsm/cm_fsm.h"

namespace torvo {
namespace cm {
namespace client {

class local_service;

#define CM_CLIENT_TOPIC_RECORD_MAX 10u

struct cm_client_topic_record {
  torvo::string topic_name;
  torvo::string time_str;  // wall-clock time of receipt, "[%F %H:%M:%S.mmm]"
  uint64 time = 0;         // CM clock, us
  uint64 version = 0;
};

class cm_client {
 public:
  cm_client(u32 client_id, const CM_REG_COMMON_LS_S *reg, CM_CLIENT_TYPE_E type,
            const std::shared_ptr<local_service> &ls);
  virtual ~cm_client();
  cm_client(const cm_client &) = delete;
  cm_client &operator=(const cm_client &) = delete;

  // With a command handler: the role instance, the started runner and FSM_EVENT_START_WORK. 0 or -1
  // (nothing of the failed step left).
  virtual int32 init();
  // 1 when the record names this client: the same non-empty DS name and the same event and command
  // handlers.
  virtual int32 is_same_client(const CM_REG_COMMON_LS_S *reg);
  virtual void update_cache_master_version(uint64) {}
  virtual void update_master_version(uint64) {}
  virtual void clear_master_version() {}
  virtual void clear_cache_master_version() {}
  // Only the kinds that follow a master keep versions; the others have none to report (0).
  virtual uint64 get_cache_master_version() { return 0; }
  virtual uint64 get_master_version() { return 0; }

  int32 create_command_runner();
  int32 start_runner();
  void stop_runner();
  // After a command's result: not running, then the oldest parked command that the runner takes.
  void run_cache_command();
  void send_fsm_event(int32 event);

  u32 get_client_id() const { return _client_id; }
  CM_CLIENT_TYPE_E get_client_type() const { return _client_type; }
  const torvo::string &get_ds_name() const { return _ds_name; }
  std::shared_ptr<local_service> get_local_service() const { return _local_service.lock(); }
  CM_HANDLE_COMMAND get_handle_command_fn() const { return _handle_command; }
  CM_HANDLE_EVENT get_handle_event_fn() const { return _handle_event; }
  CM_HANDLE_STATUS get_handle_status_fn() const { return _handle_status; }
  CMC_COMMAND_RUNNER_S *get_runner() const { return _runner; }
  FSM_INSTANCE_S *get_role_inst() const { return _role_inst; }
  u32 get_last_event() const { return _last_event; }
  void set_last_event(u32 event) { _last_event = event; }

  // Subscriptions, found by their whole view name.
  void cache_sublsview_res(const cmc_subscribe_res_t *res);
  void cache_sub_mdgroup_view_res(const cmc_subscribe_res_t *res);
  subscribe_ls_view_t *get_exist_sublsview(const char *name);
  subscribe_ls_view_t *get_exist_submdgroup_view(const char *name);
  void clear_sublsview_res(const char *name);
  void clear_mdgroup_view_res(const char *name, const torvo::vector<torvo::string> &children);
  void set_sublsview_recv_flag(const char *name);
  int32 is_recieve_sub_topic(const char *name);
  void get_sublsview_array(torvo::vector<subscribe_ls_view_t> &out, const char *name);
  void get_all_sublsview_array(torvo::vector<subscribe_ls_view_t> &out);
  // The entries derived from the md-group subscriptions: one per LS view of each group.
  void get_sub_mdgroup_view_array(torvo::vector<subscribe_ls_view_t> &out);
  void get_sub_mdgroup_view_array(torvo::vector<subscribe_ls_view_t> &out, const char *name);

  // Receive history.
  void record_receive_topic(const char *topic, uint64 version);
  int32 get_last_receive_version(const char *topic, uint64 *version);
  void clear_receive_record(const char *topic);
  const torvo::map<torvo::string, torvo::vector<cm_client_topic_record>> &get_topic_records() const {
    return _topic_record;
  }

 protected:
  typedef torvo::vector<subscribe_ls_view_t> sub_vector;

  static subscribe_ls_view_t *get_exist_cacheview_res(sub_vector &subs, const char *name);
  void cache_subview_res(sub_vector &subs, const cmc_subscribe_res_t *res);
  static void clear_cacheview_res(sub_vector &subs, const char *name);
  static void set_cacheview_recv_flag(sub_vector &subs, const char *name);

  u32 _client_id;
  torvo::string _ds_name;
  CM_CLIENT_TYPE_E _client_type;
  CM_HANDLE_EVENT _handle_event;
  CM_HANDLE_COMMAND _handle_command;
  CM_HANDLE_STATUS _handle_status;
  FSM_INSTANCE_S *_role_inst = nullptr;
  std::weak_ptr<local_service> _local_service;
  u32 _last_event = CM_EVENT_TYPE_BUTT;
  sub_vector _sublsview;
  sub_vector _sub_mdgroup_view;
  CMC_COMMAND_RUNNER_S *_runner = nullptr;
  torvo::map<torvo::string, torvo::vector<cm_client_topic_record>> _topic_record;
};

// The kinds that keep the master versions of role commands.
class cm_versioned_client : public cm_client {
 public:
  using cm_client::cm_client;
  void update_cache_master_version(uint64 v) override { cache_master_version_ = v; }
  void update_master_version(uint64 v) override { master_version_ = v; }
  void clear_master_version() override { master_version_ = 0; }
  void clear_cache_master_version() override { cache_master_version_ = 0; }
  uint64 get_cache_master_version() override { return cache_master_version_; }
  uint64 get_master_version() override { return master_version_; }

 private:
  uint64 cache_master_version_ = 0;
  uint64 master_version_ = 0;
};

class cm_practical_client : public cm_versioned_client {
 public:
  cm_practical_client(u32 id, const CM_REG_COMMON_LS_S *reg, const std::shared_ptr<local_service> &ls)
      : cm_versioned_client(id, reg, CM_CLIENT_TYPE_PRACTICAL, ls) {}
};

class cm_virtual_client : public cm_client {
 public:
  cm_virtual_client(u32 id, const CM_REG_COMMON_LS_S *reg, const std::shared_ptr<local_service> &ls)
      : cm_client(id, reg, CM_CLIENT_TYPE_VIRTUAL, ls) {}
};

class cm_simple_client : public cm_versioned_client {
 public:
  cm_simple_client(u32 id, const CM_REG_COMMON_LS_S *reg, const std::shared_ptr<local_service> &ls)
      : cm_versioned_client(id, reg, CM_CLIENT_TYPE_SIMPLE, ls) {}
};

class cm_mdomain_client : public cm_client {
 public:
  cm_mdomain_client(u32 id, const CM_REG_COMMON_LS_S *reg, const std::shared_ptr<local_service> &ls)
      : cm_client(id, reg, CM_CLIENT_TYPE_MDOMAIN, ls) {}
};

}  // namespace client
}  // namespace cm
}  // namespace torvo
