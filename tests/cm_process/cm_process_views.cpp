// The stand-in storage process's view requests: subscriptions in the three manners, one-time gets and
// unsubscriptions, with every view, result and get answer the library hands back recorded; and the
// notification records behind the views: whether a topic is bound, a hold of the thread that takes
// them in, and their counts.
//   subscribe CLIENT_ID NAME sync|async|background [ls|pt|md]
//                                                        ok RET (sync: the result the callback delivered); the
//                                                        view's kind: LS (the default), partition or md group
//   get CLIENT_ID NAME                                   ok RET (the answer is recorded when it comes)
//   unsubscribe CLIENT_ID NAME [md]                      ok RET (waits for the result)
//   mdget CLIENT_ID PREFIX                               ok RET (the md-group view is recorded when it comes)
//   views                                                ok NAME:VERSION...  (every view received; an md
//                                                        group's as GROUP/DS:VERSION)
//   results                                              ok NAME:RESULT...   (asynchronous subscribe results)
//   gets                                                 ok NAME:RESULT:VERSION... (VERSION -1 without a view)
//   mdgets                                               ok PREFIX:RESULT[:DS@VERSION...]... (the domains' views)
//   bound HOST TOPIC                                     ok 1|0  (whether the notification library has the topic
//                                                        subscribed here: events on it reach a handler)
//   hold | release                                       ok  (from hold on the request thread stops at the next
//                                                        notification record it takes, the ones behind it waiting
//                                                        in its queue, until release: a thread a loaded machine
//                                                        keeps from the records)
//   notices                                              ok OFFERED DROPPED  (notification records that reached
//                                                        the request queue, and those of them it dropped as past
//                                                        its bounds)
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "client/cm_client_view_api.h"
#include "cm_process/cm_process.h"
#include "cms_cmc_msg.pb-c.h"
#include "common/cm_big_lock.h"
#include "msg/cm_communicate.h"
#include "msg/cm_msg_head.h"
#include "pruv.h"

namespace nrv_test {

namespace {

std::mutex g_mu;
std::vector<std::string> g_views, g_results, g_gets, g_mdgets;

// The name a callback reports under: its context, kept for the process's life (a name is subscribed
// or asked for a few times in a test).
const char *Keep(const std::string &name) {
  static std::vector<std::string *> kept;
  std::lock_guard<std::mutex> l(g_mu);
  kept.push_back(new std::string(name));
  return kept.back()->c_str();
}

void OnView(void *ctx, CM_LS_VIEW_S *view) {
  std::lock_guard<std::mutex> l(g_mu);
  g_views.push_back(std::string(static_cast<const char *>(ctx)) + ":" +
                    (view != nullptr ? std::to_string(view->version) : "none"));
}

// A partition view arrives as its decoded message.
void OnPtview(void *ctx, void *view) {
  std::lock_guard<std::mutex> l(g_mu);
  g_views.push_back(std::string(static_cast<const char *>(ctx)) + ":" +
                    (view != nullptr ? std::to_string(static_cast<CMPTVIEWINFO *>(view)->version) : "none"));
}

// An md group's callback hears each of its domains' LS views.
void OnGroupView(void *ctx, CM_LS_VIEW_S *view) {
  std::lock_guard<std::mutex> l(g_mu);
  g_views.push_back(std::string(static_cast<const char *>(ctx)) + "/" +
                    (view != nullptr ? std::string(view->dsName, strnlen(view->dsName, sizeof(view->dsName))) + ":" +
                                           std::to_string(view->version)
                                     : "none"));
}

void OnMdGroupGet(void *ctx, int32 result, CM_MDGROUP_VIEW_S *view) {
  std::string got = std::string(static_cast<const char *>(ctx)) + ":" + std::to_string(result);
  for (int32 i = 0; view != nullptr && i < view->domainNum; ++i) {
    const CM_LS_VIEW_S &d = view->domainViews[i];
    got += ":" + std::string(d.dsName, strnlen(d.dsName, sizeof(d.dsName))) + "@" + std::to_string(d.version);
  }
  std::lock_guard<std::mutex> l(g_mu);
  g_mdgets.push_back(got);
}

void OnUnsubscribed(void *ctx, int32_t result) { static_cast<std::promise<int32_t> *>(ctx)->set_value(result); }

void OnResult(void *ctx, int32_t result) {
  std::lock_guard<std::mutex> l(g_mu);
  g_results.push_back(std::string(static_cast<const char *>(ctx)) + ":" + std::to_string(result));
}

void OnGet(void *ctx, int32_t result, CM_LS_VIEW_S *view) {
  std::lock_guard<std::mutex> l(g_mu);
  g_gets.push_back(std::string(static_cast<const char *>(ctx)) + ":" + std::to_string(result) + ":" +
                   (view != nullptr ? std::to_string(view->version) : "-1"));
}

std::string Listed(const std::vector<std::string> &items) {
  std::lock_guard<std::mutex> l(g_mu);
  std::string out;
  for (const std::string &i : items) out += (out.empty() ? "" : " ") + i;
  return CmProcess::Ok(out);
}

// The hold: the client's receiver of notification records (message 216, which the request thread
// hands it) is wrapped, so a held record keeps that thread, and the records behind it stay queued.
using Receiver = void (*)(char *buf, uint32_t len, void *ctx);
using RegHandle = int32_t (*)(Receiver);
std::mutex g_hold_mu;
std::condition_variable g_hold_cv;
bool g_held = false;
std::atomic<RegHandle> g_client_reg{nullptr};  // the client's own registration, which the wrapper goes through
std::atomic<Receiver> g_receiver{nullptr};     // the library's receiver

void HeldReceive(char *buf, uint32_t len, void *ctx) {
  {
    std::unique_lock<std::mutex> l(g_hold_mu);
    // Bounded as an answer is: a case that never releases does not keep the process from its end.
    (void)g_hold_cv.wait_for(l, std::chrono::seconds(60), [] { return !g_held; });
  }
  if (Receiver r = g_receiver.load()) r(buf, len, ctx);
}

int32_t HeldReg(Receiver receiver) {
  g_receiver.store(receiver);
  return g_client_reg.load()(HeldReceive);
}

// Puts the wrapper between the client and the library once the client has registered.
bool WrapReceiver() {
  cm_intf itf;
  if (pruv_get_cm_itf(CM_PRUV_MODULE_TYPE_CM_CLIENT, &itf) != PRUV_OK || itf.regHandle == nullptr) return false;
  if (itf.regHandle == HeldReg) return true;
  g_client_reg.store(itf.regHandle);
  itf.regHandle = HeldReg;
  return pruv_reg_cm_itf(&itf) == PRUV_OK;
}

bool ClientId(const std::string &word, uint32_t *id) {
  char *end = nullptr;
  const unsigned long v = strtoul(word.c_str(), &end, 10);
  *id = static_cast<uint32_t>(v);
  return !word.empty() && *end == '\0';
}

}  // namespace

void AddViewRequests(CmProcess &process) {
  process.Add("subscribe", [](const std::vector<std::string> &w) {
    uint32_t id = 0;
    if ((w.size() != 3 && w.size() != 4) || !ClientId(w[0], &id)) {
      return CmProcess::Err("usage: subscribe CLIENT_ID NAME MANNER [ls|pt|md]");
    }
    const std::string kind = w.size() == 4 ? w[3] : "ls";
    const char *name = w[1].c_str();
    void *ctx = const_cast<char *>(Keep(w[1]));
    int32_t ret = 0;
    if (kind == "ls" && w[2] == "sync") {
      ret = CM_subscribe(id, name, OnView, ctx);
    } else if (kind == "ls" && w[2] == "async") {
      ret = CM_subscribeAsyn(id, name, OnView, ctx, OnResult, ctx);
    } else if (kind == "ls" && w[2] == "background") {
      ret = CM_subscribeLsviewBackgroup(id, name, OnView, ctx);
    } else if (kind == "pt" && w[2] == "sync") {
      ret = CM_subscribePtview(id, name, OnPtview, ctx);
    } else if (kind == "pt" && w[2] == "async") {
      ret = CM_subscribePtviewAsyn(id, name, OnPtview, ctx, OnResult, ctx);
    } else if (kind == "pt" && w[2] == "background") {
      ret = CM_subscribePtviewBackgroup(id, name, OnPtview, ctx);
    } else if (kind == "md" && w[2] == "async") {  // an md group has no blocking subscription
      ret = CM_subscribeMdGroupViewAsyn(id, name, OnGroupView, ctx, OnResult, ctx);
    } else if (kind == "md" && w[2] == "background") {
      ret = CM_subscribeMdgroupViewBackgroup(id, name, OnGroupView, ctx);
    } else {
      return CmProcess::Err("manner: sync|async|background of ls|pt, async|background of md");
    }
    return CmProcess::Ok(std::to_string(ret));
  });
  process.Add("get", [](const std::vector<std::string> &w) {
    uint32_t id = 0;
    if (w.size() != 2 || !ClientId(w[0], &id)) return CmProcess::Err("usage: get CLIENT_ID NAME");
    void *ctx = const_cast<char *>(Keep(w[1]));
    return CmProcess::Ok(std::to_string(CM_getLSViewWithResultAsyn(id, w[1].c_str(), OnGet, ctx)));
  });
  process.Add("unsubscribe", [](const std::vector<std::string> &w) {
    uint32_t id = 0;
    if ((w.size() != 2 && !(w.size() == 3 && w[2] == "md")) || !ClientId(w[0], &id)) {
      return CmProcess::Err("usage: unsubscribe CLIENT_ID NAME [md]");
    }
    if (w.size() == 2) return CmProcess::Ok(std::to_string(CM_unsubscribe(id, w[1].c_str())));
    // The result comes on the library's thread: the promise outlives a result that comes too late.
    auto *done = new std::promise<int32_t>();
    std::future<int32_t> result = done->get_future();
    const int32_t ret = CM_unsubscribeMdgroupViewAsyn(id, w[1].c_str(), OnUnsubscribed, done);
    if (ret != 0) return CmProcess::Ok(std::to_string(ret));  // no result follows
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return CmProcess::Err("no result");
    delete done;
    return CmProcess::Ok(std::to_string(result.get()));
  });
  process.Add("mdget", [](const std::vector<std::string> &w) {
    uint32_t id = 0;
    if (w.size() != 2 || !ClientId(w[0], &id)) return CmProcess::Err("usage: mdget CLIENT_ID PREFIX");
    void *ctx = const_cast<char *>(Keep(w[1]));
    return CmProcess::Ok(std::to_string(CM_getMdGroupViewAsyn(id, w[1].c_str(), OnMdGroupGet, ctx)));
  });
  process.Add("bound", [](const std::vector<std::string> &w) {
    if (w.size() != 2) return CmProcess::Err("usage: bound HOST TOPIC");
    return CmProcess::Ok(std::to_string(pruv_is_subscribed_local(w[0].c_str(), w[1].c_str())));
  });
  process.Add("hold", [](const std::vector<std::string> &) {
    // The message layer reads its handler under the big lock.
    CM_BIG_LOCK();
    const bool wrapped = WrapReceiver();
    CM_BIG_UNLOCK();
    if (!wrapped) return CmProcess::Err("no client's receiver");
    std::lock_guard<std::mutex> l(g_hold_mu);
    g_held = true;
    return CmProcess::Ok();
  });
  process.Add("release", [](const std::vector<std::string> &) {
    {
      std::lock_guard<std::mutex> l(g_hold_mu);
      g_held = false;
    }
    g_hold_cv.notify_all();
    return CmProcess::Ok();
  });
  process.Add("notices", [](const std::vector<std::string> &) {
    const cm_flow_ctrl_cmd_record_s *r = CmGetFlowRecordByMsgType(MA_CMD_TYPE_PRUV);
    return CmProcess::Ok(std::to_string(tvax_atomic64_read(&r->num_total)) + " " +
                         std::to_string(tvax_atomic64_read(&r->num_drop)));
  });
  process.Add("views", [](const std::vector<std::string> &) { return Listed(g_views); });
  process.Add("results", [](const std::vector<std::string> &) { return Listed(g_results); });
  process.Add("gets", [](const std::vector<std::string> &) { return Listed(g_gets); });
  process.Add("mdgets", [](const std::vector<std::string> &) { return Listed(g_mdgets); });
}

}  // namespace nrv_test
