// The stand-in storage process's view requests: subscriptions in the three manners, one-time gets and
// unsubscriptions, with every view, result and get answer the library hands back recorded.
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
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "client/cm_client_view_api.h"
#include "cm_process/cm_process.h"
#include "cms_cmc_msg.pb-c.h"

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
  process.Add("views", [](const std::vector<std::string> &) { return Listed(g_views); });
  process.Add("results", [](const std::vector<std::string> &) { return Listed(g_results); });
  process.Add("gets", [](const std::vector<std::string> &) { return Listed(g_gets); });
  process.Add("mdgets", [](const std::vector<std::string> &) { return Listed(g_mdgets); });
}

}  // namespace nrv_test
