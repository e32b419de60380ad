// The metadata name service as a management domain's CM worker serves it: a fake worker (module 392,
// sub-module 7) that bootstraps and heartbeats the domain's clients as their group's master, answers the
// subscriptions 320 and the md-ns requests 321 get, 322 set, 323 create and 324 delete from a node tree
// of its own, and after each create, set or delete publishes a packed NS_CREATE_REQ of the node as
// message 216 to every process subscribed to the node's path (host "<cluster>/<md name>", as the
// request names them). Beside it, one cluster server (sub-module 0) answers the partition-view query 294
// with a view whose domain names this worker, so a real md-domain client finds it.
//
// Answers use the name-service result codes: 0, 2 (a create of a node that exists), 3 (no such node), 1
// (a version that does not match). A test may make any command answer a fixed code, late, never or with
// bytes that do not decode. Payloads are packed with protobuf-c here, independently of the client's
// codecs.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_cms/fake_cm_pruv.h"
#include "fake_cms/fake_cm_server.h"
#include "fake_cms/fake_cm_session.h"
#include "fake_ns/fake_ns_server.h"

namespace nrv_test {

// A subscription the worker confirmed.
struct FakeMdSub {
  uint64_t eid = 0;
  uint32_t client_ls_id = 0;
  std::string host;  // "<cluster>/<md name>"
  std::string topic;
};

class FakeMdNsWorker {
 public:
  FakeMdNsWorker();
  ~FakeMdNsWorker();
  FakeMdNsWorker(const FakeMdNsWorker &) = delete;
  FakeMdNsWorker &operator=(const FakeMdNsWorker &) = delete;

  // The worker (LS id worker_ls_id) and the cluster server (cluster_ls_id), both on loop-back; the view
  // names md_name with the worker. cluster: the name the answers carry.
  bool Start(uint32_t cluster_ls_id, uint32_t worker_ls_id, const std::string &cluster, const std::string &md_name);
  void Stop();
  // The host list of the cluster server, as an open names it.
  std::string hosts() const;
  FakeCmServer &worker() { return worker_; }
  FakeCmSession &session() { return *session_; }

  // How the worker answers one of 320 to 324 (kTree: from the tree; 320 answered 0).
  void Reply(uint32_t cmd, const FakeNsReply &reply);
  void ClearReplies();
  size_t ReleaseLate() { return worker_.ReleaseLate(); }
  size_t Count(uint32_t cmd) const;

  std::map<std::string, FakeNsNode> Nodes();
  std::vector<FakeMdSub> Subscriptions();
  // Events handed to the endpoint so far.
  size_t Published();

  static constexpr uint32_t kCommands[] = {320, 321, 322, 323, 324};

 private:
  std::optional<FakeCmsAnswer> Answer(const FakeCmsRequest &req);
  std::string TreeAnswer(const FakeCmsRequest &req);
  std::string CodeAnswer(uint32_t cmd, int32_t code);
  // With mu_ held: queues the node's event for the path's subscribers.
  void QueueEvent(const std::string &host, const std::string &path, const FakeNsNode &node);
  void PublishLoop();

  FakeCmServer cluster_;
  FakeCmServer worker_;
  std::unique_ptr<FakeCmSession> session_;
  std::unique_ptr<FakeCmPruv> pruv_;
  std::string cluster_name_, md_name_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, FakeNsNode> nodes_;
  int64_t next_idx_ = 0;
  std::vector<FakeMdSub> subs_;
  std::map<uint32_t, FakeNsReply> replies_;
  struct Pending {
    FakeMdSub to;
    std::string payload;
  };
  std::deque<Pending> events_;
  size_t published_ = 0;
  bool stopping_ = false;
  std::thread publisher_;
};

}  // namespace nrv_test
