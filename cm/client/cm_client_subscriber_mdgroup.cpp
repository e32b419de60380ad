// The md-group subscriber: group topics, their partition-view and md-domain children, and the
// alignment of the children with the client's partition view at every check.
#include <string.h>

#include <algorithm>

#include "cm_client.h"
#include "cm_client_ptview_manager.h"
#include "cm_client_subscriber.h"
#include "cm_client_unlocked_call.h"
#include "cm_client_view_event.h"
#include "cm_local_service.h"
#include "cm_server_info.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/cm_ls_view.h"
#include "msg/cmc_subscribe_rsp.h"
#include "common/cm_timer.h"

namespace torvo {
namespace cm {
namespace client {

using torvo::cm::common::cm_sub_topic_ctx;
using torvo::cm::common::cm_subscribe_topic_info_ptr;

namespace {

// Stands among a group's children beside its md domains, so code that compares children with the
// partition view must leave this name out.
constexpr const char *kPtviewTopic = "cmsptview";

}  // namespace

// Answers for the children also arrive here and go to the base class. For a group, a good answer
// is turned into local subscriptions and child topics first, and the group is confirmed
// afterwards. Whatever the outcome, finish_rsp gets the list of waiting callers and the result.
void cmc_subscriber_mdgroup::handle_subscribe_rsp(int32 ret, void *ctx, const void *msg_buf, u32 buf_len) {
  auto *own = static_cast<cmc_subscribe_ctx *>(ctx);
  const cm_subscribe_topic_info_ptr info = own->topic_info;
  if (info->topic_type != CM_TOPIC_TYPE_MDGROUP_VIEW) {
    cmc_subscriber_base::handle_subscribe_rsp(ret, ctx, msg_buf, buf_len);
    return;
  }
  const bool background = own->is_background_req;
  const u64 master_version = own->master_version;
  const u64 sub_session = own->sub_session;
  torvo::vector<cm_sub_topic_ctx> list;
  // The callers are taken before the steps that can fail, so one list serves both the recording of
  // clients and the final results.
  take_waiting(info, list);

  cmc_subscribe_rsp *answer = nullptr;
  int32 result = deserialize_subscribe_rsp(&answer, ret, msg_buf, buf_len);
  if (result == 0) {
    // Either stop below leaves the group unconfirmed: the next check subscribes it again.
    const cm_subscribe_topic_info_ptr pt = sub_topic_mgr_.add_child_topic_to_parent(info, kPtviewTopic, CM_TOPIC_TYPE_PTVIEW);
    std::shared_ptr<local_service> ls = pt != nullptr ? get_ls_ptr() : nullptr;
    if (pt == nullptr) {
      CM_LOG(CM_LOG_ERR, "CMC: add_child_topic failed for mdgroup=%s", info->topic_name.c_str());
    } else if (ls == nullptr) {
      CM_LOG(CM_LOG_ERR, "local service ptr is null");
    } else {
      // Remembered so that check_expired_topic does not align the children against a partition
      // view older than this answer.
      info->ptview_version = answer->ptview_version;
      const int32 pret = subscribe_pruv(ls->get_local_service_group_path(), kPtviewTopic, CM_TOPIC_TYPE_PTVIEW);
      if (pret != 0) {
        CM_LOG(CM_LOG_ERR, "CMC: watch pruv topic %s failed ret %d.", kPtviewTopic, pret);
        result = -1;
      } else {
        CM_LOG(CM_LOG_INFO, "CMC: handle topic %s sub rsp, call pruv subscribe topic=%s type=%d success",
               info->topic_name.c_str(), kPtviewTopic, static_cast<int>(CM_TOPIC_TYPE_PTVIEW));
        // The domains become children before the clients are recorded, because
        // handle_subscribe_child records no client itself. After a good answer the caller's id
        // stands on the group and on its children.
        handle_subscribe_child(info, answer->md_array);
        confirm_topic(info, master_version, sub_session);
        record_subscribe_clients(info, list);
      }
    }
  }
  finish_rsp(info, list, answer, result, background);
}

// Makes each md domain a child and subscribes it locally, stopping at the first failure. Nothing
// is returned, so the caller goes on to confirm the group. A domain that was not reached is still
// no child, and a later check adds it if the partition view lists it.
void cmc_subscriber_mdgroup::handle_subscribe_child(const cm_subscribe_topic_info_ptr &info,
                                                    const torvo::vector<torvo::string> &md_array) {
  std::shared_ptr<local_service> ls = get_ls_ptr();
  if (ls == nullptr) return;
  const torvo::string host = ls->get_local_service_group_path();
  for (const torvo::string &md : md_array) {
    if (sub_topic_mgr_.add_child_topic_to_parent(info, md, CM_TOPIC_TYPE_LSVIEW) == nullptr) {
      CM_LOG(CM_LOG_ERR, "CMC: add_child_topic(%s) failed for mdgroup=%s", md.c_str(), info->topic_name.c_str());
      return;
    }
    if (subscribe_pruv(host, md, CM_TOPIC_TYPE_LSVIEW) != 0) {
      CM_LOG(CM_LOG_ERR, "CMC: call pruv subscribe topic=%s failed", md.c_str());
      return;
    }
    CM_LOG(CM_LOG_INFO, "CMC: call pruv subscribe topic=%s type=%d success", md.c_str(),
           static_cast<int>(CM_TOPIC_TYPE_LSVIEW));
  }
}

// Prepares the group and its partition-view child without sending a request or adding md domains;
// the periodic check does the sending. The type argument is merely logged, as the topic is created
// as an md group in any case.
int32 cmc_subscriber_mdgroup::subscribe_background(const torvo::string &topic, u32 client_id, cm_topic_type_e type) {
  CM_LOG(CM_LOG_INFO, "CMC: subscribe backgroud topic %s, client id %u, type %d.", topic.c_str(), client_id,
         static_cast<int>(type));
  const cm_subscribe_topic_info_ptr parent = sub_topic_mgr_.create_sub_topic_info(topic, CM_TOPIC_TYPE_MDGROUP_VIEW);
  if (parent == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: create topic_name=%s type=%d failed", topic.c_str(),
           static_cast<int>(CM_TOPIC_TYPE_MDGROUP_VIEW));
    return -1;
  }
  const cm_subscribe_topic_info_ptr pt = sub_topic_mgr_.add_child_topic_to_parent(parent, kPtviewTopic, CM_TOPIC_TYPE_PTVIEW);
  if (pt == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: add child to topic failed");
    return -1;
  }
  std::shared_ptr<local_service> ls = get_ls_ptr();
  if (ls == nullptr || subscribe_pruv(ls->get_local_service_group_path(), kPtviewTopic, CM_TOPIC_TYPE_PTVIEW) != 0) {
    CM_LOG(CM_LOG_ERR, "CMC:: call pruv subscribe function failed, name=%s", kPtviewTopic);
    return -1;
  }
  // The client is recorded last, so a failure above returns -1 without having put the id on either
  // topic.
  sub_topic_mgr_.record_sub_client_id(pt, client_id);
  sub_topic_mgr_.record_sub_client_id(parent, client_id);
  return 0;
}

// Returns -1 and changes nothing while this client still waits for an answer on the topic.
// Otherwise the client leaves, and when the last one goes the group goes with its children.
int32 cmc_subscriber_mdgroup::unsubscribe(const torvo::string &topic, u32 client_id, cm_topic_type_e /*type*/) {
  if (sub_topic_mgr_.is_client_subscribing_topic(topic, client_id) != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: client_id=%u topic_name=%s is subscribing, can not unsub", client_id, topic.c_str());
    return -1;
  }
  sub_topic_mgr_.unsub_topic_info(topic, client_id, true);
  return 0;
}

// Aligns the groups with the partition view, then lets the base class re-subscribe what is out of
// date. Without a local service or a partition-view manager the whole round is skipped, the base
// class's part included.
void cmc_subscriber_mdgroup::check_expired_topic(u64 master_version, u64 session_id) {
  torvo::vector<cm_subscribe_topic_info_ptr> all;
  // The loop runs over this separate list because aligning a group adds topics to the manager and
  // removes them from it.
  sub_topic_mgr_.get_all_sub_topic_info(all);
  std::shared_ptr<local_service> ls = get_ls_ptr();
  if (ls == nullptr) {
    CM_LOG(CM_LOG_ERR, "local service is null");
    return;
  }
  std::shared_ptr<cm_server_info> cms = ls->get_cm_server_info();
  std::shared_ptr<client_ptview_manager> mgr = cms != nullptr ? cms->ptview_manager() : nullptr;
  if (mgr == nullptr) return;
  for (const cm_subscribe_topic_info_ptr &info : all) {
    // A group whose answer is newer than the client's partition view waits until the view catches up.
    if (info->topic_type == CM_TOPIC_TYPE_MDGROUP_VIEW && info->ptview_version <= mgr->ptview_version())
      check_single_mdgroup_topic(*mgr, info);
  }
  // Runs after the alignment, so that it works on the topics as the alignment left them.
  cmc_subscriber_base::check_expired_topic(master_version, session_id);
}

// Compares the group's md domains in the partition view with its children. With children
// cmsptview, a, b and a view of a, c, the list unseen starts as a, b and ends as b, which is
// treated as deleted, while c is added.
void cmc_subscriber_mdgroup::check_single_mdgroup_topic(client_ptview_manager &mgr, const cm_subscribe_topic_info_ptr &info) {
  torvo::vector<torvo::string> unseen;
  for (const torvo::string &child : info->children) {
    if (child != kPtviewTopic) unseen.push_back(child);
  }
  torvo::vector<torvo::string> add;
  for (const torvo::string &md : mgr.get_all_mdomain(info->topic_name)) {
    auto it = std::find(unseen.begin(), unseen.end(), md);
    if (it != unseen.end()) {
      // What is left in unseen after the loop is the set of children the partition view no longer
      // has.
      unseen.erase(it);
    } else if (md != kPtviewTopic && std::find(info->children.begin(), info->children.end(), md) == info->children.end()) {
      add.push_back(md);
    }
  }
  (void)deal_add_mdomain_array(info, add);
  // Sorted so that vanished domains are reported in name order.
  std::sort(unseen.begin(), unseen.end());
  deal_deleted_mdomain_array(unseen, info);
  // The version only moves forward. Once it equals the manager's, the group still passes the test
  // in check_expired_topic, so unfinished additions and deletions are tried again at the next
  // check.
  if (info->ptview_version < mgr.ptview_version()) info->ptview_version = mgr.ptview_version();
}

// Stops at the first failure. The names after it are not yet children, so the next comparison
// finds them missing again.
int32 cmc_subscriber_mdgroup::deal_add_mdomain_array(const cm_subscribe_topic_info_ptr &parent,
                                                     const torvo::vector<torvo::string> &add_array) {
  for (const torvo::string &md : add_array) {
    if (add_mdomain_topic(parent, md) != 0) {
      CM_LOG(CM_LOG_ERR, "CMC:: add mdomain topic failed md=%s", md.c_str());
      return -1;
    }
    CM_LOG(CM_LOG_INFO, "CMC:: add mdomain topic success md=%s", md.c_str());
  }
  return 0;
}

// Creates the child, subscribes it locally and then gives it the group's clients, in that order. A
// failure returns -1 before any client is recorded on the child.
int32 cmc_subscriber_mdgroup::add_mdomain_topic(const cm_subscribe_topic_info_ptr &parent, const torvo::string &mdomain) {
  const cm_subscribe_topic_info_ptr child = sub_topic_mgr_.add_child_topic_to_parent(parent, mdomain, CM_TOPIC_TYPE_LSVIEW);
  if (child == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: add child to topic failed");
    return -1;
  }
  std::shared_ptr<local_service> ls = get_ls_ptr();
  if (ls == nullptr || subscribe_pruv(ls->get_local_service_group_path(), mdomain, CM_TOPIC_TYPE_LSVIEW) != 0) {
    CM_LOG(CM_LOG_ERR, "CMC:: call pruv subscribe function failed, name=%s", mdomain.c_str());
    return -1;
  }
  // The parent may have changed while the big lock was released for the library.
  sub_topic_mgr_.record_sub_client_id(child, torvo::vector<u32>(parent->client_array));
  return 0;
}

// Builds one last view for each vanished domain, with the deleted state and no LS entries, stores
// it in the cache and hands it to the group's subscribers.
void cmc_subscriber_mdgroup::deal_deleted_mdomain_array(const torvo::vector<torvo::string> &delete_array,
                                                        const cm_subscribe_topic_info_ptr &parent) {
  std::shared_ptr<local_service> ls = get_ls_ptr();
  std::shared_ptr<cm_server_info> cms = ls != nullptr ? ls->get_cm_server_info() : nullptr;
  if (cms == nullptr) return;
  for (const torvo::string &md : delete_array) {
    CM_LS_VIEW_CACHE_S *cache = cms->get_cache_lsview(md);
    // Without a cached view nothing can be told: the md domain stays a child until the next check.
    if (cache == nullptr || cache->cacheLsView == nullptr) continue;
    CM_LS_VIEW_S view;
    memset(&view, 0, sizeof(view));
    // One above the cached version, so the final view counts as newer: a cached version 10 gives
    // 11.
    view.version = cache->cacheLsView->version + 1;
    // The length is capped one below the field size, and the memset above left zeros, so the
    // copied name stays terminated even when it fills the field.
    memcpy(view.dsName, cache->cacheLsView->dsName, strnlen(cache->cacheLsView->dsName, sizeof(view.dsName) - 1));
    memcpy(view.dsAlias, cache->cacheLsView->dsAlias, strnlen(cache->cacheLsView->dsAlias, sizeof(view.dsAlias) - 1));
    view.mgtState = CM_DS_MANAGEMENT_STATE_DELETED;
    view.lsNum = 0;
    view.lsArray = nullptr;
    (void)cm_cacheLsViewInClient(cache, &view);
    // The view is a local of this loop pass, so its pointer is good only until this call returns;
    // a callback must copy what it wants to keep.
    deal_deleted_mdomain(md, parent, &view);
  }
}

// Tells the clients that subscribed to the group with a view callback, then detaches the domain
// from the group. Must be entered with the big lock held, since it is released around each
// callback and taken again afterwards.
void cmc_subscriber_mdgroup::deal_deleted_mdomain(const torvo::string &md_name, const cm_subscribe_topic_info_ptr &parent,
                                                  CM_LS_VIEW_S *lsview) {
  std::shared_ptr<local_service> ls = get_ls_ptr();
  if (ls != nullptr) {
    for (const std::shared_ptr<cm_client> &client : ls->get_all_client()) {
      if (client == nullptr) continue;
      const subscribe_ls_view_t *sub = client->get_exist_submdgroup_view(parent->topic_name.c_str());
      if (sub == nullptr || sub->ls_cb_fun == nullptr) continue;
      // Copies: the record may go while the big lock is released.
      const CM_VIEW_CALLBACK cb = sub->ls_cb_fun;
      void *const ctx = sub->ctx;
      // Noted while the big lock is still held, before the callback can run.
      client->record_receive_topic(md_name.c_str(), lsview->version);
      CM_LOG(CM_LOG_INFO, "CMC: call ls cb fun begin, topic=%s, version=%lu, cb_func=(%p), ctx=(%p).", md_name.c_str(),
             lsview->version, reinterpret_cast<void *>(cb), ctx);
      const uint64 start = cm_get_cur_time();
      // Released so that the callback runs without the big lock held by this thread.
      CM_BIG_UNLOCK();
      cb(ctx, lsview);
      // Measured before the lock is taken again, so waiting for the lock does not count as
      // callback time.
      const uint64 used = cm_get_cur_time() - start;
      if (used > CMC_SLOW_CALLBACK_US) CM_LOG(CM_LOG_INFO, "FUNC:%s, %u, exec_time=[ %lu ] us.", __func__, __LINE__, used);
      CM_BIG_LOCK();
      CM_LOG(CM_LOG_INFO, "CMC: call ls cb fun success, topic=%s, version=%lu, cb_func=(%p), ctx=(%p).",
             md_name.c_str(), lsview->version, reinterpret_cast<void *>(cb), ctx);
      // A client that also subscribed to this LS view by itself keeps its place on the topic;
      // otherwise its interest came through the group and ends here.
      if (client->get_exist_sublsview(md_name.c_str()) == nullptr)
        sub_topic_mgr_.unsub_topic_info(md_name, client->get_client_id(), false);
    }
  }
  // Done after the loop, and also when no client was told. The domain is then no child any more,
  // so the next check does not report it a second time.
  sub_topic_mgr_.remove_child_topic_from_parent(parent, md_name);
}

}  // namespace client
}  // namespace cm
}  // namespace torvo
