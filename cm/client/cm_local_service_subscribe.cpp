// A local service's subscriptions: the asynchronous subscriptions of its two subscribers with their
// result relay, and the expiry check the partition-view thread runs every 500 ms.
#include <new>

#include "cm_client.h"
#include "cm_client_subscriber.h"
#include "cm_client_view_event.h"
#include "cm_local_service.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "tvax_time.h"

namespace torvo {
namespace cm {
namespace client {

namespace {

// Milliseconds; the check below converts the microsecond clock before it compares.
constexpr uint64 kExpiryCheckWarnMs = 50;

// One asynchronous subscription: keeps the LS alive until its result, and owns the caller's record.
struct ls_subscribe_ctx {
  ls_subscribe_ctx(const std::shared_ptr<local_service> &l, const torvo::string &t, cmc_subscribe_res_t *r)
      : ls(l), topic(t), client_ctx(r) {}
  ~ls_subscribe_ctx() {
    if (client_ctx != nullptr) cm_mem_free_lv(client_ctx);
  }
  // A copy would free the same caller's record a second time in its destructor.
  ls_subscribe_ctx(const ls_subscribe_ctx &) = delete;
  ls_subscribe_ctx &operator=(const ls_subscribe_ctx &) = delete;

  std::shared_ptr<local_service> ls;
  // The topic is the context's own copy, because the result can come after the caller's string is
  // gone.
  torvo::string topic;
  cmc_subscribe_res_t *client_ctx;
};

// The result of a subscription (the big lock held): the caller's callback without it, then the
// clients' cached results of a failed subscription go.
void handle_subsribe_result(int32 result, void *context) {
  auto *c = static_cast<ls_subscribe_ctx *>(context);
  // A caller may subscribe without a record, or with one that has no callback; the cleanup below
  // still runs.
  if (c->client_ctx != nullptr && c->client_ctx->result_cb_fun != nullptr) {
    // The caller's code must not run under the big lock. Other threads may change the service in
    // this gap, but the context stays valid because only this function deletes it.
    CM_BIG_UNLOCK();
    c->client_ctx->result_cb_fun(c->client_ctx->result_ctx, result);
    CM_BIG_LOCK();
  }
  // The child list is empty, so only results stored under the topic itself are named here.
  if (result != 0) c->ls->clear_subview_res(c->topic, torvo::vector<torvo::string>());
  // Frees the caller's record as well and gives up the reference to the service, so nothing may
  // use either after this line.
  delete c;
}

// A return of 0 means only that the subscriber took the request; the outcome arrives later through
// handle_subsribe_result.
int32 subscribe_common_view_async(const std::shared_ptr<local_service> &ls,
                                  const std::shared_ptr<cmc_subscriber> &suber, const torvo::string &topic,
                                  u32 client_id, cmc_subscribe_res_t *res, cm_topic_type_e type) {
  if (suber == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: Subscriber not init.");
    return -1;
  }
  // The context owns res only once the subscriber accepted it: a refusal frees it here, once.
  auto *c = new (std::nothrow) ls_subscribe_ctx(ls, topic, nullptr);
  if (c == nullptr) {
    if (res != nullptr) cm_mem_free_lv(res);
    return -1;
  }
  const int32 ret = suber->subscribe(topic, client_id, type, handle_subsribe_result, c);
  if (ret != 0) {
    // client_ctx is still null at this point, so deleting the context does not touch res, and the
    // next line is the one that frees it.
    delete c;
    if (res != nullptr) cm_mem_free_lv(res);
    return ret;
  }
  // From here on the context frees res, after the result callback has run.
  c->client_ctx = res;
  return 0;
}

}  // namespace

// Does nothing unless the heartbeat state is valid.
void local_service::check_sub_topic_expired() {
  if (is_hb_fsm_state_valid() != 1) return;
  const uint64 start_ms = cm_get_cur_time() / 1000;
  // Session and master version are read once, so both subscribers are checked against the same
  // pair even if a new master shows up in between.
  const uint64 session = get_session_id();
  const uint64 master_version = get_master_version();
  if (common_suber_ != nullptr) common_suber_->check_expired_topic(master_version, session);
  if (mdgroup_suber_ != nullptr) mdgroup_suber_->check_expired_topic(master_version, session);
  const uint64 cost_ms = cm_get_cur_time() / 1000 - start_ms;
  // The time is only reported, not limited: 50 ms passes silently and 51 ms is logged.
  if (cost_ms > kExpiryCheckWarnMs) {
    CM_LOG(CM_LOG_WARN, "CMC: check subscribe topic expired cost too much time %u.", static_cast<u32>(cost_ms));
  }
}

// shared_from_this needs the service to be owned by a shared_ptr already; the reference taken here
// keeps it alive until the result comes.
int32 local_service::subscribe_lsview_async(const torvo::string &topic, u32 client_id, cmc_subscribe_res_t *res) {
  return subscribe_common_view_async(shared_from_this(), common_suber_, topic, client_id, res, CM_TOPIC_TYPE_LSVIEW);
}

int32 local_service::subscribe_ptview_async(const torvo::string &topic, u32 client_id, cmc_subscribe_res_t *res) {
  return subscribe_common_view_async(shared_from_this(), common_suber_, topic, client_id, res, CM_TOPIC_TYPE_PTVIEW);
}

// Differs from the two methods above in the subscriber it uses: MD group topics are kept apart
// from the LS and partition views.
int32 local_service::subscribe_mdgroup_view_async(const torvo::string &topic, u32 client_id,
                                                  cmc_subscribe_res_t *res) {
  return subscribe_common_view_async(shared_from_this(), mdgroup_suber_, topic, client_id, res,
                                     CM_TOPIC_TYPE_MDGROUP_VIEW);
}

// Takes no caller's record and reports no later result to the caller; the return value is all the
// caller learns.
int32 local_service::subscribe_view_backgroup(const torvo::string &topic, u32 client_id, cm_topic_type_e type) {
  // Every type other than the MD group view goes to the common subscriber.
  const std::shared_ptr<cmc_subscriber> &suber = type == CM_TOPIC_TYPE_MDGROUP_VIEW ? mdgroup_suber_ : common_suber_;
  if (suber == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: Subscriber not init.");
    return -1;
  }
  return suber->subscribe_background(topic, client_id, type);
}

int32 local_service::unsubscribe_lsview(const torvo::string &topic, u32 client_id) {
  if (common_suber_ == nullptr) return -1;
  const int32 ret = common_suber_->unsubscribe(topic, client_id, CM_TOPIC_TYPE_LSVIEW);
  // A refused unsubscribe leaves the client's cached result in place, so cache and subscription
  // stay in step.
  if (ret != 0) return ret;
  // The client may be gone already, in which case there is no cache to clear and the call still
  // succeeds.
  if (std::shared_ptr<cm_client> client = get_client(client_id)) client->clear_sublsview_res(topic.c_str());
  // Runs last, when the client no longer holds a cached result for the topic.
  deleteNoSubView();
  return 0;
}

int32 local_service::unsubscribe_mdgroup_view(const torvo::string &topic, u32 client_id) {
  if (mdgroup_suber_ == nullptr) return -1;
  torvo::vector<torvo::string> children;
  // Read before the unsubscribe, because the subscriber need not know the children afterwards and
  // their cached results have to be cleared below.
  mdgroup_suber_->get_child_topics(topic, children);
  const int32 ret = mdgroup_suber_->unsubscribe(topic, client_id, CM_TOPIC_TYPE_LSVIEW);
  if (ret != 0) return ret;
  if (std::shared_ptr<cm_client> client = get_client(client_id)) client->clear_mdgroup_view_res(topic.c_str(), children);
  return 0;
}

// Without an MD group subscriber, out is left as the caller passed it.
void local_service::get_mdgroup_lsview_names(const torvo::string &mdgroup, torvo::vector<torvo::string> &out) {
  if (mdgroup_suber_ != nullptr) mdgroup_suber_->get_child_topics(mdgroup, out);
}

// The name alone does not tell which kind of view it was, so both caches of every client are
// cleared.
void local_service::clear_subview_res(const torvo::string &view_name, const torvo::vector<torvo::string> &children) {
  for (const std::shared_ptr<cm_client> &client : get_all_client()) {
    if (client == nullptr) continue;
    client->clear_sublsview_res(view_name.c_str());
    client->clear_mdgroup_view_res(view_name.c_str(), children);
  }
}

}  // namespace client
}  // namespace cm
}  // namespace torvo
