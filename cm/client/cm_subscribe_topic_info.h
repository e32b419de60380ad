// The topics one subscriber holds for its clients: per topic its state, type, the master version and
// session of its last confirmation, the callers waiting for an answer, the clients holding it and,
// for an md-group topic, its children's names. A locked container with a few state rules; it knows
// nothing of messages or callbacks. Operations on names not in the table do nothing.
#pragma once

#include <memory>

#include "common/cm_types.h"
#include "cpp/cm_allocator.h"
#include "cpp/cm_lock.h"
#include "msg/cmc_topic_codec.h"  // cm_topic_type_e

namespace torvo {
namespace cm {
namespace common {

typedef enum {
  CM_SUBSCRIBE_INIT = 0,
  CM_SUBSCRIBING_TOPIC = 1,
  CM_SUBSCRIBE_SUCCESS = 2,
  CM_SUBSCRIBE_EXPIRED = 3,
  CM_SUBSCRIBING_IN_EXPIRE = 4,
} cm_subscribe_topic_state_e;

// One waiting caller: never dereferenced or freed here.
struct cm_sub_topic_ctx {
  u32 client_id;
  void *sub_ctx;
};

struct cm_subscribe_topic_info {
  cm_subscribe_topic_info(const torvo::string &name, cm_topic_type_e type) : topic_type(type), topic_name(name) {}

  cm_subscribe_topic_state_e sub_state = CM_SUBSCRIBE_INIT;
  const cm_topic_type_e topic_type;
  const torvo::string topic_name;
  torvo::string filter_name;
  u64 master_version = 0;
  u64 sub_session = 0;
  torvo::vector<cm_sub_topic_ctx> ctx_array;
  torvo::vector<u32> client_array;
  torvo::vector<torvo::string> children;
  u64 ptview_version = 0;
  bool pub_after_sub = true;
};
typedef std::shared_ptr<cm_subscribe_topic_info> cm_subscribe_topic_info_ptr;

// The state a topic enters on an event of the subscribers: one table of edges. A state with no row for
// the event stays as it is.
typedef enum {
  CM_TOPIC_EVENT_SUBSCRIBE = 0,  // a caller, or the periodic check, sends a request
  CM_TOPIC_EVENT_SUCCESS = 1,    // the answer was accepted and the local subscription made
  CM_TOPIC_EVENT_REVERT = 2,     // the request was not sent, or its answer failed
  CM_TOPIC_EVENT_EXPIRE = 3,     // confirmed under another master version or session
} cm_topic_event_e;
cm_subscribe_topic_state_e cm_topic_next_state(cm_subscribe_topic_state_e from, cm_topic_event_e event);

class cm_subscribe_topic_manager {
 public:
  cm_subscribe_topic_manager() = default;
  cm_subscribe_topic_manager(const cm_subscribe_topic_manager &) = delete;
  cm_subscribe_topic_manager &operator=(const cm_subscribe_topic_manager &) = delete;

  // The record of that name and type, made when missing; null when the name has another type.
  cm_subscribe_topic_info_ptr create_sub_topic_info(const torvo::string &topic_name, cm_topic_type_e type);
  cm_subscribe_topic_info_ptr get_sub_topic_info(const torvo::string &topic_name);
  void remove_sub_topic_info(const torvo::string &topic_name, const char *func);

  // The child record, made when missing, its name listed once on the parent; null as above or when
  // the parent (by name) is not in the table.
  cm_subscribe_topic_info_ptr add_child_topic_to_parent(const cm_subscribe_topic_info_ptr &parent,
                                                        const torvo::string &sub_name, cm_topic_type_e topic_type);
  cm_subscribe_topic_info_ptr add_child_topic_to_parent(const torvo::string &parent, const torvo::string &sub_name,
                                                        cm_topic_type_e topic_type);
  void remove_child_topic_from_parent(const cm_subscribe_topic_info_ptr &parent, const torvo::string &child);
  // The parent's LS-view children that have a record, in the parent's order.
  void get_child_topics(const torvo::string &parent, torvo::vector<torvo::string> &children);

  // Waiting callers: one entry per context pointer.
  void add_ctx_to_topic_info(const cm_subscribe_topic_info_ptr &info, u32 client_id, void *sub_ctx);
  void take_all_sub_topic_ctx(const cm_subscribe_topic_info_ptr &info, torvo::vector<cm_sub_topic_ctx> &array);
  void take_all_sub_topic_ctx(const torvo::string &topic_name, torvo::vector<cm_sub_topic_ctx> &array);
  void remove_sub_topic_ctx(const cm_subscribe_topic_info_ptr &info, u32 client_id, void *sub_ctx);
  void remove_target_sub_ctx(const torvo::string &topic, u32 client_id, void *ctx);

  // Clients: an md-group parent records the id on each of its children that has a record too.
  void record_sub_client_id(const cm_subscribe_topic_info_ptr &info, u32 client_id);
  void record_sub_client_id(const cm_subscribe_topic_info_ptr &info, const torvo::vector<u32> &client_array);
  void record_sub_client_id(const torvo::string &topic_name, u32 client_id);
  // Removes the id (from the children first when include_child); a topic left without clients goes.
  void unsub_topic_info(const torvo::string &topic_name, u32 client_id, bool include_child);

  void set_sub_topic_success(const cm_subscribe_topic_info_ptr &info, u64 master_version, u64 session);
  void set_sub_topic_success(const torvo::string &topic_name, u64 master_version, u64 session);
  void change_topic_state(const cm_subscribe_topic_info_ptr &info, cm_subscribe_topic_state_e state);
  cm_subscribe_topic_state_e get_topic_state(const cm_subscribe_topic_info_ptr &info);
  // SUBSCRIBING_TOPIC back to INIT, SUBSCRIBING_IN_EXPIRE back to EXPIRED; others stay.
  void revert_topic_state(const cm_subscribe_topic_info_ptr &info);
  bool is_topic_subscribing(const cm_subscribe_topic_info_ptr &info);
  int32 is_client_subscribing_topic(const torvo::string &topic, u32 client_id);
  int32 is_client_subscribed_topic(const torvo::string &topic, u32 client_id);
  // Appends every record in name order.
  void get_all_sub_topic_info(torvo::vector<cm_subscribe_topic_info_ptr> &array);

 private:
  // The callers hold lock_.
  cm_subscribe_topic_info_ptr create_sub_topic_info_unsafe(const torvo::string &topic_name, cm_topic_type_e type);
  cm_subscribe_topic_info_ptr find_unsafe(const torvo::string &topic_name);
  void record_sub_client_id_unsafe(const cm_subscribe_topic_info_ptr &info, u32 client_id);
  void record_sub_client_id_unsafe(const torvo::string &topic_name, u32 client_id);
  void record_with_children_unsafe(const cm_subscribe_topic_info_ptr &info, u32 client_id);
  void unsub_topic_info_unsafe(const torvo::string &topic_name, u32 client_id);

  torvo::map<torvo::string, cm_subscribe_topic_info_ptr> topic_map_;
  cm_mutex_lock lock_;
};

}  // namespace common
}  // namespace cm
}  // namespace torvo
