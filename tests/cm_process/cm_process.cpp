// The stand-in storage process: its requests and the handlers it registers with each client.
#include "cm_process/cm_process.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <string.h>

#include <stdarg.h>

#include <atomic>
#include <chrono>
#include <istream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>

#include "client/cm_client_manager.h"
#include "client/cm_client_open.h"
#include "client/cm_local_service.h"
#include "client/cm_server_info.h"
#include "client/cm_client_view_api.h"
#include "common/cm_big_lock.h"
#include "common/fsm/cm_fsm.h"
#include "halix.h"
#include "olm.h"

namespace nrv_test {

namespace {

// The handlers take no context: one record per process.
std::mutex g_mu;
// These lists are appended to under g_mu and never cleared, so a listing request answers the whole
// history since the process started, for all its clients together.
std::vector<int32_t> g_events;
std::vector<int32_t> g_commands;
std::vector<int32_t> g_results;
std::vector<std::string> g_views;
// The three numbers are atomics rather than under g_mu, so the handlers and the requests use them
// without taking the lock.
std::atomic<int> g_status{0};
std::atomic<int32_t> g_result{0};
std::atomic<uint32_t> g_delay_ms{0};

void OnEvent(CM_EVENT_S *event) {
  std::lock_guard<std::mutex> l(g_mu);
  g_events.push_back(event->type);
}

// The type is recorded before the wait, so "commands" already shows a command whose answer is
// still being delayed.
int32_t OnCommand(CM_LS_COMMAND_S *command) {
  {
    // The inner block releases g_mu before the sleep; held through it, the lock would stall the
    // other handlers and every listing for the whole delay.
    std::lock_guard<std::mutex> l(g_mu);
    g_commands.push_back(command->type);
  }
  // A slow storage process: the delay is the point of the request, so it really waits.
  if (const uint32_t ms = g_delay_ms.load(); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  // Read after the wait: an "answer" request served meanwhile changes what this command returns,
  // though not how long it waits.
  return g_result.load();
}

void OnStatus() { ++g_status; }

void OnResult(void *, int32_t result) {
  std::lock_guard<std::mutex> l(g_mu);
  g_results.push_back(result);
}

// Each view becomes one word, DS:VERSION:MGTSTATE, so name "a" at version 3 in state 1 is recorded
// as "a:3:1". strnlen stops at the field's size, in case the name fills it without a terminator.
void OnView(void *, CM_LS_VIEW_S *view) {
  std::string ds(view->dsName, strnlen(view->dsName, sizeof(view->dsName)));
  std::lock_guard<std::mutex> l(g_mu);
  g_views.push_back(ds + ":" + std::to_string(view->version) + ":" + std::to_string(view->mgtState));
}

// A trace point's hook: the status its place passes becomes the point's parameter.
void WriteResult(HALIX_TRACEP_PARAM_S *param, ...) {
  va_list ap;
  // The place that fires the point must pass an int32_t pointer as its first variable argument;
  // any other type there would be undefined behaviour.
  va_start(ap, param);
  *va_arg(ap, int32_t *) = static_cast<int32_t>(strtol(param->achParamData, nullptr, 10));
  va_end(ap);
}

// The separator depends on the text so far, not on the position: {"a", "b"} gives "a b" and an
// empty list gives "".
std::string Joined(const std::vector<std::string> &values) {
  std::string out;
  for (const std::string &v : values) out += (out.empty() ? "" : " ") + v;
  return out;
}

std::string Joined(const std::vector<int32_t> &values) {
  std::vector<std::string> words;
  for (int32_t v : values) words.push_back(std::to_string(v));
  return Joined(words);
}

// A request that answers every value recorded in values, in order.
template <class T>
CmProcess::Request Listing(const std::vector<T> &values) {
  // The list is captured by reference, so each request sees its current content; a copy would stay
  // as empty as it was when the request was added. The list must therefore outlive the request, as
  // the namespace-scope ones here do.
  return [&values](const std::vector<std::string> &) {
    std::lock_guard<std::mutex> l(g_mu);
    return CmProcess::Ok(Joined(values));
  };
}

// The whole word must be a decimal number: "12x" stops at 'x' and fails. The empty word needs its
// own test, because there end already points at the terminator. *out is written even on failure.
bool Number(const std::string &word, long long *out) {
  char *end = nullptr;
  *out = strtoll(word.c_str(), &end, 10);
  return !word.empty() && end != nullptr && *end == '\0';
}

// N comes from the destination array; a longer text is cut to N - 1 characters and stays
// terminated, so "abcdef" into char[4] leaves "abc".
template <size_t N>
void Copy(char (&to)[N], const std::string &from) {
  snprintf(to, N, "%s", from.c_str());
}

}  // namespace

// With nothing to add the reply is a bare "ok" without a trailing space; an empty listing answers
// exactly that.
std::string CmProcess::Ok(const std::string &rest) { return rest.empty() ? "ok" : "ok " + rest; }
std::string CmProcess::Err(const std::string &reason) { return "err " + reason; }

CmProcess::CmProcess() {
  Add("open", [this](const std::vector<std::string> &w) { return Open(w); });
  Add("close", [this](const std::vector<std::string> &w) {
    long long id = 0;
    if (w.size() != 1 || !Number(w[0], &id)) return Err("usage: close CLIENT_ID");
    const int32_t ret = CM_closeClientForLs(static_cast<uint32_t>(id));
    if (ret != 0) return Err(std::to_string(ret));
    // Forgotten only once the close has succeeded; after a failed close the id stays, and Run
    // tries it again at the end.
    std::erase(open_, static_cast<uint32_t>(id));
    return Ok();
  });
  Add("answer", [](const std::vector<std::string> &w) {
    long long result = 0, delay = 0;
    if (w.size() != 2 || !Number(w[0], &result) || !Number(w[1], &delay) || delay < 0) {
      return Err("usage: answer RESULT DELAY_MS");
    }
    // Both values hold for every later command of every client, until the next "answer".
    g_result = static_cast<int32_t>(result);
    g_delay_ms = static_cast<uint32_t>(delay);
    return Ok();
  });
  Add("events", Listing(g_events));
  Add("commands", Listing(g_commands));
  Add("status", [](const std::vector<std::string> &) { return Ok(std::to_string(g_status.load())); });
  Add("mdgroup", [](const std::vector<std::string> &w) {
    long long id = 0;
    if (w.size() != 2 || !Number(w[0], &id)) return Err("usage: mdgroup CLIENT_ID GROUP");
    // The reply carries only this call's own return value; what OnResult and OnView receive is
    // read with "mdresults" and "mdviews".
    const s32 ret = CM_subscribeMdGroupViewAsyn(static_cast<uint32_t>(id), w[1].c_str(), OnView, nullptr, OnResult,
                                                nullptr);
    return ret == 0 ? Ok() : Err(std::to_string(ret));
  });
  Add("mdresults", Listing(g_results));
  Add("mdviews", Listing(g_views));
  Add("role", [](const std::vector<std::string> &w) {
    long long id = 0;
    if (w.size() != 1 || !Number(w[0], &id)) return Err("usage: role CLIENT_ID");
    // The lookup and the state read share one hold of the lock, and no path returns before the
    // unlock; the reply is built from the locals afterwards.
    CM_BIG_LOCK();
    auto c = torvo::cm::client::cm_client_manager::get_instance()->get_client(static_cast<uint32_t>(id));
    const bool known = c != nullptr && c->get_role_inst() != nullptr;
    const uint32_t state = known ? fsmGetState(c->get_role_inst()) : 0;
    CM_BIG_UNLOCK();
    return known ? Ok(std::to_string(state)) : Err("none");
  });
  Add("fail", [](const std::vector<std::string> &w) {
    long long result = 0, hits = 1;
    // HITS is 1 when left out. RESULT is only checked here; its text goes on to the point, where
    // WriteResult parses it.
    if (w.size() < 2 || w.size() > 3 || !Number(w[1], &result) || (w.size() == 3 && (!Number(w[2], &hits) || hits < 1))) {
      return Err("usage: fail POINT RESULT [HITS]");
    }
    if (HALIX_ZOV_regTracePoint(392, w[0].c_str(), "stand-in storage process", WriteResult) != 0) return Err("-1");
    const int32_t ret = HALIX_ActivateTracePoint(w[0].c_str(), HALIX_TP_TYPE_CALLBACK, w[1].c_str(),
                                                 static_cast<uint32_t>(hits));
    return ret == 0 ? Ok() : Err(std::to_string(ret));
  });
  Add("master", [](const std::vector<std::string> &w) {
    long long ls = 0;
    if (w.size() != 1 || !Number(w[0], &ls)) return Err("usage: master LSID");
    torvo::vector<std::shared_ptr<torvo::cm::client::local_service>> found;
    torvo::cm::client::cm_server_info_manager::get_instance()->get_all_local_service(&found,
                                                                                      static_cast<uint32_t>(ls));
    if (found.empty()) return Err("none");
    // Only the first service found is asked. A master id of 0 counts as no master and answers "err
    // none", as does an LS without a service.
    const uint32_t master = found[0]->get_master_lsid();
    return master == 0 ? Err("none") : Ok(std::to_string(master));
  });
  // The node's monitor learns of a process from its registration (here the process makes it itself) and
  // of its end from its reports.
  Add("register", [](const std::vector<std::string> &w) {
    long long version = 0;
    if (w.size() != 1 || !Number(w[0], &version) || version < 0) return Err("usage: register VERSION");
    const int ret = olm_agent_register_process(static_cast<uint32_t>(version));
    return ret == OLM_OK ? Ok() : Err(std::to_string(ret));
  });
  Add("report", [](const std::vector<std::string> &w) {
    long long chain = 0, version = 0;
    if (w.size() != 2 || !Number(w[0], &chain) || !Number(w[1], &version) || version < 0) {
      return Err("usage: report CHAIN VERSION");
    }
    const int ret = olm_agent_report_event(static_cast<int32_t>(chain), static_cast<uint32_t>(version));
    return ret == OLM_OK ? Ok() : Err(std::to_string(ret));
  });
  Add("crash", [](const std::vector<std::string> &) {
    // A fault of the process's own, not a signal sent to it: what the crash notifiers exist for.
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return Err("mmap");
    *static_cast<volatile int *>(page) = 1;
    // Reached only if execution gets past the write to the inaccessible page, so a caller normally
    // receives no reply to "crash".
    return Err("still alive");
  });
  Add("quit", [this](const std::vector<std::string> &) {
    quit_ = true;
    return Ok();
  });
  AddViewRequests(*this);
}

// A word added twice keeps the later handler.
void CmProcess::Add(const std::string &word, Request request) { requests_[word] = std::move(request); }

std::string CmProcess::Serve(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty()) return Err("empty request");
  const auto it = requests_.find(words[0]);
  if (it == requests_.end()) return Err("unknown request " + words[0]);
  // Handlers get the arguments alone: "close 3" reaches its handler as {"3"}. Words split at white
  // space, so no argument can contain a space.
  words.erase(words.begin());
  return it->second(words);
}

void CmProcess::Run(std::istream &in, std::ostream &out) {
  // quit_ is tested before the read, so after "quit" is answered the loop ends without waiting for
  // another line. endl flushes each reply to a peer waiting for it.
  for (std::string line; !quit_ && std::getline(in, line);) out << Serve(line) << std::endl;
  // Clients still open after "quit" or the end of input are closed here, their results ignored.
  for (uint32_t id : open_) (void)CM_closeClientForLs(id);
  open_.clear();
}

// open KIND HOSTS LSID ...: each kind's registration with this process's handlers.
std::string CmProcess::Open(const std::vector<std::string> &w) {
  long long ls_id = 0;
  if (w.size() < 3 || !Number(w[2], &ls_id)) return Err("usage: open ls|virtual|extend|md|reg HOSTS LSID ...");
  const std::string &kind = w[0];
  const char *hosts = w[1].c_str();
  uint32_t id = 0;
  int32_t ret = 0;
  if (kind == "ls" && w.size() == 3) {
    CM_REG_LS_S r{static_cast<uint32_t>(ls_id), OnEvent, OnCommand, OnStatus};
    ret = CM_openClientForLs(hosts, &r, &id);
  } else if (kind == "virtual" && (w.size() == 4 || w.size() == 5)) {
    // This kind sets no command or status handler, so its clients add to "events" but not to
    // "commands" or "status".
    CM_REG_VIRTUAL_LS_S r{};
    r.lsId = static_cast<uint32_t>(ls_id);
    Copy(r.virtualDsName, w[3]);
    r.handleEvent = OnEvent;
    // The optional fifth word selects the other entry point, which takes it as an extra argument.
    ret = w.size() == 5 ? CM_openClientForVirtualLsForNorvane(hosts, w[4].c_str(), &r, &id)
                        : CM_openClientForVirtualLs(hosts, &r, &id);
  } else if (kind == "extend" && (w.size() == 4 || w.size() == 5)) {
    CM_REG_LS_EX_S r{};
    r.lsId = static_cast<uint32_t>(ls_id);
    Copy(r.dsName, w[3]);
    r.handleEvent = OnEvent;
    r.handleCommand = OnCommand;
    r.handleStatus = OnStatus;
    ret = CM_openClientForLsExtend(hosts, w.size() == 5 ? w[4].c_str() : nullptr, &r, &id);
  } else if (kind == "reg" && (w.size() == 4 || w.size() == 5)) {
    CM_REG_LS_S r{static_cast<uint32_t>(ls_id), OnEvent, OnCommand, OnStatus};
    ret = CM_openAndRegClientForLs(hosts, w[3].c_str(), &r, w.size() == 5 ? w[4].c_str() : nullptr, &id);
  } else if (kind == "md" && (w.size() == 6 || w.size() == 7)) {
    long long cluster_id = 0;
    if (!Number(w[4], &cluster_id)) return Err("usage: open md HOSTS LSID CLUSTER_TYPE CLUSTER_ID DS [LOCAL_IP]");
    CM_REG_MDOMAIN_LS_S r{};
    r.lsId = static_cast<uint32_t>(ls_id);
    r.clusterId = static_cast<uint32_t>(cluster_id);
    Copy(r.clusterType, w[3]);
    Copy(r.dsName, w[5]);
    r.handleEvent = OnEvent;
    r.handleCommand = OnCommand;
    r.handleStatus = OnStatus;
    ret = CM_openClientForMDomainLs(hosts, w.size() == 7 ? w[6].c_str() : nullptr, &r, &id);
  } else {
    // A known kind with the wrong number of words also ends here, such as "open ls HOSTS 7 x".
    return Err("usage: open ls|virtual|extend|md|reg HOSTS LSID ...");
  }
  if (ret != 0) return Err(std::to_string(ret));
  // Only a successful open is remembered, so Run never closes an id that was not handed out.
  open_.push_back(id);
  return Ok(std::to_string(id));
}

}  // namespace nrv_test
