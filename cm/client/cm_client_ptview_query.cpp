// The partition-view query cycle (294 to every CM server of the entry), its results, the choice of
// workers and the quick links an md-domain client closes once a cycle is over.
#include <string.h>

#include <new>

#include "cm_client_adapter_send.h"
#include "cm_client_ptview_manager.h"
#include "cm_local_service.h"
#include "cm_local_service_group.h"
#include "cm_server_info.h"
#include "common/cm_log.h"
#include "common/cm_protobuf.h"
#include "msg/cm_msg_head.h"
#include "msg/cm_om_ptview.h"
#include "msg/cm_pb_msg.h"
#include "safemem.h"
#include "tvuc.h"

namespace {

using torvo::cm::client::cm_server_info;
using torvo::cm::client::local_service;
using torvo::cm::common::cm_address;
using torvo::cm::common::cm_mutex_lock_guard;

std::atomic<cmc_qlink_close_fn> g_qlink_close{nullptr};

int qlink_close(uint32_t ls_id, uint32_t type, uint32_t reason, const char *caller) {
  cmc_qlink_close_fn fn = g_qlink_close.load();
  if (fn != nullptr) return fn(ls_id, type, reason, caller);
  return tvuc_qlink_close(ls_id, type, reason, caller);
}

// The context of one request: keeps the entry alive until its result is booked.
struct client_query_ptview_ctx {
  std::shared_ptr<cm_server_info> cms;
  u32 dst_lsid = 0;
};

// The process-wide generator of the first worker's index: multiplier 16807, modulus 2^31-1.
std::mutex g_rand_lock;
uint64 g_rand_state = 0;
bool g_rand_seeded = false;

u32 worker_rand() {
  std::lock_guard<std::mutex> guard(g_rand_lock);
  if (!g_rand_seeded) {
    g_rand_state = static_cast<uint64>(time(nullptr)) % 2147483647u;
    g_rand_seeded = true;
  }
  if (g_rand_state == 0) g_rand_state = 1;  // zero is the generator's fixed point
  g_rand_state = (g_rand_state * 16807u) % 2147483647u;
  return static_cast<u32>(g_rand_state % 10001u);
}

void address_to_ip_info(const cm_address &a, cm_server_ip_info_s *out) {
  if (snprintf_s(out->ip, sizeof(out->ip), sizeof(out->ip) - 1, "%s:%u", a.get_ip().c_str(), a.get_port()) < 0) {
    CM_LOG(CM_LOG_ERR, "CM: snprintf_s run failed");
  }
  out->ls_id = a.get_lsid();
}

}  // namespace

void cmc_set_qlink_close(cmc_qlink_close_fn fn) { g_qlink_close.store(fn); }

void cmc_ptview_seed_worker_rand(uint64 seed) {
  std::lock_guard<std::mutex> guard(g_rand_lock);
  g_rand_state = seed % 2147483647u;
  g_rand_seeded = true;
}

void cm_query_ptview_cb(int32 ret, void *ctx, const void *buf, u32 buf_len) {
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM: input pCtx is null");
    return;
  }
  auto *c = static_cast<client_query_ptview_ctx *>(ctx);
  const std::shared_ptr<cm_server_info> cms = c->cms;
  const u32 dst_lsid = c->dst_lsid;
  delete c;
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM: ret=%u, query_ptview failed", static_cast<u32>(ret));
    cms->deal_query_ptview_result(ret, dst_lsid, nullptr);
    return;
  }
  ProtobufCAllocator allocator{};
  if (cm_init_pb_unpacking_allocator(&allocator) != 0) {
    CM_LOG(CM_LOG_ERR, "init_pb_unpacking_allocator failed");
    cms->deal_query_ptview_result(ret, dst_lsid, nullptr);
    return;
  }
  CMCQUERYPTVIEWRSP *rsp =
      cmc__query__ptview__rsp__unpack(&allocator, buf_len, static_cast<const uint8_t *>(buf));
  if (rsp == nullptr) {
    CM_LOG(CM_LOG_ERR, "cmc__query__ptview__rsp__unpack failed, buf_len=%u", buf_len);
    cm_destroy_pb_unpakcing_allocator(&allocator);
    cms->deal_query_ptview_result(ret, dst_lsid, nullptr);
    return;
  }
  if (rsp->has_result) ret = rsp->result;
  cms->deal_query_ptview_result(ret, dst_lsid, rsp->ptview);
  cmc__query__ptview__rsp__free_unpacked(rsp, &allocator);
  cm_destroy_pb_unpakcing_allocator(&allocator);
}

namespace torvo {
namespace cm {
namespace client {

bool ClientQlinkManager::IsMdomainClient() {
  std::shared_ptr<client_ptview_manager> mgr;
  {
    cm_mutex_lock_guard guard(lock_);
    mgr = clientPtvMgrPtr_.lock();
  }
  std::shared_ptr<cm_server_info> cms = mgr != nullptr ? mgr->get_cm_server() : nullptr;
  if (cms == nullptr) return false;
  torvo::vector<std::shared_ptr<local_service_group>> groups;
  cms->get_all_local_service_group(&groups);
  return !groups.empty() && groups.front() != nullptr && groups.front()->get_type() == CM_LOCAL_SERVICE_GROUP_MDOMAIN;
}

void ClientQlinkManager::AddQlink(const QlinkInfo &info, const u32 &querySucc) {
  if (!IsMdomainClient()) return;
  cm_mutex_lock_guard guard(lock_);
  for (const QlinkInfo &q : qlinks_) {
    if (q.lsId == info.lsId) return;
  }
  qlinks_.push_back(info);
  if (querySucc != 0) state_ = 1;
}

void ClientQlinkManager::SetState(const u32 &state) {
  if (!IsMdomainClient()) return;
  cm_mutex_lock_guard guard(lock_);
  state_ = state;
}

void ClientQlinkManager::ClearQlinks() {
  cm_mutex_lock_guard guard(lock_);
  qlinks_.clear();
}

void ClientQlinkManager::CloseQlinks() {
  if (!IsMdomainClient()) return;
  cm_mutex_lock_guard guard(lock_);
  if (state_ != 1) return;
  for (const QlinkInfo &q : qlinks_) (void)qlink_close(q.lsId, TVUC_DESTROY_LINK, 3, "CloseQlinks");
  qlinks_.clear();
}

torvo::vector<u32> ClientQlinkManager::qlinks() {
  torvo::vector<u32> out;
  cm_mutex_lock_guard guard(lock_);
  for (const QlinkInfo &q : qlinks_) out.push_back(q.lsId);
  return out;
}

int32 client_ptview_manager::is_need_query_ptview() {
  cm_mutex_lock_guard guard(_lock);
  const uint64 now = cm_get_cur_time();
  return _quering_count == 0 && now - _query_time_point > s_query_ptview_timeout_us ? 1 : 0;
}

int32 client_ptview_manager::QueryPtviewReqPrepare(cmc_query_ptview_req_s *req,
                                                   torvo::vector<cm_server_ip_info_s> &servers,
                                                   torvo::vector<std::shared_ptr<local_service>> *insts) {
  std::shared_ptr<cm_server_info> cms = _cms.lock();
  if (cms == nullptr) return -1;
  cms->get_all_local_service(insts);
  if (insts->empty() || insts->front() == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM: find valid local service failed");
    return -1;
  }
  servers = cms->get_cm_server_address();
  if (servers.empty()) {
    CM_LOG(CM_LOG_ERR, "CM: get cm_server address failed");
    return -1;
  }
  const torvo::string name = cms->get_cm_name();
  int ret = strncpy_s(req->cluster_name, sizeof(req->cluster_name), name.c_str(), name.size());
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "strncpy_s fail,ret(%d)", ret);
    return -1;
  }
  const std::shared_ptr<local_service> &first = insts->front();
  req->ls_id = first->get_lsid();
  if (first->is_hb_fsm_state_valid() != 1) {
    req->query_type = HB_FSM_STATE_INVALID;
  } else if (first->is_hb_false_timeout()) {
    req->query_type = HB_FALSE_TIMEOUT;
  } else {
    req->query_type = QUERY_PTVIEW_TYPE_INVALID;
  }
  const torvo::string group = first->get_group_name();
  if (!group.empty()) {
    ret = strncpy_s(req->md_name, sizeof(req->md_name), group.c_str(), group.size());
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "strncpy_s fail,ret(%d)", ret);
      return -1;
    }
  }
  return 0;
}

void client_ptview_manager::trigger_query_ptview() {
  if (is_need_query_ptview() == 0) return;
  cmc_query_ptview_req_s req{};
  torvo::vector<cm_server_ip_info_s> servers;
  torvo::vector<std::shared_ptr<local_service>> insts;
  try {
    if (QueryPtviewReqPrepare(&req, servers, &insts) != 0) {
      CM_LOG(CM_LOG_ERR, "CM: QueryPtviewReqPrepare failed ");
      return;
    }
  } catch (const std::bad_alloc &) {
    CM_LOG(CM_LOG_ERR, "CM: QueryPtviewReqPrepare failed ");
    return;
  }
  void *msg = nullptr;
  u32 msg_len = 0;
  if (encodeQueryPtviewReq(&req, &msg, &msg_len) != 0) {
    CM_LOG(CM_LOG_ERR, "CM: encodeQueryPtviewReq failed cluster_name=%s", req.cluster_name);
    return;
  }
  CM_LOG(CM_LOG_INFO, "CM:  query ptview start, cluster_name: %s, md_name: %s, lsid: %u, query_type: %u",
         req.cluster_name, req.md_name, req.ls_id, req.query_type);
  const std::shared_ptr<local_service> &first = insts.front();
  cm_mutex_lock_guard guard(_lock);  // a mutex: the sends run under it
  ++_query_count;
  _qlink_mgr->ClearQlinks();
  _qlink_mgr->SetState(0);
  std::shared_ptr<cm_server_info> cms = _cms.lock();
  for (const cm_server_ip_info_s &server : servers) {
    msg_adapter_send_req_s send{};
    send.pMsg_buf = static_cast<char *>(msg);
    send.buf_len = msg_len;
    send.ma_cmd_type = MA_CMD_TYPE_QUERY_PTVIEW_REQ;
    send.src_ls_id = first->get_lsid();
    send.dst_ls_id = server.ls_id;
    send.dst_mid = CM_MODULE_ID;
    send.dst_sub_mid = 0;
    (void)strncpy_s(send.dstIp, sizeof(send.dstIp), server.ip, strnlen(server.ip, sizeof(server.ip) - 1));
    send.time_out = s_query_ptview_timeout_us;
    send.pCb = cm_query_ptview_cb;
    auto *ctx = new (std::nothrow) client_query_ptview_ctx{cms, server.ls_id};
    if (ctx == nullptr) continue;
    send.pCtx = ctx;
    if (cmc_adapter_send(&send, first->get_communicate_msg_obj()) != 0) {
      delete ctx;
      CM_LOG(CM_LOG_ERR, "CM: send msg to server(%u) failed", server.ls_id);
      continue;
    }
    ++_quering_count;
  }
  _query_time_point = cm_get_cur_time();
  freePbMsg(&msg);
}

void client_ptview_manager::get_some_worker_address(size_t get_num, torvo::vector<cm_address> *out) {
  cm_mutex_lock_guard guard(_lock);
  const size_t n = _md_array.size();
  if (n <= get_num) {
    for (const cm_md_info_s &md : _md_array) out->push_back(md.cm_worker);
    return;
  }
  const size_t start = worker_rand() % n;
  size_t taken = 0;
  for (size_t k = 0; k < n && taken < get_num; ++k) {
    const cm_address &w = _md_array[(start + k) % n].cm_worker;
    bool seen = false;
    for (const cm_address &a : *out) seen = seen || a.get_lsid() == w.get_lsid();
    if (seen) continue;
    out->push_back(w);
    ++taken;
  }
}

torvo::vector<cm_server_ip_info_s> client_ptview_manager::get_cm_server_address() {
  torvo::vector<cm_server_ip_info_s> out;
  try {
    torvo::vector<cm_address> workers;
    get_some_worker_address(s_min_worker_address_num, &workers);
    for (const cm_address &w : workers) {
      cm_server_ip_info_s ip{};
      address_to_ip_info(w, &ip);
      out.push_back(ip);
    }
    if (workers.size() < s_min_worker_address_num) {
      if (std::shared_ptr<cm_server_info> cms = _cms.lock()) {
        for (const cm_server_ip_info_s &s : cms->get_cm_server_address()) out.push_back(s);
      }
    }
  } catch (const std::bad_alloc &) {
    out.clear();
  }
  return out;
}

torvo::vector<torvo::string> client_ptview_manager::get_all_mdomain(const torvo::string &parent) {
  torvo::vector<torvo::string> out;
  try {
    cm_mutex_lock_guard guard(_lock);
    for (const cm_md_info_s &md : _md_array) {
      if (torvo::cm::common::cm_md_parent_name(md.md_name) == parent) out.push_back(md.md_name);
    }
  } catch (const std::bad_alloc &) {
    out.clear();
  }
  return out;
}

}  // namespace client
}  // namespace cm
}  // namespace torvo
