// The metadata name-service client: create, get, set and delete of name-service paths of a management
// domain, sent as adapter requests 321 to 324 to the CM master of the client's local service, and
// watches through that local service's subscriber. The manager holds every client by ns handle (the
// management-domain CM client's id) and hands each name-service change to all of them.
//
// Lock order: the manager's lock, then a client's recorder lock. Watchers run under the manager's lock:
// they must not open, close or look up an md-ns handle.
#pragma once

#include <memory>

#include "cpp/cm_allocator.h"
#include "cpp/cm_dbg_table.h"
#include "cpp/cm_lock.h"
#include "msg/cmc_topic_codec.h"
#include "ns_client.h"

namespace torvo {
namespace cm {
namespace client {

class local_service;

#define MD_NS_CALLBACK_MAX_DURATION 50  // ms

typedef struct md_ns_watch_record {
  md_ns_watch_record() = default;
  md_ns_watch_record(watcher_fn cb, void *ctx) : event_cb(cb), usr_event_ctx(ctx) {}
  watcher_fn event_cb = nullptr;
  void *usr_event_ctx = nullptr;
} md_ns_watch_record_t;

class md_ns_watch_recorder {
 public:
  // A record of the topic already kept is overwritten.
  void add_record(const torvo::string &topic, watcher_fn watcher, void *ctx);
  // Fills record only when the topic has one.
  void get_record(const torvo::string &topic, md_ns_watch_record_t &record);
  void remove_record(const torvo::string &topic);

 private:
  torvo::cm::common::cm_mutex_lock lock_;
  torvo::map<torvo::string, md_ns_watch_record_t> records_;
};

class md_ns_client : public std::enable_shared_from_this<md_ns_client> {
 public:
  md_ns_client(const torvo::string &cluster_name, const torvo::string &md_name, u32 ls_id, ns_hdl_t hdl)
      : cluster_name_(cluster_name), md_name_(md_name), ls_id_(ls_id), hdl_(hdl) {}
  md_ns_client(const md_ns_client &) = delete;
  md_ns_client &operator=(const md_ns_client &) = delete;

  // 0 when sent (the callback follows once); else -1 or the failing step's code (delete: 1), and no
  // callback.
  int32 create_topic(const char *path, int ttl, const void *value, int value_len, result_fn result, void *context,
                     cm_topic_type_e type);
  int32 delete_topic(const char *path, int64_t version, result_fn result, void *context, cm_topic_type_e type);
  int32 get_topic(const char *path, get_fn cb, void *ctx, cm_topic_type_e type);
  int32 set_topic(const char *path, const void *value, int value_len, long version, stat_fn stat,
                  cm_topic_type_e type, void *ctx);
  // 0 when the subscription is under way (result follows once), else -1.
  int32 watch_topic(const char *path, int32_t children, watcher_fn watcher, void *watch_ctx, cm_topic_type_e type,
                    result_fn result, void *result_ctx);
  // 0, -1, or the subscriber's code.
  int32 unwatch(const char *path, int watch_type, cm_topic_type_e type);
  void on_receive_event(const torvo::string &topic, const ns_name_info_t &name_info);

  const torvo::string &get_cluster_name() const { return cluster_name_; }
  const torvo::string &get_mdomain_name() const { return md_name_; }
  u32 get_ls_id() const { return ls_id_; }

  // The adapter's answer callbacks and the subscriber's result callback.
  static void on_receive_get_rsp(int32_t ret, void *ctx, const void *msg_buf, uint32_t buf_len);
  static void on_receive_set_rsp(int32_t ret, void *ctx, const void *msg_buf, uint32_t buf_len);
  static void on_receive_create_rsp(int32_t ret, void *ctx, const void *msg_buf, uint32_t buf_len);
  static void on_receive_delete_rsp(int32_t ret, void *ctx, const void *msg_buf, uint32_t buf_len);
  static void on_receive_watch_rsp(int32_t ret, void *ctx);

 private:
  static void handle_get_rsp(int32_t ret, get_fn cb, void *usr_ctx, const void *msg_buf, uint32_t buf_len);
  static void handle_set_rsp(int32_t ret, stat_fn cb, void *usr_ctx, const void *msg_buf, uint32_t buf_len);
  static void handle_create_rsp(int32_t ret, result_fn cb, void *usr_ctx, const void *msg_buf, uint32_t buf_len);
  static void handle_delete_rsp(int32_t ret, result_fn cb, void *usr_ctx, const void *msg_buf, uint32_t buf_len);
  void handle_watch_rsp(int32_t ret, result_fn ret_cb, void *usr_watch_ctx, watcher_fn event_cb, void *usr_event_ctx,
                        const torvo::string &topic);

  std::shared_ptr<local_service> get_local_service();
  void fill_basic_info(cmc_ns_req_common_info &info, const char *path, const local_service &ls,
                       cm_topic_type_e type);
  int32 fill_msg(msg_adapter_send_req_s &req, u32 cmd_type, void *buf, u32 buf_len, local_service &ls);
  // Steps 2 to 8 of a request: the record's own fields are filled by the caller.
  template <typename Req, typename Ctx>
  int32 send_request(const char *path, Req &req, cm_topic_type_e type, int32 (*encode)(const Req *, void **, uint32_t *),
                     const char *encode_fail, u32 cmd, Ctx *ctx, msg_adapter_req_cb entry, bool retry);

  torvo::string cluster_name_;
  torvo::string md_name_;
  u32 ls_id_;
  ns_hdl_t hdl_;
  md_ns_watch_recorder watch_recorder_;
};

class md_ns_client_manager {
 public:
  static md_ns_client_manager &get_instance();
  // The handle's client, made when missing (the names of a registered one are not compared); empty when
  // it cannot be made.
  std::shared_ptr<md_ns_client> create(ns_hdl_t ns_hdl, const torvo::string &cls_name, const torvo::string &md_name,
                                       u32 ls_id);
  std::shared_ptr<md_ns_client> get_client(ns_hdl_t ns_hdl);
  // The lowest registered handle other than all ones, else all ones.
  ns_hdl_t GetOneValidClient();
  int32 remove(ns_hdl_t ns_hdl);
  // A published NS_CREATE_REQ of the topic, offered to every client.
  void notify_event(const void *event, int32_t event_size, const torvo::string &topic);
  void NotifyEventInner(const torvo::string &topic, ns_name_info_t &name_info);
  void dump_debug_info(torvo::cm::common::cm_dbg_printer &printer);

 private:
  md_ns_client_manager() = default;
  ~md_ns_client_manager() = default;
  void deliver(const torvo::string &topic, const ns_name_info_t &name_info);  // lock_ held

  torvo::map<ns_hdl_t, std::shared_ptr<md_ns_client>> clients_;
  torvo::cm::common::cm_mutex_lock lock_;
};

}  // namespace client
}  // namespace cm
}  // namespace torvo

// The C facade of md-ns handles (opened through a management-domain CM client).
typedef struct tag_ns_open_mdcmc_param_s {
  u32 lsId;
  u32 clusterId;
  char clusterType[128];
  char dsName[128];
} ns_open_mdcmc_param_s;

extern "C" {
int32 ns_openForMdCMC(ns_hdl_t *ns_hdl, const char *host, const char *local_ip, ns_open_mdcmc_param_s *param);
// 0 for an md-ns handle, 1 for any other.
int32 is_mdns_instance(ns_hdl_t ns_hdl);
int32 mdns_close(ns_hdl_t ns_hdl);
int32 mdns_createAsyn(ns_hdl_t ns_hdl, const char *path, int ttl, const void *value, int value_len, result_fn result,
                      void *context);
int32 mdns_getAsyn(ns_hdl_t ns_hdl, const char *path, get_fn cb, void *context);
int32 mdns_setAsyn(ns_hdl_t ns_hdl, const char *path, const void *value, int value_len, long version, stat_fn stat,
                   void *context);
int32 mdns_watchAsyn(ns_hdl_t ns_hdl, const char *path, int children, watcher_fn watcher, void *watchCtx,
                     result_fn result, void *resultCtx);
int32 mdns_deleteAsyn(ns_hdl_t ns_hdl, const char *path, long version, result_fn result, void *context);
int32 mdns_unwatch(ns_hdl_t ns_hdl, const char *path, int watch_type);
int32 mdns_unwatchAsyn(ns_hdl_t ns_hdl, const char *path, int watch_type, result_fn result, void *context);
int32 mdns_create(ns_hdl_t ns_hdl, const char *path, int ttl, const void *value, int value_len);
int32 mdns_set(ns_hdl_t ns_hdl, const char *path, const void *value, int value_len, long version, ns_stat_t *stat);
int32 mdns_watch(ns_hdl_t ns_hdl, const char *path, int children, watcher_fn watcher, void *context);
int32 mdns_delete(ns_hdl_t ns_hdl, const char *path, long version);
int32 mdns_get(ns_hdl_t ns_hdl, const char *path, ns_name_info_t **name_info);
}
