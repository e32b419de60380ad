// The partition view as fake CM servers serve it: the servers it is served at answer the query (294)
// with the view held now, and a CM worker, a fake CM server of its own registered under the worker
// sub-module (7) beside its server one, is the master of the md domains it serves: it takes an md-domain
// client's bootstraps and heartbeats (131, 132) and answers the query too. A view changed with Serve is
// what the next query reads.
#pragma once

#include <stdint.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

  // Installs server's row for the query (the server must stop before this goes).
  void ServeAt(FakeCmServer &server);
  // Starts the worker with LS id ls_id on loop-back; its session names md_name (the md domain of the
  // clients it takes) and answers as the master. It serves the view as well.
  bool StartWorker(uint32_t ls_id, const std::string &md_name);
  void Stop();
  // A domain whose CM worker is this one.
  FakeMdDomain Domain(const std::string &md_name, uint64_t version = 1) const;

  // The view the queries are answered from now on.
  void Serve(const FakePtView &view);
  FakePtView view() const;
  // Queries answered so far, at every server and the worker.
  size_t Queries() const;

  FakeCmServer &worker() { return worker_; }
  FakeCmSession *worker_session() { return session_.get(); }

 private:
  std::optional<FakeCmsAnswer> Answer();

  const std::string cluster_;
  mutable std::mutex mu_;
  FakePtView view_;
  size_t queries_ = 0;
  FakeCmServer worker_;
  std::unique_ptr<FakeCmSession> session_;
  uint32_t worker_ls_id_ = 0;
};

}  // namespace nrv_test
