// The metadata name-service client's requests and watches. A get or set context holds a reference to
// its client, so an answer after the client's close is still handled and called back once; create,
// delete and watch contexts find their client by handle, and a watch confirmed after the close is
// called back and dropped.
#include "cm_md_ns_client.h"

#include <string.h>

#include <new>

#include "adapter/cm_adapter.h"
#include "client/cm_local_service.h"
#include "client/cm_local_service_group.h"
#include "client/cm_client_subscriber.h"
#include "client/cm_server_info.h"
#include "common/cm_log.h"
#include "common/cm_types.h"
#include "msg/cm_msg_adapter.h"
#include "msg/cm_msg_head.h"
#include "msg/ns_msg_codec.h"
#include "ns_client_distribute.h"
#include "tvax_time.h"

namespace torvo {
namespace cm {
namespace client {

namespace {

// Turns name-service calls into messages to the CM master and turns the answers, watch results and
// change events back into user callbacks. A request method puts the user's callback into a heap
// context and passes it to send_request, which encodes, addresses and sends; the matching static
// on_receive function takes the context back, decodes the answer and calls the user once. Watches
// go through the local service's subscriber and are recorded in the client when confirmed. Change
// events enter at the manager, which offers each to its clients, and a client calls the watcher it
// has recorded for that topic. The manager's map and each client's records have a lock of their
// own.
typedef struct md_ns_default_ctx {
  ns_hdl_t hdl;
  void *usr_ctx;
  result_fn cb;
} md_ns_default_ctx_t;
typedef md_ns_default_ctx_t md_ns_delete_ctx_t;

// The answer path does not read ns_cli_obj; the member is there for its lifetime effect, and the
// reference is dropped when the context is deleted after the user's callback.
typedef struct md_ns_get_ctx {
  std::shared_ptr<md_ns_client> ns_cli_obj;
  void *usr_ctx;
  get_fn cb;
} md_ns_get_ctx_t;

typedef struct md_ns_set_ctx {
  std::shared_ptr<md_ns_client> ns_cli_obj;
  void *usr_ctx;
  stat_fn cb;
} md_ns_set_ctx_t;

// There are two user pointers for two callbacks: usr_watch_ctx goes to ret_cb with the outcome of
// the subscription, usr_event_ctx goes to event_cb with each change. The topic is an own copy
// because the caller's path may be gone when the result arrives.
struct md_ns_watch_ctx {
  ns_hdl_t hdl;
  void *usr_watch_ctx;
  void *usr_event_ctx;
  result_fn ret_cb;
  watcher_fn event_cb;
  torvo::string topic;
};

// Copies at most 127 characters; longer texts are cut.
void copy_name(char (&dst)[CMC_NS_NAME_LEN], const char *src) {
  // For a 200-character source n is 127 and the zero goes into dst[127], the last byte. src must
  // not be null.
  const size_t n = strnlen(src, CMC_NS_NAME_LEN - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

// ---- watch recorder

void md_ns_watch_recorder::add_record(const torvo::string &topic, watcher_fn watcher, void *ctx) {
  torvo::cm::common::cm_mutex_lock_guard g(lock_);
  records_[topic] = md_ns_watch_record_t(watcher, ctx);
}

void md_ns_watch_recorder::get_record(const torvo::string &topic, md_ns_watch_record_t &record) {
  torvo::cm::common::cm_mutex_lock_guard g(lock_);
  // The record is copied out under the lock, so the caller can run the watcher with this lock
  // released. When the topic is missing, record keeps what the caller put in it; on_receive_event
  // relies on that and passes a default one with a null callback.
  auto it = records_.find(topic);
  if (it != records_.end()) record = it->second;
}

void md_ns_watch_recorder::remove_record(const torvo::string &topic) {
  torvo::cm::common::cm_mutex_lock_guard g(lock_);
  records_.erase(topic);
}

// ---- requests

std::shared_ptr<local_service> md_ns_client::get_local_service() {
  // Looked up anew for each request or watch instead of being kept, so the client holds no
  // reference to a local service between calls. The result can be empty, and callers check it
  // before use.
  std::shared_ptr<cm_server_info> info = cm_server_info_manager::get_instance()->get_cm_server_info(cluster_name_.c_str());
  if (info == nullptr) {
    CM_LOG(CM_LOG_INFO, "Get cm server info failed, cm name %s.", cluster_name_.c_str());
    return nullptr;
  }
  return info->get_local_service(md_name_, ls_id_);
}

void md_ns_client::fill_basic_info(cmc_ns_req_common_info &info, const char *path, const local_service &ls,
                                   cm_topic_type_e type) {
  // The getters are called through a non-const reference. The cast is valid because send_request
  // passes an object that is not const itself.
  auto &svc = const_cast<local_service &>(ls);
  info.ls_id = ls_id_;
  // The master version and session id are read at this moment, so each request carries the values
  // current when it was built.
  info.master_version = svc.get_master_version();
  info.session_id = svc.get_session_id();
  info.type = type;
  copy_name(info.cluster_name, cluster_name_.c_str());
  copy_name(info.topic_name, path);
  copy_name(info.md_name, md_name_.c_str());
}

int32 md_ns_client::fill_msg(msg_adapter_send_req_s &req, u32 cmd_type, void *buf, u32 buf_len, local_service &ls) {
  cm_server_ip_info_s master{};
  // Without a known master there is no destination, so the request ends here before anything is
  // sent.
  if (ls.get_master_address(&master) != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: get master address failed, cmd_type=%u", cmd_type);
    return -1;
  }
  req.ma_cmd_type = cmd_type;
  req.buf_len = buf_len;
  // The message just points at the encoded bytes; send_request keeps ownership and frees them.
  req.pMsg_buf = static_cast<char *>(buf);
  req.src_ls_id = ls_id_;
  req.dst_ls_id = master.ls_id;
  req.dst_mid = CM_MODULE_ID;
  req.dst_sub_mid = CM_MSG_SUB_MID_SERVER;
  req.time_out = get_send_msg_timeout();
  const size_t n = strnlen(master.ip, sizeof(req.dstIp) - 1);
  // memcpy brings no terminator, so the length is capped one below the size of dstIp and the zero
  // is written by hand.
  memcpy(req.dstIp, master.ip, n);
  req.dstIp[n] = '\0';
  // This overrides the server sub-module set above, so it has to come after it: for a local
  // service of an md-domain group the CMS worker is the receiver.
  if (ls.get_group_type() == CM_LOCAL_SERVICE_GROUP_MDOMAIN) req.dst_sub_mid = CM_MSG_SUB_MID_CMS_WORKER;
  CM_LOG(CM_LOG_INFO, "CMC: type:%d, src lsid:%u, dst lsid:%u, dst sub mid:%d, dst ip:%s.", cmd_type, req.src_ls_id,
         req.dst_ls_id, req.dst_sub_mid, req.dstIp);
  return 0;
}

template <typename Req, typename Ctx>
int32 md_ns_client::send_request(const char *path, Req &req, cm_topic_type_e type,
                                 int32 (*encode)(const Req *, void **, uint32_t *), const char *encode_fail, u32 cmd,
                                 Ctx *ctx, msg_adapter_req_cb entry, bool retry) {
  // Ownership of ctx passes in here, so each early return below frees it and the caller must not
  // touch it after the call. A null ctx from a failed allocation is accepted and turned into -1
  // further down.
  std::unique_ptr<Ctx> owned(ctx);
  std::shared_ptr<local_service> ls = get_local_service();
  if (ls == nullptr) {
    CM_LOG(CM_LOG_INFO, "Get cm local service failed, md name %s, ls_id %u.", md_name_.c_str(), ls_id_);
    return -1;
  }
  fill_basic_info(req.basic_info, path, *ls, type);
  void *buf = nullptr;
  uint32_t len = 0;
  // Frees the encoded bytes on every way out, after a successful send as well. It holds the
  // address of buf, not its value, because buf is still null here and is set by encode.
  struct BufGuard {
    void **p;
    ~BufGuard() { freePbMsg(p); }
  } guard{&buf};
  int32 ret = encode(&req, &buf, &len);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "%s", encode_fail);
    return ret;
  }
  msg_adapter_send_req_s send{};
  if (fill_msg(send, cmd, buf, len, *ls) != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: fill adapter msg head failed, ls_id=%u", ls_id_);
    return -1;
  }
  if (owned == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: malloc ns get ctx failed, ls_id=%u", ls_id_);
    return -1;
  }
  send.pCtx = owned.get();
  send.pCb = entry;
  // The context stays owned here until the send has returned 0. A failed send therefore frees it
  // and the user gets a return code and no callback. After success the release merely forgets the
  // pointer, which does no harm even if the answer has already run and deleted the context.
  ret = cm_ns_adapter_send(&send, false, nullptr, nullptr, ls->get_communicate_msg_obj(), retry, false);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: send adapter msg failed, ls_id=%u", ls_id_);
    return ret;
  }
  (void)owned.release();  // the answer path frees it
  return 0;
}

int32 md_ns_client::create_topic(const char *path, int ttl, const void *value, int value_len, result_fn result,
                                 void *context, cm_topic_type_e type) {
  cmc_create_req req{};
  req.value = static_cast<char *>(const_cast<void *>(value));
  req.value_len = value_len;
  req.ttl = ttl;
  char msg[96];
  // The text for an encoding failure is prepared in advance because send_request is shared by four
  // kinds of request and logs what it is given.
  snprintf(msg, sizeof msg, "CMC: encode ns create req failed, ls_id=%u", ls_id_);
  auto *ctx = new (std::nothrow) md_ns_default_ctx_t{hdl_, context, result};
  return send_request(path, req, type, encodeCmcCreateReq, msg, MA_CMD_TYPE_MD_NS_CREATE_MD, ctx,
                      on_receive_create_rsp, false);
}

// Get is the one request here sent with retry on. It changes nothing on the server, whereas
// create, set and delete do and pass false.
int32 md_ns_client::get_topic(const char *path, get_fn cb, void *ctx, cm_topic_type_e type) {
  cmc_get_req req{};
  char msg[256];
  // The path is cut to 127 characters so that the line fits: 22 + 127 + 19 characters and up to 10
  // digits make 178 of the 256 bytes.
  snprintf(msg, sizeof msg, "CMC: encode get topic %.127s req failed, ls_id=%u", path, ls_id_);
  // lock() gives an empty pointer when no shared_ptr owns this object, where shared_from_this()
  // would throw. The request is then sent without holding the client.
  std::shared_ptr<md_ns_client> self = weak_from_this().lock();
  auto *c = new (std::nothrow) md_ns_get_ctx_t{self, ctx, cb};
  return send_request(path, req, type, encodeCmcGetReq, msg, MA_CMD_TYPE_MD_NS_GET_MD, c, on_receive_get_rsp, true);
}

int32 md_ns_client::set_topic(const char *path, const void *value, int value_len, long version, stat_fn stat,
                              cm_topic_type_e type, void *ctx) {
  cmc_set_req req{};
  req.value = static_cast<char *>(const_cast<void *>(value));
  req.value_len = value_len;
  req.version = static_cast<s64>(version);
  char msg[96];
  snprintf(msg, sizeof msg, "CMC: encode ns set req failed, ls_id=%u", ls_id_);
  std::shared_ptr<md_ns_client> self = weak_from_this().lock();
  auto *c = new (std::nothrow) md_ns_set_ctx_t{self, ctx, stat};
  return send_request(path, req, type, encodeCmcSetReq, msg, MA_CMD_TYPE_MD_NS_SET_MD, c, on_receive_set_rsp, false);
}

int32 md_ns_client::delete_topic(const char *path, int64_t version, result_fn result, void *context,
                                 cm_topic_type_e type) {
  // The watch is dropped first, and if that fails nothing is sent. It is not restored when the
  // send fails afterwards, so a return of 1 can leave the topic unwatched.
  const int32 uw = unwatch(path, 0, type);
  if (uw != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: Unwatch topic %s before delete faield %d, lsid %u.", path, uw, ls_id_);
    return 1;
  }
  cmc_delete_req req{};
  req.version = version;
  char msg[256];
  snprintf(msg, sizeof msg, "CMC: encode delete topic %.127s req failed, ls_id=%u", path, ls_id_);
  auto *ctx = new (std::nothrow) md_ns_delete_ctx_t{hdl_, context, result};
  const int32 ret = send_request(path, req, type, encodeCmcDeleteReq, msg, MA_CMD_TYPE_MD_NS_DELETE_MD, ctx,
                                 on_receive_delete_rsp, false);
  // Callers see just 0 or 1; a -1 from send_request becomes 1.
  return ret == 0 ? 0 : 1;
}

// ---- answers

void md_ns_client::on_receive_get_rsp(int32_t ret, void *ctx, const void *msg_buf, uint32_t buf_len) {
  // Takes the context back from the adapter. It is deleted when this function ends, after the
  // user's callback, and for get and set that may also drop the last reference to the client.
  std::unique_ptr<md_ns_get_ctx_t> c(static_cast<md_ns_get_ctx_t *>(ctx));
  if (c == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: handle get rsp with empty param, ctx %p, msg buff %p.", ctx, msg_buf);
    return;
  }
  handle_get_rsp(ret, c->cb, c->usr_ctx, msg_buf, buf_len);
}

void md_ns_client::on_receive_set_rsp(int32_t ret, void *ctx, const void *msg_buf, uint32_t buf_len) {
  std::unique_ptr<md_ns_set_ctx_t> c(static_cast<md_ns_set_ctx_t *>(ctx));
  if (c == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: handle get rsp with empty param, ctx %p, msg buff %p.", ctx, msg_buf);
    return;
  }
  handle_set_rsp(ret, c->cb, c->usr_ctx, msg_buf, buf_len);
}

void md_ns_client::on_receive_create_rsp(int32_t ret, void *ctx, const void *msg_buf, uint32_t buf_len) {
  std::unique_ptr<md_ns_default_ctx_t> c(static_cast<md_ns_default_ctx_t *>(ctx));
  if (c == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: handle create rsp with empty param, ctx %p, msg buff %p.", ctx, msg_buf);
    return;
  }
  handle_create_rsp(ret, c->cb, c->usr_ctx, msg_buf, buf_len);
}

void md_ns_client::on_receive_delete_rsp(int32_t ret, void *ctx, const void *msg_buf, uint32_t buf_len) {
  std::unique_ptr<md_ns_delete_ctx_t> c(static_cast<md_ns_delete_ctx_t *>(ctx));
  if (c == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: Receive %p ctx rsp.", ctx);
    return;
  }
  handle_delete_rsp(ret, c->cb, c->usr_ctx, msg_buf, buf_len);
}

// An error can come from three places: the transport's ret, a failed decode, which becomes -1, and
// the server's own code inside a decoded answer. All three end in the one callback below.
void md_ns_client::handle_get_rsp(int32_t ret, get_fn cb, void *usr_ctx, const void *msg_buf, uint32_t buf_len) {
  ns_get_rsp_s rsp{};
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: handle get result %d.", ret);
  } else {
    const int32 r = decodeNsGetRsp(msg_buf, buf_len, &rsp);
    if (r != 0) {
      CM_LOG(CM_LOG_ERR, "CMC: decode ns get rsp failed %d.", r);
      ret = -1;
    } else {
      ret = rsp.ret;
    }
  }
  // A failed request hands an all-zero record.
  if (ret != 0) {
    // Memory attached to the record must be freed before the record is zeroed, or its pointers
    // would be lost. The free at the end then works on a zeroed record.
    freeForNsGetRsp(&rsp);
    rsp = ns_get_rsp_s{};
  }
  // The user gets a pointer to a local record whose memory is freed on the next line, so it must
  // copy whatever it wants to keep.
  cb(cm_ns_alter_err_finish(ret), &rsp.name_info, usr_ctx);
  freeForNsGetRsp(&rsp);
}

void md_ns_client::handle_set_rsp(int32_t ret, stat_fn cb, void *usr_ctx, const void *msg_buf, uint32_t buf_len) {
  ns_set_rsp_s rsp{};
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: handle set result %d.", ret);
  } else {
    const int32 r = decodeNsSetRsp(msg_buf, buf_len, &rsp);
    if (r != 0) {
      CM_LOG(CM_LOG_ERR, "CMC: decode ns get rsp failed %d.", r);
      ret = -1;
    } else {
      ret = rsp.ret;
    }
  }
  // A server error may arrive with a filled stat; it is cleared so that the user does not take it
  // for a valid version.
  if (ret != 0) rsp.stat = ns_stat_t{};
  cb(cm_ns_alter_err_finish(ret), &rsp.stat, usr_ctx);
}

namespace {
// Reduces an answer to one code for create and delete, whose callbacks take no data. A transport
// error of 5 comes back as 5 without decoding, an undecodable answer gives -1, and otherwise the
// server's code is returned.
template <typename Rsp>
int32 result_of(int32_t ret, const void *msg_buf, uint32_t buf_len, int32 (*decode)(const void *, uint32_t, Rsp *)) {
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: handle get result %d.", ret);
    return ret;
  }
  Rsp rsp{};
  const int32 r = decode(msg_buf, buf_len, &rsp);
  if (r != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: decode ns get rsp failed %d.", r);
    return -1;
  }
  return rsp.ret;
}
}  // namespace

void md_ns_client::handle_create_rsp(int32_t ret, result_fn cb, void *usr_ctx, const void *msg_buf,
                                     uint32_t buf_len) {
  cb(cm_ns_alter_err_finish(result_of<ns_create_rsp_s>(ret, msg_buf, buf_len, decodeNsCreateRsp)), usr_ctx);
}

void md_ns_client::handle_delete_rsp(int32_t ret, result_fn cb, void *usr_ctx, const void *msg_buf,
                                     uint32_t buf_len) {
  cb(cm_ns_alter_err_finish(result_of<ns_delete_rsp_s>(ret, msg_buf, buf_len, decodeNsDeleteRsp)), usr_ctx);
}

// ---- watches

int32 md_ns_client::watch_topic(const char *path, int32_t /*children*/, watcher_fn watcher, void *watch_ctx,
                                cm_topic_type_e /*type*/, result_fn result, void *result_ctx) {
  std::shared_ptr<local_service> ls = get_local_service();
  if (ls == nullptr) {
    CM_LOG(CM_LOG_INFO, "CMC: Get cm local service failed, md name %s, ls_id %u.", md_name_.c_str(), ls_id_);
    return -1;
  }
  std::shared_ptr<cmc_subscriber> suber = ls->get_common_subscriber();
  if (suber == nullptr) {
    CM_LOG(CM_LOG_INFO, "CMC: Watch topic %s failed, the suber is empty.", path);
    return -1;
  }
  // The order matters: the result's context goes into usr_watch_ctx and the watcher's context into
  // usr_event_ctx. Swapping them would still compile, as both are void pointers.
  auto *ctx = new (std::nothrow) md_ns_watch_ctx{hdl_, result_ctx, watch_ctx, result, watcher, torvo::string(path)};
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_INFO, "CMC: Create sub ctx failed, topic %s.", path);
    return -1;
  }
  // A separate copy is passed on because the result callback deletes ctx, and a reference to
  // ctx->topic would then dangle.
  const torvo::string topic = ctx->topic;
  if (suber->subscribe(topic, hdl_, CM_TOPIC_TYPE_NS, on_receive_watch_rsp, ctx) != 0) {
    CM_LOG(CM_LOG_INFO, "CMC: Watch topic %s failed ret.", path);
    // A refused subscription leaves the context with this function; once accepted,
    // on_receive_watch_rsp owns it.
    delete ctx;
    return -1;
  }
  return 0;
}

void md_ns_client::on_receive_watch_rsp(int32_t ret, void *ctx) {
  std::unique_ptr<md_ns_watch_ctx> c(static_cast<md_ns_watch_ctx *>(ctx));
  if (c == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: Receive %p ctx rsp.", ctx);
    return;
  }
  // The context holds a handle and no reference, so the client is looked up now. The returned
  // shared_ptr keeps it alive until the result is handled, even if it is removed from the manager
  // meanwhile.
  std::shared_ptr<md_ns_client> client = md_ns_client_manager::get_instance().get_client(c->hdl);
  if (client == nullptr) {
    // Closed while the subscription was under way: nothing to record into.
    CM_LOG(CM_LOG_INFO, "CMC: handle watch topic %s rsp,  ret %d.", c->topic.c_str(), ret);
    c->ret_cb(cm_ns_alter_err_finish(ret), c->usr_watch_ctx);
    return;
  }
  client->handle_watch_rsp(ret, c->ret_cb, c->usr_watch_ctx, c->event_cb, c->usr_event_ctx, c->topic);
}

void md_ns_client::handle_watch_rsp(int32_t ret, result_fn ret_cb, void *usr_watch_ctx, watcher_fn event_cb,
                                    void *usr_event_ctx, const torvo::string &topic) {
  CM_LOG(CM_LOG_INFO, "CMC: handle watch topic %s rsp,  ret %d.", topic.c_str(), ret);
  // A timeout is recorded like a success, though the user is still given the converted timeout
  // code, so events that arrive later do find their watcher. The record is made before ret_cb
  // runs, so the watch is in place by the time the user hears of it.
  if (ret == 0 || ret == CM_ERROR_CODE_TIMEOUT) {
    watch_recorder_.add_record(topic, event_cb, usr_event_ctx);
  } else {
    CM_LOG(CM_LOG_ERR, "CMC: handle watch topic %s rsp failed ret %d.", topic.c_str(), ret);
  }
  ret_cb(cm_ns_alter_err_finish(ret), usr_watch_ctx);
}

int32 md_ns_client::unwatch(const char *path, int /*watch_type*/, cm_topic_type_e /*type*/) {
  std::shared_ptr<local_service> ls = get_local_service();
  if (ls == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: Get cm local service failed, md name %s, ls_id %u.", md_name_.c_str(), ls_id_);
    return -1;
  }
  std::shared_ptr<cmc_subscriber> suber = ls->get_common_subscriber();
  if (suber == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: Unwatch topic %s failed, the suber is empty.", path);
    return -1;
  }
  const torvo::string topic(path);
  // The record is removed after the subscriber has agreed. If it refuses, the record stays and
  // events keep reaching the watcher.
  const int32 ret = suber->unsubscribe(topic, hdl_, CM_TOPIC_TYPE_NS);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: Unwatch topic %s failed, ret %d.", path, ret);
    return ret;
  }
  watch_recorder_.remove_record(topic);
  return 0;
}

void md_ns_client::on_receive_event(const torvo::string &topic, const ns_name_info_t &name_info) {
  md_ns_watch_record_t record;
  watch_recorder_.get_record(topic, record);
  if (record.event_cb == nullptr) {
    CM_LOG(CM_LOG_INFO, "CMC: No subscriber found for topic %s.", topic.c_str());
    return;
  }
  const uint64_t start = tvax_time_getmillisec();
  // The watcher takes a non-const pointer, and the same name_info is offered to the other clients.
  // The copy keeps changes to the record's direct fields from reaching them.
  ns_name_info_t info = name_info;
  // The event type is fixed, so a watcher cannot tell a new path from a changed value by it.
  record.event_cb(hdl_, NS_MODIFY_VAL, &info, record.usr_event_ctx);
  const uint64_t took = tvax_time_getmillisec() - start;
  // Exactly 50 ms passes quietly and 51 ms is logged. The time matters because the manager's lock
  // is held meanwhile, which delays every other lookup and event.
  if (took > MD_NS_CALLBACK_MAX_DURATION) {
    CM_LOG(CM_LOG_ERR, "CMC: Topic %s callback %p cost too much time %u.", topic.c_str(),
           reinterpret_cast<void *>(record.event_cb), static_cast<u32>(took));
  }
}

// ---- manager

md_ns_client_manager &md_ns_client_manager::get_instance() {
  static md_ns_client_manager instance;
  return instance;
}

std::shared_ptr<md_ns_client> md_ns_client_manager::create(ns_hdl_t ns_hdl, const torvo::string &cls_name,
                                                          const torvo::string &md_name, u32 ls_id) {
  // The lookup and the insertion share one hold of the lock, so two callers with the same handle
  // get the same client.
  torvo::cm::common::cm_mutex_lock_guard g(lock_);
  auto it = clients_.find(ns_hdl);
  if (it != clients_.end()) return it->second;
  std::shared_ptr<md_ns_client> client = torvo::make_shared<md_ns_client>(cls_name, md_name, ls_id, ns_hdl);
  if (client == nullptr) {
    CM_LOG(CM_LOG_INFO, "Create md_ns_client obj failed.");
    return nullptr;
  }
  clients_[ns_hdl] = client;
  return client;
}

std::shared_ptr<md_ns_client> md_ns_client_manager::get_client(ns_hdl_t ns_hdl) {
  torvo::cm::common::cm_mutex_lock_guard g(lock_);
  auto it = clients_.find(ns_hdl);
  // The caller gets its own reference, which stays valid after remove().
  return it == clients_.end() ? nullptr : it->second;
}

ns_hdl_t md_ns_client_manager::GetOneValidClient() {
  torvo::cm::common::cm_mutex_lock_guard g(lock_);
  for (const auto &entry : clients_) {
    if (entry.first != 0xFFFFFFFFu) return entry.first;
  }
  return 0xFFFFFFFFu;
}

int32 md_ns_client_manager::remove(ns_hdl_t ns_hdl) {
  torvo::cm::common::cm_mutex_lock_guard g(lock_);
  // This drops the manager's reference; the client lives on while a pending get or set or another
  // caller holds one. An unknown handle is no error and also gives 0.
  clients_.erase(ns_hdl);
  return 0;
}

void md_ns_client_manager::deliver(const torvo::string &topic, const ns_name_info_t &name_info) {
  if (clients_.empty()) {
    CM_LOG(CM_LOG_INFO, "CMC: No ns client found for topic %s.", topic.c_str());
    return;
  }
  // Clients are not filtered here: one without a record of the topic logs that and returns. The
  // held lock keeps the map unchanged during the loop.
  for (const auto &entry : clients_) entry.second->on_receive_event(topic, name_info);
}

void md_ns_client_manager::notify_event(const void *event, int32_t event_size, const torvo::string &topic) {
  ns_create_req_s req{};
  // The sign is tested before the cast, since a size of -1 would turn into 4294967295 bytes.
  if (event_size < 0 || decodeNsCreateReq(event, static_cast<uint32_t>(event_size), &req) != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: Decode pruv event failed.");
    return;
  }
  {
    // The inner scope ends the lock before the decoded request is freed, while the free itself
    // must wait until the last watcher has returned.
    torvo::cm::common::cm_mutex_lock_guard g(lock_);
    deliver(topic, req.name_info);
  }
  freeForNsCreateReq(&req);
}

// Entry for a record that is already decoded. Its memory stays with the caller; nothing is freed
// here.
void md_ns_client_manager::NotifyEventInner(const torvo::string &topic, ns_name_info_t &name_info) {
  torvo::cm::common::cm_mutex_lock_guard g(lock_);
  deliver(topic, name_info);
}

void md_ns_client_manager::dump_debug_info(torvo::cm::common::cm_dbg_printer &printer) {
  torvo::cm::common::cm_mutex_lock_guard g(lock_);
  if (clients_.empty()) {
    printer.print("No client found.");
    return;
  }
  torvo::cm::common::cm_dbg_table table;
  // The cells of each client row below follow the order of these titles, so a new column has to be
  // added in both places.
  table.add_row({"ns_hdl", "ls id", "cluster name", "mdomain name"});
  for (const auto &entry : clients_) {
    table.add_row({torvo::string(std::to_string(entry.first).c_str()),
                   torvo::string(std::to_string(entry.second->get_ls_id()).c_str()), entry.second->get_cluster_name(),
                   entry.second->get_mdomain_name()});
  }
  table.print(printer);
}

}  // namespace client
}  // namespace cm
}  // namespace torvo
