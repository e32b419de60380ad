// The partition view served by fake CM servers and their CM worker.
#include "fake_cms/fake_cm_ptview.h"

#include <utility>

namespace nrv_test {

namespace {

constexpr uint32_t kQueryPtview = 294;
constexpr uint32_t kCmMid = 392, kServerSubMid = 0, kWorkerSubMid = 7;

}  // namespace

FakeCmPtview::FakeCmPtview(std::string cluster) : cluster_(std::move(cluster)) {}

FakeCmPtview::~FakeCmPtview() { Stop(); }

std::optional<FakeCmsAnswer> FakeCmPtview::Answer() {
  std::lock_guard<std::mutex> lock(mu_);
  ++queries_;
  return FakeCmsAnswer{FakeCmServer::PtViewAnswer(cluster_, &view_, 0)};
}

void FakeCmPtview::ServeAt(FakeCmServer &server) {
  server.SetAnswerFn(kQueryPtview, [this](const FakeCmsRequest &) { return Answer(); });
}

bool FakeCmPtview::StartWorker(uint32_t ls_id, const std::string &md_name) {
  worker_ls_id_ = ls_id;
  session_ = std::make_unique<FakeCmSession>(worker_.endpoint(), ls_id, cluster_, md_name);
  session_->answers = true;
  session_->master = true;
  FakeCmSession *session = session_.get();
  worker_.OnOtherBlock([session](const FakeCmsBlock &b) { session->OnBlock(b); });
  ServeAt(worker_);
  // The worker's own sub-module takes the sessions; the query reaches the server one at its address.
  return worker_.Start({0, kCmMid, kWorkerSubMid, ls_id, 0, true}) && worker_.endpoint().AlsoAt(kServerSubMid);
}

void FakeCmPtview::Stop() { worker_.Stop(); }

FakeMdDomain FakeCmPtview::Domain(const std::string &md_name, uint64_t version) const {
  FakeMdDomain d;
  d.version = version;
  d.md_name = md_name;
  d.worker_ls_id = worker_ls_id_;
  d.worker_port = worker_.port();
  d.worker_ip = "127.0.0.1";
  return d;
}

void FakeCmPtview::Serve(const FakePtView &view) {
  std::lock_guard<std::mutex> lock(mu_);
  view_ = view;
}

FakePtView FakeCmPtview::view() const {
  std::lock_guard<std::mutex> lock(mu_);
  return view_;
}

size_t FakeCmPtview::Queries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queries_;
}

}  // namespace nrv_test
