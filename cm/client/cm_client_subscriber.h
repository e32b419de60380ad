// The subscribers of a local service: one for LS-view, partition-view and name-service topics, one for
// md-group views. A subscription is registered at the CM master (320, through the request adapter) and
// made locally with the notification library under the LS group path; every 500 ms the topics
// confirmed under another master version or session are subscribed again.
#pragma once

#include <memory>

#include "cm_client_types.h"
#include "cm_subscribe_topic_info.h"
#include "cpp/cm_allocator.h"
#include "cpp/cm_dbg_table.h"
#include "cpp/cm_lock.h"
#include "msg/cmc_topic_codec.h"  // cm_topic_type_e
#include "msg/ns_client_types.h"
#include "pruv.h"

struct cmc_subscribe_rsp;

namespace torvo {
namespace cm {
namespace client {

class local_service;

#define CMC_BACKGROUND_CLIENT_ID 0xFFFFFFFFu  // a request the library sends by itself

typedef void (*subscribe_callback)(int32 result, void *ctx);

class cmc_subscriber {
 public:
  explicit cmc_subscriber(cm_topic_type_e type) : type_(type) {}
  virtual ~cmc_subscriber() = default;
  cmc_subscriber(const cmc_subscriber &) = delete;
  cmc_subscriber &operator=(const cmc_subscriber &) = delete;

  // 0: cb(result, ctx) will be called once (unless cb is null); non-zero: it will not.
  virtual int32 subscribe(const torvo::string &topic, u32 client_id, cm_topic_type_e type, subscribe_callback cb,
                          void *ctx);
  virtual int32 subscribe_background(const torvo::string &topic, u32 client_id, cm_topic_type_e type);
  virtual int32 unsubscribe(const torvo::string &topic, u32 client_id, cm_topic_type_e type);
  // Appends the child topics of an md-group topic.
  virtual void get_child_topics(const torvo::string &topic, torvo::vector<torvo::string> &out);
  virtual void check_expired_topic(u64 master_version, u64 session_id);
  // One table per topic, in name order.
  virtual void dump_debug_info(torvo::cm::common::cm_dbg_printer &printer);
  cm_topic_type_e topic_type() const { return type_; }

 private:
  cm_topic_type_e type_;
};

// The caller of one subscribe, until it is answered.
class cmc_subscriber_base;
struct cmc_subscribe_ctx {
  u64 master_version = 0;
  u64 sub_session = 0;
  std::shared_ptr<cmc_subscriber_base> suber_ptr;
  torvo::cm::common::cm_subscribe_topic_info_ptr topic_info;
  subscribe_callback cb_fun = nullptr;
  void *ctx = nullptr;
  bool is_background_req = false;
};

class cmc_subscriber_base : public cmc_subscriber, public std::enable_shared_from_this<cmc_subscriber_base> {
 public:
  cmc_subscriber_base(cm_topic_type_e type, const std::shared_ptr<local_service> &ls) : cmc_subscriber(type), ls_(ls) {}

  int32 subscribe(const torvo::string &topic, u32 client_id, cm_topic_type_e type, subscribe_callback cb,
                  void *ctx) override;
  int32 subscribe_background(const torvo::string &topic, u32 client_id, cm_topic_type_e type) override;
  int32 unsubscribe(const torvo::string &topic, u32 client_id, cm_topic_type_e type) override;
  void get_child_topics(const torvo::string &topic, torvo::vector<torvo::string> &out) override;
  void check_expired_topic(u64 master_version, u64 session_id) override;
  void dump_debug_info(torvo::cm::common::cm_dbg_printer &printer) override;
  // The outcome of a request (the big lock held); ctx is its cmc_subscribe_ctx.
  virtual void handle_subscribe_rsp(int32 ret, void *ctx, const void *msg_buf, u32 buf_len);

  // The request adapter's callback of a subscribe request.
  static void on_receive_rsp(int32 ret, void *ctx, const void *msg_buf, u32 buf_len);
  // Sets pub_after_sub of the name-service topic path; a path no longer recorded is ignored.
  void SetSubTopicInfoPubFlag(const torvo::string &path, bool flag);
  torvo::cm::common::cm_subscribe_topic_manager &topic_manager() { return sub_topic_mgr_; }

 protected:
  std::shared_ptr<local_service> get_ls_ptr() { return ls_.lock(); }
  // Releases the big lock around the notification library: 0 or -1.
  int32 subscribe_pruv(const torvo::string &host, const torvo::string &topic, cm_topic_type_e type);
  void record_subscribe_clients(const torvo::cm::common::cm_subscribe_topic_info_ptr &info,
                                const torvo::vector<torvo::cm::common::cm_sub_topic_ctx> &list);
  static void batch_notify_result(const torvo::vector<torvo::cm::common::cm_sub_topic_ctx> &list, int32 result);
  // The waiting callers of the request's topic, taken with the state left in flight undone, under lock_.
  void take_waiting(const torvo::cm::common::cm_subscribe_topic_info_ptr &info,
                    torvo::vector<torvo::cm::common::cm_sub_topic_ctx> &list);
  static int32 deserialize_subscribe_rsp(::cmc_subscribe_rsp **answer, int32 result, const void *msg_buf,
                                         u32 buf_len);
  // Confirms the topic unless a request started since owns its state (the topic then stays in flight,
  // so that later callers queue on that request).
  void confirm_topic(const torvo::cm::common::cm_subscribe_topic_info_ptr &info, u64 master_version, u64 sub_session);
  // The end of an answer's handling: the answer freed, every caller answered with result, and the topic
  // of a caller's failed request removed.
  void finish_rsp(const torvo::cm::common::cm_subscribe_topic_info_ptr &info,
                  const torvo::vector<torvo::cm::common::cm_sub_topic_ctx> &list, ::cmc_subscribe_rsp *answer,
                  int32 result, bool background);

  torvo::cm::common::cm_subscribe_topic_manager sub_topic_mgr_;

 private:
  int32 process_subscribe(const torvo::cm::common::cm_subscribe_topic_info_ptr &info, u32 client_id,
                          cm_topic_type_e type, subscribe_callback cb, void *ctx);
  cmc_subscribe_ctx *prepare_context(const torvo::cm::common::cm_subscribe_topic_info_ptr &info, subscribe_callback cb,
                                     void *ctx, u32 client_id);
  void handle_expried_topic(const torvo::cm::common::cm_subscribe_topic_info_ptr &info, u64 master_version,
                            u64 session_id);
  void HandleExrpriedNsTopicPub(const torvo::cm::common::cm_subscribe_topic_info_ptr &info);

  std::weak_ptr<local_service> ls_;
  torvo::cm::common::cm_mutex_lock lock_;  // held through subscribe and while an answer takes its callers
};

// The md-group subscriber: a group topic is registered at the master like any topic, and its children
// ("cmsptview" and one LS-view topic per md domain of the group) follow the client's partition view at
// every check; an md domain that leaves the group hands the group's clients one final view of it
// (cached version + 1, management state DELETED, no LS).
class client_ptview_manager;
class cmc_subscriber_mdgroup : public cmc_subscriber_base {
 public:
  explicit cmc_subscriber_mdgroup(const std::shared_ptr<local_service> &ls)
      : cmc_subscriber_base(CM_TOPIC_TYPE_MDGROUP_VIEW, ls) {}

  int32 subscribe_background(const torvo::string &topic, u32 client_id, cm_topic_type_e type) override;
  int32 unsubscribe(const torvo::string &topic, u32 client_id, cm_topic_type_e type) override;
  void check_expired_topic(u64 master_version, u64 session_id) override;
  void handle_subscribe_rsp(int32 ret, void *ctx, const void *msg_buf, u32 buf_len) override;

 private:
  void handle_subscribe_child(const torvo::cm::common::cm_subscribe_topic_info_ptr &info,
                              const torvo::vector<torvo::string> &md_array);
  void check_single_mdgroup_topic(client_ptview_manager &mgr, const torvo::cm::common::cm_subscribe_topic_info_ptr &info);
  int32 deal_add_mdomain_array(const torvo::cm::common::cm_subscribe_topic_info_ptr &parent,
                               const torvo::vector<torvo::string> &add_array);
  int32 add_mdomain_topic(const torvo::cm::common::cm_subscribe_topic_info_ptr &parent, const torvo::string &mdomain);
  void deal_deleted_mdomain_array(const torvo::vector<torvo::string> &delete_array,
                                  const torvo::cm::common::cm_subscribe_topic_info_ptr &parent);
  void deal_deleted_mdomain(const torvo::string &md_name, const torvo::cm::common::cm_subscribe_topic_info_ptr &parent,
                            CM_LS_VIEW_S *lsview);
};

class cmc_subscriber_factory {
 public:
  // An md-group subscriber for CM_TOPIC_TYPE_MDGROUP_VIEW, otherwise a base one; null when memory is short.
  static std::shared_ptr<cmc_subscriber> create(cm_topic_type_e type, const std::shared_ptr<local_service> &ls);
};

// The local subscriptions, by topic type: LS and partition views go to this client's view-event
// handlers (unless the table below replaces them), name-service topics to the handler the name-service
// client registers. A type without a handler is refused.
class cmc_subscriber_pruv_adapter {
 public:
  static cmc_subscriber_pruv_adapter &get_instance();
  int32 subscribe_local(const torvo::string &host, const torvo::string &topic, cm_topic_type_e type);
};

typedef struct tagCMC_SUBSCRIBER_CALLS_S {
  pruv_event_handle_func lsview_event;  // the LS-view and partition-view handlers take the big lock
  pruv_event_handle_func ptview_event;
  pruv_event_handle_func ns_event;      // no CM lock taken
  // The name-service read-back after a name-service topic is subscribed again: a valid handle (0) of
  // the md name-service clients, the asynchronous get (0 when started, then cb once), and the hand-over
  // of the value to the path's watchers.
  int32 (*ns_valid_handle)(ns_hdl_t *hdl);
  int32 (*ns_get_async)(ns_hdl_t hdl, const char *path, void (*cb)(int32 result, ns_name_info_t *info, void *ctx),
                        void *ctx);
  void (*ns_notify_inner)(const char *path, ns_name_info_t *info);
} CMC_SUBSCRIBER_CALLS_S;
// Copies the table (null clears it).
void cmc_set_subscriber_calls(const CMC_SUBSCRIBER_CALLS_S *calls);

}  // namespace client
}  // namespace cm
}  // namespace torvo
