// The view subscriber: subscriptions at the CM master and with the notification library, their
// answers, and the periodic re-subscription of expired topics.
#include <string.h>

#include <algorithm>

#include <new>

#include "cm_client_adapter_send.h"
#include "cm_client_hook_table.h"
#include "cm_client_subscriber.h"
#include "cm_client_view_event.h"
#include "cm_local_service.h"
#include "cm_local_service_group.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "msg/cm_msg_head.h"
#include "msg/cm_pb_msg.h"
#include "msg/cmc_subscribe_rsp.h"
#include "safemem.h"

namespace torvo {
namespace cm {
namespace client {

using torvo::cm::common::cm_mutex_lock_guard;
using torvo::cm::common::cm_sub_topic_ctx;
using torvo::cm::common::cm_subscribe_topic_info_ptr;

namespace {

cmc_hook_table<CMC_SUBSCRIBER_CALLS_S> g_calls;

CMC_SUBSCRIBER_CALLS_S calls() { return g_calls.get(); }

// The read-back of a name-service topic subscribed again.
struct cmc_get_ns_pub_ctx {
  std::shared_ptr<cmc_subscriber_base> suber_ptr;
  torvo::string path;
};

void copy_cut(char *dst, size_t dst_len, const torvo::string &src) {
  const size_t n = src.size() < dst_len - 1 ? src.size() : dst_len - 1;
  memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// The parent of an md-domain name that splits at "--" into exactly two parts, else empty.
torvo::string get_mdomain_parent(const torvo::string &topic) {
  const size_t pos = topic.find("--");
  if (pos == torvo::string::npos || topic.find("--", pos + 2) != torvo::string::npos) return torvo::string();
  return topic.substr(0, pos);
}

void HandleSubNsResult(int32 ret, void *ctx) {
  auto *c = static_cast<cmc_get_ns_pub_ctx *>(ctx);
  if (c == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: Receive ctx is null.");
    return;
  }
  if (ret == 0) c->suber_ptr->SetSubTopicInfoPubFlag(c->path, false);
  CM_LOG(CM_LOG_INFO, "CMC: subscribe ns cb ret(%d), path(%s).", ret, c->path.c_str());
  delete c;
}

void GetNsForPubCb(int32 result, ns_name_info_t *name_info, void *ctx) {
  auto *c = static_cast<cmc_get_ns_pub_ctx *>(ctx);
  if (c == nullptr || name_info == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: ctx or name_info is null");
    delete c;
    return;
  }
  CM_LOG(CM_LOG_INFO, "CMC: get ns cb ret %d, name_info %p.", result, static_cast<void *>(name_info));
  if (result == 0) {
    const CMC_SUBSCRIBER_CALLS_S k = calls();
    if (k.ns_notify_inner != nullptr) k.ns_notify_inner(c->path.c_str(), name_info);
    c->suber_ptr->SetSubTopicInfoPubFlag(c->path, true);
  }
  delete c;
}

void GetNsForPub(const torvo::string &ns_path, const std::shared_ptr<cmc_subscriber_base> &subptr) {
  const CMC_SUBSCRIBER_CALLS_S k = calls();
  ns_hdl_t hdl = 0;
  if (k.ns_valid_handle == nullptr || k.ns_get_async == nullptr || k.ns_valid_handle(&hdl) != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: ns_hdl is invalid");
    return;
  }
  auto *c = new (std::nothrow) cmc_get_ns_pub_ctx{subptr, ns_path};
  if (c == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: create ctx failed, topic(%s).", ns_path.c_str());
    return;
  }
  const int32 ret = k.ns_get_async(hdl, ns_path.c_str(), GetNsForPubCb, c);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: Get ns failed ret %d.", ret);
    delete c;
    return;
  }
  CM_LOG(CM_LOG_INFO, "CMC: Start get ns topic(%s) after sub.", ns_path.c_str());
}

}  // namespace

void cmc_set_subscriber_calls(const CMC_SUBSCRIBER_CALLS_S *c) { g_calls.set(c); }

cmc_subscriber_pruv_adapter &cmc_subscriber_pruv_adapter::get_instance() {
  static cmc_subscriber_pruv_adapter adapter;
  return adapter;
}

int32 cmc_subscriber_pruv_adapter::subscribe_local(const torvo::string &host, const torvo::string &topic,
                                                   cm_topic_type_e type) {
  const CMC_SUBSCRIBER_CALLS_S k = calls();
  pruv_event_handle_func handler = nullptr;
  if (type == CM_TOPIC_TYPE_NS) handler = k.ns_event;
  // The view handlers are this client's own unless a table replaces them.
  if (type == CM_TOPIC_TYPE_PTVIEW) handler = k.ptview_event != nullptr ? k.ptview_event : handle_subscribe_ptview_event_withlock;
  if (type == CM_TOPIC_TYPE_LSVIEW) handler = k.lsview_event != nullptr ? k.lsview_event : handle_subscribe_ls_view_event_withlock;
  if (handler == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: info->topic_type=%u topic=%s not support yet", static_cast<u32>(type), topic.c_str());
    return -1;
  }
  char filter_key[128] = {};
  int32 ret = pruv_subscribe_local(host.c_str(), topic.c_str(), 0, filter_key, handler);
  // A repeat subscription keeps the first: the topic is subscribed all the same.
  if (ret == PRUV_ERROR_SUBSCRIBER_REPEAT_SUBSCRIBE_TOPIC) ret = PRUV_OK;
  if (ret != PRUV_OK) {
    CM_LOG(CM_LOG_ERR, "CMC: call pruv_subscribe_local topic=%s failed, ret %d.", topic.c_str(), ret);
    return -1;
  }
  return 0;
}

cmc_subscribe_ctx *cmc_subscriber_base::prepare_context(const cm_subscribe_topic_info_ptr &info, subscribe_callback cb,
                                                        void *ctx, u32 client_id) {
  std::shared_ptr<local_service> ls = get_ls_ptr();
  auto *c = new (std::nothrow) cmc_subscribe_ctx;
  if (c == nullptr) return nullptr;
  c->master_version = ls != nullptr ? ls->get_master_version() : 0;
  c->sub_session = ls != nullptr ? ls->get_session_id() : 0;
  c->suber_ptr = shared_from_this();
  c->topic_info = info;
  c->cb_fun = cb;
  c->ctx = ctx;
  c->is_background_req = client_id == CMC_BACKGROUND_CLIENT_ID;
  return c;
}

int32 cmc_subscriber_base::subscribe(const torvo::string &topic, u32 client_id, cm_topic_type_e type,
                                     subscribe_callback cb, void *ctx) {
  CM_LOG(CM_LOG_INFO, "CMC: client %u subscribe topic %s, type %d. ", client_id, topic.c_str(), static_cast<int>(type));
  cm_subscribe_topic_info_ptr info = sub_topic_mgr_.create_sub_topic_info(topic, type);
  if (info == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: create subscribe topic %s info failed.", topic.c_str());
    return -1;
  }
  cm_mutex_lock_guard guard(lock_);
  int32 ret = 0;
  if (sub_topic_mgr_.get_topic_state(info) == torvo::cm::common::CM_SUBSCRIBING_TOPIC) {
    cmc_subscribe_ctx *c = prepare_context(info, cb, ctx, client_id);
    if (c == nullptr) {
      CM_LOG(CM_LOG_ERR, "CMC: malloc sub ctx failed, topic %s.", topic.c_str());
      ret = -1;
    } else {
      sub_topic_mgr_.add_ctx_to_topic_info(info, client_id, c);
    }
  } else {
    sub_topic_mgr_.change_topic_state(info, torvo::cm::common::CM_SUBSCRIBING_TOPIC);
    ret = process_subscribe(info, client_id, type, cb, ctx);
  }
  if (ret != 0) sub_topic_mgr_.remove_sub_topic_info(topic, "operator()");
  return ret;
}

int32 cmc_subscriber_base::process_subscribe(const cm_subscribe_topic_info_ptr &info, u32 client_id,
                                             cm_topic_type_e type, subscribe_callback cb, void *ctx) {
  std::shared_ptr<local_service> ls = get_ls_ptr();
  cmc_subscribe_req req{};
  if (ls != nullptr) {
    req.basic_info.ls_id = ls->get_lsid();
    req.basic_info.master_version = ls->get_master_version();
    req.basic_info.session_id = ls->get_session_id();
    copy_cut(req.basic_info.cluster_name, sizeof(req.basic_info.cluster_name), ls->get_cluster_name());
    copy_cut(req.basic_info.md_name, sizeof(req.basic_info.md_name), ls->get_group_name());
  }
  req.basic_info.type = type;
  copy_cut(req.basic_info.topic_name, sizeof(req.basic_info.topic_name), info->topic_name);
  const u32 ls_id = req.basic_info.ls_id;

  void *buf = nullptr;
  u32 len = 0;
  int32 ret = encodeCmcSubscribeReq(&req, &buf, &len);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: encode subscribe req failed, topic %s, ls_id=%u", info->topic_name.c_str(), ls_id);
    sub_topic_mgr_.revert_topic_state(info);
    return ret;
  }
  cmc_subscribe_ctx *c = prepare_context(info, cb, ctx, client_id);
  if (c == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: malloc sub ctx failed, topic %s, ls_id=%u", info->topic_name.c_str(), ls_id);
    freePbMsg(&buf);
    return -1;
  }
  msg_adapter_send_req_s msg{};
  cm_server_ip_info_s master{};
  if (ls == nullptr || ls->get_master_address(&master) != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: get master address failed");
    CM_LOG(CM_LOG_ERR, "CMC: fill subsrcribe msg failed, topic %s, ls_id=%u", info->topic_name.c_str(), ls_id);
    ret = -1;
  } else {
    msg.pMsg_buf = static_cast<char *>(buf);
    msg.buf_len = len;
    msg.ma_cmd_type = MA_CMD_TYPE_SUBSCRIBE_MD;
    msg.src_ls_id = ls_id;
    msg.dst_ls_id = master.ls_id;
    msg.dst_mid = CM_MODULE_ID;
    msg.dst_sub_mid = ls->get_group_type() == CM_LOCAL_SERVICE_GROUP_MDOMAIN ? 7 : 0;
    msg.time_out = get_send_msg_timeout();
    (void)strncpy_s(msg.dstIp, sizeof(msg.dstIp), master.ip, strnlen(master.ip, sizeof(master.ip) - 1));
    msg.pCtx = c;
    msg.pCb = on_receive_rsp;
    sub_topic_mgr_.add_ctx_to_topic_info(info, client_id, c);
    ret = cmc_adapter_send(&msg, ls->get_communicate_msg_obj());
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "CMC: send subscribe msg failed, topic %s, ls_id=%u", info->topic_name.c_str(), ls_id);
      ret = -1;
    }
  }
  if (ret != 0) {
    sub_topic_mgr_.revert_topic_state(info);
    sub_topic_mgr_.remove_sub_topic_ctx(info, client_id, c);
    delete c;
  }
  freePbMsg(&buf);
  return ret;
}

void cmc_subscriber_base::on_receive_rsp(int32 ret, void *ctx, const void *msg_buf, u32 buf_len) {
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: rsp ctx is NULL");
    return;
  }
  std::shared_ptr<cmc_subscriber_base> suber = static_cast<cmc_subscribe_ctx *>(ctx)->suber_ptr;
  suber->handle_subscribe_rsp(ret, ctx, msg_buf, buf_len);
}

int32 cmc_subscriber_base::deserialize_subscribe_rsp(cmc_subscribe_rsp **answer, int32 result, const void *msg_buf,
                                                     u32 buf_len) {
  if (result != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: cmsworker handle subscribe failed ret %d.", result);
    return result;
  }
  const int32 ret = decode_cmc_subscribe_rsp(msg_buf, buf_len, answer);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: decode cmc_subscribe_rsp for mdgroup failed");
    return ret;
  }
  if ((*answer)->ret != 0) CM_LOG(CM_LOG_ERR, "CMC: watch failed ret %d.", (*answer)->ret);
  return (*answer)->ret;
}

void cmc_subscriber_base::take_waiting(const cm_subscribe_topic_info_ptr &info, torvo::vector<cm_sub_topic_ctx> &list) {
  // Under lock_, so a caller queued without the big lock lands either in this list or behind a state
  // that is no longer in flight, and is answered either way.
  cm_mutex_lock_guard guard(lock_);
  sub_topic_mgr_.take_all_sub_topic_ctx(info, list);
  sub_topic_mgr_.revert_topic_state(info);
}

void cmc_subscriber_base::record_subscribe_clients(const cm_subscribe_topic_info_ptr &info,
                                                   const torvo::vector<cm_sub_topic_ctx> &list) {
  for (const cm_sub_topic_ctx &c : list) {
    if (c.client_id != CMC_BACKGROUND_CLIENT_ID) sub_topic_mgr_.record_sub_client_id(info, c.client_id);
  }
}

void cmc_subscriber_base::batch_notify_result(const torvo::vector<cm_sub_topic_ctx> &list, int32 result) {
  for (const cm_sub_topic_ctx &c : list) {
    auto *sc = static_cast<cmc_subscribe_ctx *>(c.sub_ctx);
    if (sc->cb_fun != nullptr) sc->cb_fun(result, sc->ctx);
    delete sc;
  }
}

void cmc_subscriber_base::handle_subscribe_rsp(int32 ret, void *ctx, const void *msg_buf, u32 buf_len) {
  auto *own = static_cast<cmc_subscribe_ctx *>(ctx);
  const cm_subscribe_topic_info_ptr info = own->topic_info;
  const bool background = own->is_background_req;
  const u64 master_version = own->master_version;
  const u64 sub_session = own->sub_session;
  torvo::vector<cm_sub_topic_ctx> list;
  take_waiting(info, list);

  cmc_subscribe_rsp *answer = nullptr;
  int32 result = deserialize_subscribe_rsp(&answer, ret, msg_buf, buf_len);
  if (result == CM_ERROR_CODE_TIMEOUT) record_subscribe_clients(info, list);
  if (result == 0) {
    std::shared_ptr<local_service> ls = get_ls_ptr();
    if (ls == nullptr) {
      CM_LOG(CM_LOG_ERR, "local service is null");
    } else {
      const int32 pret = subscribe_pruv(ls->get_local_service_group_path(), info->topic_name, info->topic_type);
      if (pret != 0) {
        CM_LOG(CM_LOG_ERR, "CMC: Watch pruv failed ret %d.", pret);
        result = -1;
      } else {
        CM_LOG(CM_LOG_INFO, "CMC: Subscribe topic_name=%s success, ls_id=%u, master_version=%lu, sub_session=%lu",
               info->topic_name.c_str(), ls->get_lsid(), master_version, sub_session);
        confirm_topic(info, master_version, sub_session);
        record_subscribe_clients(info, list);
      }
    }
  }
  finish_rsp(info, list, answer, result, background);
}

void cmc_subscriber_base::confirm_topic(const cm_subscribe_topic_info_ptr &info, u64 master_version, u64 sub_session) {
  cm_mutex_lock_guard guard(lock_);
  if (!sub_topic_mgr_.is_topic_subscribing(info)) sub_topic_mgr_.set_sub_topic_success(info, master_version, sub_session);
}

void cmc_subscriber_base::finish_rsp(const cm_subscribe_topic_info_ptr &info, const torvo::vector<cm_sub_topic_ctx> &list,
                                     cmc_subscribe_rsp *answer, int32 result, bool background) {
  free_subscribe_rsp(answer);
  batch_notify_result(list, result);
  if (!background && result != 0) {
    cm_mutex_lock_guard guard(lock_);
    if (!sub_topic_mgr_.is_topic_subscribing(info)) sub_topic_mgr_.remove_sub_topic_info(info->topic_name, "operator()");
  }
}

int32 cmc_subscriber_base::subscribe_pruv(const torvo::string &host, const torvo::string &topic,
                                          cm_topic_type_e type) {
  CM_BIG_UNLOCK();
  const int32 ret = cmc_subscriber_pruv_adapter::get_instance().subscribe_local(host, topic, type);
  CM_BIG_LOCK();
  return ret;
}

int32 cmc_subscriber_base::subscribe_background(const torvo::string &topic, u32 client_id, cm_topic_type_e type) {
  CM_LOG(CM_LOG_INFO, "CMC: subscribe backgroud topic %s, client id %u, type %d.", topic.c_str(), client_id,
         static_cast<int>(type));
  cm_subscribe_topic_info_ptr info = sub_topic_mgr_.create_sub_topic_info(topic, type);
  if (info == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: create topic_name=%s type=%d failed", topic.c_str(), static_cast<int>(type));
    return -1;
  }
  std::shared_ptr<local_service> ls = get_ls_ptr();
  if (ls == nullptr || subscribe_pruv(ls->get_local_service_group_path(), topic, type) != 0) {
    CM_LOG(CM_LOG_ERR, "CMC:: call pruv subscribe function failed, name=%s", topic.c_str());
    return -1;
  }
  sub_topic_mgr_.record_sub_client_id(info, client_id);
  return 0;
}

int32 cmc_subscriber_base::unsubscribe(const torvo::string &topic, u32 client_id, cm_topic_type_e /*type*/) {
  if (sub_topic_mgr_.is_client_subscribing_topic(topic, client_id) != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: client_id=%u topic_name=%s is subscribing, can not unsubscribe", client_id, topic.c_str());
    return -1;
  }
  const torvo::string parent = get_mdomain_parent(topic);
  if (!parent.empty()) {
    cm_subscribe_topic_info_ptr p = sub_topic_mgr_.get_sub_topic_info(parent);
    if (p != nullptr && std::find(p->children.begin(), p->children.end(), topic) != p->children.end()) {
      CM_LOG(CM_LOG_INFO, "CMC: topic=%s is child of parent=%s no need unsub", topic.c_str(), parent.c_str());
      return 0;
    }
  }
  sub_topic_mgr_.unsub_topic_info(topic, client_id, false);
  return 0;
}

void cmc_subscriber_base::get_child_topics(const torvo::string &topic, torvo::vector<torvo::string> &out) {
  sub_topic_mgr_.get_child_topics(topic, out);
}

void cmc_subscriber_base::check_expired_topic(u64 master_version, u64 session_id) {
  torvo::vector<cm_subscribe_topic_info_ptr> all;
  sub_topic_mgr_.get_all_sub_topic_info(all);
  for (const cm_subscribe_topic_info_ptr &info : all) {
    handle_expried_topic(info, master_version, session_id);
    HandleExrpriedNsTopicPub(info);
  }
}

void cmc_subscriber_base::handle_expried_topic(const cm_subscribe_topic_info_ptr &info, u64 master_version,
                                               u64 session_id) {
  if (sub_topic_mgr_.is_topic_subscribing(info)) return;
  if (info->master_version != master_version || info->sub_session != session_id) {
    sub_topic_mgr_.change_topic_state(info, torvo::cm::common::CM_SUBSCRIBE_EXPIRED);
  }
  const torvo::cm::common::cm_subscribe_topic_state_e state = sub_topic_mgr_.get_topic_state(info);
  if (state != torvo::cm::common::CM_SUBSCRIBE_EXPIRED && state != torvo::cm::common::CM_SUBSCRIBE_INIT) return;
  CM_LOG(CM_LOG_INFO, "CMC: Start to resubscribe topic %s.", info->topic_name.c_str());
  if (info->topic_type == CM_TOPIC_TYPE_NS) {
    auto *c = new (std::nothrow) cmc_get_ns_pub_ctx{shared_from_this(), info->topic_name};
    if (c == nullptr) {
      CM_LOG(CM_LOG_ERR, "CMC: create ctx failed, topic(%s).", info->topic_name.c_str());
      return;
    }
    if (subscribe(info->topic_name, CMC_BACKGROUND_CLIENT_ID, info->topic_type, HandleSubNsResult, c) != 0) {
      CM_LOG(CM_LOG_ERR, "CMC: prepare send resubscribe request failed, topic_name=%s", info->topic_name.c_str());
      delete c;
    }
    return;
  }
  if (subscribe(info->topic_name, CMC_BACKGROUND_CLIENT_ID, info->topic_type, nullptr, nullptr) != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: prepare send resubscribe request failed, topic_name=%s", info->topic_name.c_str());
  }
}

void cmc_subscriber_base::HandleExrpriedNsTopicPub(const cm_subscribe_topic_info_ptr &info) {
  if (info->topic_type == CM_TOPIC_TYPE_NS && !info->pub_after_sub) GetNsForPub(info->topic_name, shared_from_this());
}

namespace {

torvo::string dbg_num(u64 v) { return torvo::string(std::to_string(v).c_str()); }

}  // namespace

void cmc_subscriber_base::dump_debug_info(torvo::cm::common::cm_dbg_printer &printer) {
  using torvo::cm::common::cm_dbg_table;
  torvo::vector<cm_subscribe_topic_info_ptr> all;
  sub_topic_mgr_.get_all_sub_topic_info(all);
  std::sort(all.begin(), all.end(), [](const cm_subscribe_topic_info_ptr &a, const cm_subscribe_topic_info_ptr &b) {
    return a->topic_name < b->topic_name;
  });
  std::shared_ptr<local_service> ls = get_ls_ptr();
  const torvo::string lsid = dbg_num(ls != nullptr ? ls->get_lsid() : 0u);
  for (const cm_subscribe_topic_info_ptr &info : all) {
    cm_dbg_table table(true, true);
    table.add_row({"", "", ""});
    auto row = [&table](const char *title, const torvo::string &value) { table.add_row({title, ":", value}); };
    row("lsid", lsid);
    row("topic name", info->topic_name);
    row("filter key", info->filter_name);
    row("master version", dbg_num(info->master_version));
    row("sub session", dbg_num(info->sub_session));
    row("state", dbg_num(static_cast<int>(info->sub_state)));
    if (info->topic_type == CM_TOPIC_TYPE_MDGROUP_VIEW) {
      row("ptview version", dbg_num(info->ptview_version));
      torvo::string children;
      for (const torvo::string &c : info->children) children += c + ",";
      row("child topic", children);
    }
    torvo::string clients, waiting;
    for (u32 id : info->client_array) clients += dbg_num(id) + " ";
    for (const cm_sub_topic_ctx &c : info->ctx_array) waiting += dbg_num(c.client_id) + ",";
    row("sub client", clients);
    row("ctx array", waiting);
    table.print(printer);
  }
}

void cmc_subscriber_base::SetSubTopicInfoPubFlag(const torvo::string &path, bool flag) {
  if (cm_subscribe_topic_info_ptr info = sub_topic_mgr_.get_sub_topic_info(path)) info->pub_after_sub = flag;
}

}  // namespace client
}  // namespace cm
}  // namespace torvo
