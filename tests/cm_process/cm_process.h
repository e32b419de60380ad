// A stand-in storage process on the CM client library: it opens clients of each kind on request,
// records the events, commands and status calls its handlers receive, answers commands with the result
// and after the delay the test sets, and closes clients on request.
//
// Requests are lines of words; each gets one answer line, "ok" and its words or "err" and a reason:
//   open ls HOSTS LSID                                  ok CLIENT_ID | err CODE
//   open virtual HOSTS LSID DS [LOCAL_IP]
//   open extend HOSTS LSID DS [LOCAL_IP]
//   open md HOSTS LSID CLUSTER_TYPE CLUSTER_ID DS [LOCAL_IP]
//   open reg HOSTS LSID DS [LOCAL_IP]                    (open-and-register: LSID joins DS first)
//   close CLIENT_ID                                     ok | err CODE
//   answer RESULT DELAY_MS                              ok   (what the command handler does from now on)
//   events | commands                                   ok TYPE...   (every one received, in order)
//   status                                              ok COUNT     (status handler calls)
//   role CLIENT_ID                                      ok STATE     (its role machine's state) | err none
//   mdgroup CLIENT_ID GROUP                             ok | err CODE  (subscribes the client to the md group's
//                                                       views; the result callback's value is recorded)
//   mdresults                                           ok RESULT...   (md-group subscription results, in order)
//   mdviews                                             ok DS:VERSION:MGT_STATE...  (every view the view
//                                                       callbacks received, in order)
//   fail POINT RESULT [HITS]                            ok | err CODE  (arms trace point POINT of module 392
//                                                       to write RESULT into its place's status, HITS passes)
//   master LSID                                         ok MASTER_LSID | err none  (the master LSID knows)
//   register VERSION                                    ok | err CODE  (registers with the node's monitor)
//   report CHAIN VERSION                                ok | err CODE  (reports a fault, stop, restart or
//                                                       unregistration to the node's monitor)
//   crash                                               no answer: the process dies of a real SIGSEGV
//   quit                                                ok, and the serving loop ends
//   subscribe, get, unsubscribe, mdget, views, results, gets, mdgets   the view API (cm_process_views.cpp)
//   bound, hold, release, notices                      its notification records (cm_process_views.cpp)
// More requests: CmProcess::Add with a word of its own.
#pragma once

#include <stdint.h>

#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace nrv_test {

class CmProcess {
 public:
  // A request's handler: its words after the request word; the answer line without its newline.
  using Request = std::function<std::string(const std::vector<std::string> &words)>;

  CmProcess();
  // Adds (or replaces) the request named by word.
  void Add(const std::string &word, Request request);
  // Answers one request line.
  std::string Serve(const std::string &line);
  // Serves lines from in, each answer flushed to out, until "quit" or the end of in; then closes the
  // clients still open.
  void Run(std::istream &in, std::ostream &out);

  static std::string Ok(const std::string &rest = "");
  static std::string Err(const std::string &reason);

 private:
  std::string Open(const std::vector<std::string> &words);

  std::map<std::string, Request> requests_;
  std::vector<uint32_t> open_;
  bool quit_ = false;
};

// The view API's requests (cm_process_views.cpp), which every CmProcess serves.
void AddViewRequests(CmProcess &process);

}  // namespace nrv_test
