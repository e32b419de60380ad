// The stand-in storage process's view requests: subscriptions in the three manners, one-time gets and
// unsubscriptions, with every view, result and get answer the library hands back recorded.
//   subscribe CLIENT_ID NAME sync|async|background      ok RET (sync: the result the callback delivered)
//   get CLIENT_ID NAME                                   ok RET (the answer is recorded when it comes)
//   unsubscribe CLIENT_ID NAME                           ok RET (waits for the master's result)
//   views                                                ok NAME:VERSION...  (every view received)
//   results                                              ok NAME:RESULT...   (asynchronous subscribe results)
//   gets                                                 ok NAME:RESULT:VERSION... (VERSION -1 without a view)
#include <stdlib.h>

#include <mutex>
#include <string>
#include <vector>

#include "client/cm_client_view_api.h"
#include "cm_process/cm_process.h"

namespace nrv_test {

namespace {

std::mutex g_mu;
std::vector<std::string> g_views, g_results, g_gets;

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
    if (w.size() != 3 || !ClientId(w[0], &id)) return CmProcess::Err("usage: subscribe CLIENT_ID NAME MANNER");
    void *ctx = const_cast<char *>(Keep(w[1]));
    int32_t ret = 0;
    if (w[2] == "sync") {
      ret = CM_subscribe(id, w[1].c_str(), OnView, ctx);
    } else if (w[2] == "async") {
      ret = CM_subscribeAsyn(id, w[1].c_str(), OnView, ctx, OnResult, ctx);
    } else if (w[2] == "background") {
      ret = CM_subscribeLsviewBackgroup(id, w[1].c_str(), OnView, ctx);
    } else {
      return CmProcess::Err("manner: sync|async|background");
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
    if (w.size() != 2 || !ClientId(w[0], &id)) return CmProcess::Err("usage: unsubscribe CLIENT_ID NAME");
    return CmProcess::Ok(std::to_string(CM_unsubscribe(id, w[1].c_str())));
  });
  process.Add("views", [](const std::vector<std::string> &) { return Listed(g_views); });
  process.Add("results", [](const std::vector<std::string> &) { return Listed(g_results); });
  process.Add("gets", [](const std::vector<std::string> &) { return Listed(g_gets); });
}

}  // namespace nrv_test
