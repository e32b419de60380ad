// The subscribe-topic table of a subscriber.
#include "cm_subscribe_topic_info.h"

#include <algorithm>

#include "common/cm_log.h"

namespace torvo {
namespace cm {
namespace common {

namespace {

// Keeps topic records in a map from name to shared pointer, with one lock over the map and the
// records' changing fields. Public methods take lock_ and work through the _unsafe helpers, which
// expect it held. A record gathers waiting callers in ctx_array until a take empties it, and
// client ids in client_array until the last unsubscribe drops the record from the map. Parents
// refer to children by name, so a child can go without its parent being touched. Of the methods
// here only revert_topic_state consults the edge table; the other setters write the state
// directly.
struct topic_edge_s {
  cm_subscribe_topic_state_e from;
  cm_topic_event_e event;
  cm_subscribe_topic_state_e to;
};

// The life cycle of a topic as the subscribers drive it.
constexpr topic_edge_s kTopicEdges[] = {
    {CM_SUBSCRIBE_INIT, CM_TOPIC_EVENT_SUBSCRIBE, CM_SUBSCRIBING_TOPIC},
    {CM_SUBSCRIBE_SUCCESS, CM_TOPIC_EVENT_SUBSCRIBE, CM_SUBSCRIBING_TOPIC},
    {CM_SUBSCRIBE_EXPIRED, CM_TOPIC_EVENT_SUBSCRIBE, CM_SUBSCRIBING_TOPIC},
    {CM_SUBSCRIBING_IN_EXPIRE, CM_TOPIC_EVENT_SUBSCRIBE, CM_SUBSCRIBING_TOPIC},
    {CM_SUBSCRIBING_TOPIC, CM_TOPIC_EVENT_SUCCESS, CM_SUBSCRIBE_SUCCESS},
    {CM_SUBSCRIBING_TOPIC, CM_TOPIC_EVENT_REVERT, CM_SUBSCRIBE_INIT},
    {CM_SUBSCRIBING_IN_EXPIRE, CM_TOPIC_EVENT_REVERT, CM_SUBSCRIBE_EXPIRED},
    {CM_SUBSCRIBE_INIT, CM_TOPIC_EVENT_EXPIRE, CM_SUBSCRIBE_EXPIRED},
    {CM_SUBSCRIBE_SUCCESS, CM_TOPIC_EVENT_EXPIRE, CM_SUBSCRIBE_EXPIRED},
    {CM_SUBSCRIBE_EXPIRED, CM_TOPIC_EVENT_EXPIRE, CM_SUBSCRIBE_EXPIRED},
};

// Keeps the first position of a repeated value, so children stay in the order they were added. On
// a record's lists the scan and the push must run under one hold of lock_, or two threads could
// both miss the value and add it twice.
template <typename T>
void append_once(torvo::vector<T> &v, const T &x) {
  if (std::find(v.begin(), v.end(), x) == v.end()) v.push_back(x);
}

}  // namespace

// At most one row can match, since no pair of from and event occurs twice in the table.
// CM_SUBSCRIBE_SUCCESS on EXPIRE gives CM_SUBSCRIBE_EXPIRED, while CM_SUBSCRIBING_TOPIC on EXPIRE
// finds no row, which leaves a request under way undisturbed. Reads constant data only and needs
// no lock.
cm_subscribe_topic_state_e cm_topic_next_state(cm_subscribe_topic_state_e from, cm_topic_event_e event) {
  for (const topic_edge_s &e : kTopicEdges) {
    if (e.from == from && e.event == event) return e.to;
  }
  return from;
}

// Hands out a shared pointer of its own, so the record stays alive for the caller even when the
// map entry is erased afterwards.
cm_subscribe_topic_info_ptr cm_subscribe_topic_manager::find_unsafe(const torvo::string &topic_name) {
  auto it = topic_map_.find(topic_name);
  return it != topic_map_.end() ? it->second : nullptr;
}

cm_subscribe_topic_info_ptr cm_subscribe_topic_manager::create_sub_topic_info_unsafe(const torvo::string &topic_name,
                                                                                   cm_topic_type_e type) {
  cm_subscribe_topic_info_ptr found = find_unsafe(topic_name);
  // A name keeps the type it was first made with: asking for an LS-view name as CM_TOPIC_TYPE_NS
  // gives null and leaves the existing record alone.
  if (found != nullptr) return found->topic_type == type ? found : nullptr;
  cm_subscribe_topic_info_ptr info = torvo::make_shared<cm_subscribe_topic_info>(topic_name, type);
  // Tested before the emplace so that the map never holds a null record; unsub_topic_info_unsafe
  // dereferences its entry on the strength of this.
  if (info == nullptr) return nullptr;
  topic_map_.emplace(topic_name, info);
  return info;
}

cm_subscribe_topic_info_ptr cm_subscribe_topic_manager::create_sub_topic_info(const torvo::string &topic_name,
                                                                            cm_topic_type_e type) {
  cm_mutex_lock_guard guard(lock_);
  return create_sub_topic_info_unsafe(topic_name, type);
}

cm_subscribe_topic_info_ptr cm_subscribe_topic_manager::get_sub_topic_info(const torvo::string &topic_name) {
  cm_mutex_lock_guard guard(lock_);
  return find_unsafe(topic_name);
}

void cm_subscribe_topic_manager::remove_sub_topic_info(const torvo::string &topic_name, const char *func) {
  cm_mutex_lock_guard guard(lock_);
  // Only the table's pointer goes. Other holders keep the record, and a parent that lists the name
  // still lists it.
  if (topic_map_.erase(topic_name) != 0) {
    CM_LOG(CM_LOG_INFO, "remove topic: %s, func: %s.", topic_name.c_str(), func != nullptr ? func : "");
  }
}

cm_subscribe_topic_info_ptr cm_subscribe_topic_manager::add_child_topic_to_parent(
    const cm_subscribe_topic_info_ptr &parent, const torvo::string &sub_name, cm_topic_type_e topic_type) {
  if (parent == nullptr) return nullptr;
  cm_mutex_lock_guard guard(lock_);
  // The name is listed only once the child exists, so a clash of types leaves the parent's list as
  // it was. The parent is used as given, without checking that it is still in the table.
  cm_subscribe_topic_info_ptr child = create_sub_topic_info_unsafe(sub_name, topic_type);
  if (child != nullptr) append_once(parent->children, sub_name);
  return child;
}

cm_subscribe_topic_info_ptr cm_subscribe_topic_manager::add_child_topic_to_parent(const torvo::string &parent,
                                                                                const torvo::string &sub_name,
                                                                                cm_topic_type_e topic_type) {
  cm_mutex_lock_guard guard(lock_);
  cm_subscribe_topic_info_ptr p = find_unsafe(parent);
  // Returning before the create keeps an unknown parent from leaving an orphan child record
  // behind. Lookup, creation and listing share one hold of lock_, so the parent cannot be removed
  // in between.
  if (p == nullptr) return nullptr;
  cm_subscribe_topic_info_ptr child = create_sub_topic_info_unsafe(sub_name, topic_type);
  if (child != nullptr) append_once(p->children, sub_name);
  return child;
}

void cm_subscribe_topic_manager::remove_child_topic_from_parent(const cm_subscribe_topic_info_ptr &parent,
                                                                const torvo::string &child) {
  if (parent == nullptr) return;
  cm_mutex_lock_guard guard(lock_);
  // Takes away the name only; the child's record, with its clients and waiting callers, stays in
  // the table.
  std::erase(parent->children, child);
}

void cm_subscribe_topic_manager::get_child_topics(const torvo::string &parent, torvo::vector<torvo::string> &children) {
  // Cleared ahead of the lookup, so an unknown parent gives an empty list and not the caller's
  // earlier content.
  children.clear();
  cm_mutex_lock_guard guard(lock_);
  cm_subscribe_topic_info_ptr p = find_unsafe(parent);
  if (p == nullptr) return;
  for (const torvo::string &name : p->children) {
    cm_subscribe_topic_info_ptr c = find_unsafe(name);
    // A listed name can outlive its record, because unsubscribing erases the map entry and not the
    // name. With children cmsptview (a PT view), grp--a and grp--b, the last without a record,
    // only grp--a is returned.
    if (c == nullptr || c->topic_type != CM_TOPIC_TYPE_LSVIEW) continue;
    CM_LOG(CM_LOG_DEBUG, "CMC: Found parent topic %s has child topic %s.", parent.c_str(), name.c_str());
    children.push_back(name);
  }
}

void cm_subscribe_topic_manager::add_ctx_to_topic_info(const cm_subscribe_topic_info_ptr &info, u32 client_id,
                                                       void *sub_ctx) {
  if (info == nullptr) return;
  cm_mutex_lock_guard guard(lock_);
  for (const cm_sub_topic_ctx &c : info->ctx_array) {
    // The pointer alone is the key: adding (2, p) after (1, p) changes nothing, and p stays under
    // client 1.
    if (c.sub_ctx == sub_ctx) return;
  }
  info->ctx_array.push_back({client_id, sub_ctx});
}

void cm_subscribe_topic_manager::take_all_sub_topic_ctx(const cm_subscribe_topic_info_ptr &info,
                                                        torvo::vector<cm_sub_topic_ctx> &array) {
  // Has to be empty before the swap below, which would otherwise turn the old content into waiting
  // callers of this topic. It also makes a null info yield an empty list.
  array.clear();
  if (info == nullptr) return;
  cm_mutex_lock_guard guard(lock_);
  // Emptying the record within the same hold of lock_ gives an entry to one taker only, and the
  // taker can then go through array without the lock.
  array.swap(info->ctx_array);
}

void cm_subscribe_topic_manager::take_all_sub_topic_ctx(const torvo::string &topic_name,
                                                        torvo::vector<cm_sub_topic_ctx> &array) {
  array.clear();
  cm_mutex_lock_guard guard(lock_);
  if (cm_subscribe_topic_info_ptr info = find_unsafe(topic_name)) array.swap(info->ctx_array);
}

void cm_subscribe_topic_manager::remove_sub_topic_ctx(const cm_subscribe_topic_info_ptr &info, u32 client_id,
                                                      void *sub_ctx) {
  if (info == nullptr) return;
  cm_mutex_lock_guard guard(lock_);
  // Both id and pointer have to match. Erasing one entry is enough because add_ctx_to_topic_info
  // admits a pointer once per record.
  auto it = std::find_if(info->ctx_array.begin(), info->ctx_array.end(), [&](const cm_sub_topic_ctx &c) {
    return c.sub_ctx == sub_ctx && c.client_id == client_id;
  });
  if (it != info->ctx_array.end()) info->ctx_array.erase(it);
}

void cm_subscribe_topic_manager::remove_target_sub_ctx(const torvo::string &topic, u32 client_id, void *ctx) {
  cm_mutex_lock_guard guard(lock_);
  cm_subscribe_topic_info_ptr info = find_unsafe(topic);
  if (info == nullptr) return;
  std::erase_if(info->ctx_array,
                [&](const cm_sub_topic_ctx &c) { return c.sub_ctx == ctx && c.client_id == client_id; });
}

void cm_subscribe_topic_manager::record_sub_client_id_unsafe(const cm_subscribe_topic_info_ptr &info, u32 client_id) {
  append_once(info->client_array, client_id);
}

void cm_subscribe_topic_manager::record_sub_client_id_unsafe(const torvo::string &topic_name, u32 client_id) {
  if (cm_subscribe_topic_info_ptr info = find_unsafe(topic_name)) record_sub_client_id_unsafe(info, client_id);
}

// Needs a non-null info. Goes one level down only: a child's own children are not visited,
// whatever the child's type.
void cm_subscribe_topic_manager::record_with_children_unsafe(const cm_subscribe_topic_info_ptr &info, u32 client_id) {
  record_sub_client_id_unsafe(info, client_id);
  if (info->topic_type != CM_TOPIC_TYPE_MDGROUP_VIEW) return;
  for (const torvo::string &child : info->children) record_sub_client_id_unsafe(child, client_id);
}

void cm_subscribe_topic_manager::record_sub_client_id(const cm_subscribe_topic_info_ptr &info, u32 client_id) {
  if (info == nullptr) return;
  cm_mutex_lock_guard guard(lock_);
  record_with_children_unsafe(info, client_id);
}

void cm_subscribe_topic_manager::record_sub_client_id(const cm_subscribe_topic_info_ptr &info,
                                                      const torvo::vector<u32> &client_array) {
  // The lock is taken afresh for each id, so another thread may act between two of them and find
  // only part of the list recorded.
  for (u32 id : client_array) record_sub_client_id(info, id);
}

void cm_subscribe_topic_manager::record_sub_client_id(const torvo::string &topic_name, u32 client_id) {
  cm_mutex_lock_guard guard(lock_);
  if (cm_subscribe_topic_info_ptr info = find_unsafe(topic_name)) record_with_children_unsafe(info, client_id);
}

// Only client_array decides whether the record stays, not its state or its waiting callers. From
// clients {5, 6}, removing 5 leaves {6}, and removing 6 then erases the entry. A record without
// clients goes whatever id is passed.
void cm_subscribe_topic_manager::unsub_topic_info_unsafe(const torvo::string &topic_name, u32 client_id) {
  auto it = topic_map_.find(topic_name);
  if (it == topic_map_.end()) return;
  std::erase(it->second->client_array, client_id);
  if (it->second->client_array.empty()) topic_map_.erase(it);
}

void cm_subscribe_topic_manager::unsub_topic_info(const torvo::string &topic_name, u32 client_id, bool include_child) {
  cm_mutex_lock_guard guard(lock_);
  // This pointer keeps the record, and with it the children list walked below, alive while entries
  // are erased from the map. If the topic is unknown, no child is touched, even with
  // include_child.
  cm_subscribe_topic_info_ptr info = find_unsafe(topic_name);
  if (info == nullptr) return;
  if (include_child) {
    for (const torvo::string &child : info->children) unsub_topic_info_unsafe(child, client_id);
  }
  unsub_topic_info_unsafe(topic_name, client_id);
}

void cm_subscribe_topic_manager::set_sub_topic_success(const cm_subscribe_topic_info_ptr &info, u64 master_version,
                                                       u64 session) {
  if (info == nullptr) return;
  cm_mutex_lock_guard guard(lock_);
  // State, version and session change in one hold of lock_, so methods that take it never meet a
  // mix of two confirmations. The previous state is not looked at.
  info->sub_state = CM_SUBSCRIBE_SUCCESS;
  info->master_version = master_version;
  info->sub_session = session;
}

void cm_subscribe_topic_manager::set_sub_topic_success(const torvo::string &topic_name, u64 master_version,
                                                       u64 session) {
  cm_mutex_lock_guard guard(lock_);
  cm_subscribe_topic_info_ptr info = find_unsafe(topic_name);
  if (info == nullptr) return;
  info->sub_state = CM_SUBSCRIBE_SUCCESS;
  info->master_version = master_version;
  info->sub_session = session;
}

void cm_subscribe_topic_manager::change_topic_state(const cm_subscribe_topic_info_ptr &info,
                                                    cm_subscribe_topic_state_e state) {
  if (info == nullptr) return;
  cm_mutex_lock_guard guard(lock_);
  // Accepts any state from any other; keeping to the edges is left to the caller.
  info->sub_state = state;
}

cm_subscribe_topic_state_e cm_subscribe_topic_manager::get_topic_state(const cm_subscribe_topic_info_ptr &info) {
  if (info == nullptr) return CM_SUBSCRIBE_INIT;
  cm_mutex_lock_guard guard(lock_);
  return info->sub_state;
}

void cm_subscribe_topic_manager::revert_topic_state(const cm_subscribe_topic_info_ptr &info) {
  if (info == nullptr) return;
  cm_mutex_lock_guard guard(lock_);
  // Reading and writing under one hold keeps a success that was recorded first:
  // CM_SUBSCRIBE_SUCCESS has no REVERT row and stays.
  info->sub_state = cm_topic_next_state(info->sub_state, CM_TOPIC_EVENT_REVERT);
}

bool cm_subscribe_topic_manager::is_topic_subscribing(const cm_subscribe_topic_info_ptr &info) {
  if (info == nullptr) return false;
  cm_mutex_lock_guard guard(lock_);
  return info->sub_state == CM_SUBSCRIBING_TOPIC || info->sub_state == CM_SUBSCRIBING_IN_EXPIRE;
}

int32 cm_subscribe_topic_manager::is_client_subscribing_topic(const torvo::string &topic, u32 client_id) {
  cm_mutex_lock_guard guard(lock_);
  cm_subscribe_topic_info_ptr info = find_unsafe(topic);
  if (info == nullptr) return 0;
  for (const cm_sub_topic_ctx &c : info->ctx_array) {
    // Goes by the waiting callers, so the answer falls back to 0 once they have been taken, even
    // for a client recorded in client_array.
    if (c.client_id == client_id) return 1;
  }
  return 0;
}

int32 cm_subscribe_topic_manager::is_client_subscribed_topic(const torvo::string &topic, u32 client_id) {
  cm_mutex_lock_guard guard(lock_);
  cm_subscribe_topic_info_ptr info = find_unsafe(topic);
  if (info == nullptr) return 0;
  // Goes by the recorded ids, independent of the topic's state and of who is waiting.
  return std::find(info->client_array.begin(), info->client_array.end(), client_id) != info->client_array.end() ? 1
                                                                                                                   : 0;
}

void cm_subscribe_topic_manager::get_all_sub_topic_info(torvo::vector<cm_subscribe_topic_info_ptr> &array) {
  cm_mutex_lock_guard guard(lock_);
  // Adds to whatever array already holds. The pointers are shared with the table, so later changes
  // to a record show through them.
  for (const auto &kv : topic_map_) array.push_back(kv.second);
}

}  // namespace common
}  // namespace cm
}  // namespace torvo
