// The partition view served by fake CM servers and their CM worker.
#include "fake_cms/fake_cm_ptview.h"

#include <algorithm>
#include <utility>

#include "cms_cmc_msg.pb-c.h"

namespace nrv_test {

namespace {

constexpr uint32_t kQueryPtview = 294, kSubscribe = 320;
constexpr const char *kPtviewTopic = "cmsptview";
constexpr uint32_t kCmMid = 392, kServerSubMid = 0, kWorkerSubMid = 7;

}  // namespace

FakeCmPtview::FakeCmPtview(std::string cluster) : cluster_(std::move(cluster)) {}

FakeCmPtview::~FakeCmPtview() { Stop(); }

std::optional<FakeCmsAnswer> FakeCmPtview::QueryAnswer() {
  std::lock_guard<std::mutex> lock(mu_);
  ++queries_;
  return FakeCmsAnswer{FakeCmServer::PtViewAnswer(cluster_, &view_, 0)};
}

std::optional<FakeCmsAnswer> FakeCmPtview::SubscribeAnswer(const FakeCmsRequest &request, FakeCmPruv *pruv) {
  CMCSUBSCRIBEREQ *req = cmc__subscribe__req__unpack(nullptr, request.body.size(),
                                                     reinterpret_cast<const uint8_t *>(request.body.data()));
  if (req == nullptr || req->basic_info == nullptr) {
    if (req != nullptr) cmc__subscribe__req__free_unpacked(req, nullptr);
    return FakeCmsAnswer{FakeCmServer::SubscribeAnswer(-1, std::nullopt, {})};
  }
  const CMCNSREQCOMMONINFO &info = *req->basic_info;
  Sub sub{request.src_eid, info.ls_id,
          std::string(info.cluster_name != nullptr ? info.cluster_name : "") + "/" +
              (info.md_name != nullptr ? info.md_name : ""),
          info.topic_name != nullptr ? info.topic_name : "", pruv};
  cmc__subscribe__req__free_unpacked(req, nullptr);
  std::lock_guard<std::mutex> lock(mu_);
  const bool known = std::any_of(subs_.begin(), subs_.end(), [&](const Sub &s) {
    return s.eid == sub.eid && s.client_ls_id == sub.client_ls_id && s.host == sub.host && s.topic == sub.topic;
  });
  if (!known) subs_.push_back(sub);
  return FakeCmsAnswer{FakeCmServer::SubscribeAnswer(0, view_.version, Group(view_, sub.topic))};
}

void FakeCmPtview::ServeAt(FakeCmServer &server, FakeCmPruv *pruv) {
  server.SetAnswerFn(kQueryPtview, [this](const FakeCmsRequest &) { return QueryAnswer(); });
  server.SetAnswerFn(kSubscribe, [this, pruv](const FakeCmsRequest &r) { return SubscribeAnswer(r, pruv); });
}

std::vector<FakeCmPtview::Sub> FakeCmPtview::Subscriptions() const {
  std::lock_guard<std::mutex> lock(mu_);
  return subs_;
}

size_t FakeCmPtview::Publish(const std::string &topic, const std::string &payload) {
  std::vector<Sub> subs;
  uint64_t event_no = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    subs = subs_;
    event_no = ++event_no_;
  }
  size_t sent = 0;
  for (const Sub &sub : subs) {
    if (sub.topic == topic && sub.pruv != nullptr &&
        sub.pruv->PublishTo(sub.eid, sub.client_ls_id, sub.host, topic, payload, event_no) == 0) {
      ++sent;
    }
  }
  return sent;
}

std::vector<std::string> FakeCmPtview::Group(const FakePtView &view, const std::string &md_group) {
  std::vector<std::string> out;
  for (const FakeMdDomain &d : view.domains) {
    if (d.md_name.find("--") != std::string::npos && d.md_name.substr(0, d.md_name.find("--")) == md_group) {
      out.push_back(d.md_name);
    }
  }
  return out;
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

size_t FakeCmPtview::Serve(const FakePtView &view) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    view_ = view;
  }
  return Publish(kPtviewTopic, FakeCmServer::PackPtView(view));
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
