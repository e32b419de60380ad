// The partition view as fake CM servers serve it: the servers it is served at answer the query (294)
// with the view held now, and a CM worker, a fake CM server of its own registered under the worker
// sub-module (7) beside its server one, is the master of the md domains it serves: it takes an md-domain
// client's bootstraps and heartbeats (131, 132) and answers the query too. The servers record each topic
// subscribed there (320) and answer with the view's version and the md domains of the topic when it
// names an md group (the part of a domain's name before "--"). A view changed with Serve is what the next
// query reads, and it is published on the partition-view topic ("cmsptview") to the processes that
// subscribed it, by the server they subscribed it at, as the CM servers publish their topics.
#pragma once

#include <stdint.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_cms/fake_cm_pruv.h"
#include "fake_cms/fake_cm_server.h"
#include "fake_cms/fake_cm_session.h"

namespace nrv_test {

class FakeCmPtview {
 public:
  // cluster: the name the answers carry.
  explicit FakeCmPtview(std::string cluster);
  ~FakeCmPtview();
  FakeCmPtview(const FakeCmPtview &) = delete;
  FakeCmPtview &operator=(const FakeCmPtview &) = delete;

  // Installs server's rows for the query and the subscription (the server must stop before this goes);
  // events on the topics subscribed there are sent through pruv, the server's notification side.
  void ServeAt(FakeCmServer &server, FakeCmPruv *pruv = nullptr);
  // Starts the worker with LS id ls_id on loop-back; its session names md_name (the md domain of the
  // clients it takes) and answers as the master. It serves the view as well.
  bool StartWorker(uint32_t ls_id, const std::string &md_name);
  void Stop();
  // A domain whose CM worker is this one.
  FakeMdDomain Domain(const std::string &md_name, uint64_t version = 1) const;

  // The view the queries are answered from now on; published to the subscribers of the partition-view
  // topic: how many events were sent.
  size_t Serve(const FakePtView &view);
  // The names of the view's md domains in group md_group.
  static std::vector<std::string> Group(const FakePtView &view, const std::string &md_group);
  FakePtView view() const;
  // Queries answered so far, at every server and the worker.
  size_t Queries() const;

  // A topic subscribed at a server (each process, LS, host and topic once).
  struct Sub {
    uint64_t eid = 0;  // the subscribing process's endpoint
    uint32_t client_ls_id = 0;
    std::string host;  // "cluster/md group", as the process's notification library keys it
    std::string topic;
    FakeCmPruv *pruv = nullptr;
  };
  std::vector<Sub> Subscriptions() const;
  // An event on topic to each process that subscribed it at a server with a notification side: how many
  // were sent.
  size_t Publish(const std::string &topic, const std::string &payload);

  FakeCmServer &worker() { return worker_; }
  FakeCmSession *worker_session() { return session_.get(); }

 private:
  std::optional<FakeCmsAnswer> QueryAnswer();
  std::optional<FakeCmsAnswer> SubscribeAnswer(const FakeCmsRequest &request, FakeCmPruv *pruv);

  const std::string cluster_;
  mutable std::mutex mu_;
  FakePtView view_;
  size_t queries_ = 0;
  std::vector<Sub> subs_;
  uint64_t event_no_ = 0;
  FakeCmServer worker_;
  std::unique_ptr<FakeCmSession> session_;
  uint32_t worker_ls_id_ = 0;
};

}  // namespace nrv_test
