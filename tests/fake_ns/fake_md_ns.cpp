// The fake md-domain worker: requests read on the endpoint's thread, events sent from a thread of its
// own (the endpoint's receive thread never sends).
#include "fake_ns/fake_md_ns.h"

#include <algorithm>

#include "cms_cmc_msg.pb-c.h"
#include "fake_ns/fake_ns_payloads.h"

namespace nrv_test {

namespace {

using namespace fake_ns_rsp;  // NOLINT

// The first five commands reach the worker and go through Answer. 294 goes to the cluster server
// instead, which answers with one payload built in Start.
constexpr uint32_t kSubscribe = 320, kGet = 321, kSet = 322, kCreate = 323, kDelete = 324, kQueryPtView = 294;
// The name-service result codes the worker answers with.
constexpr int32_t kOk = 0, kFail = 1, kExist = 2, kNotExist = 3;

const uint8_t *Bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// What every md-ns request names: host "<cluster>/<md name>" and the path.
struct Named {
  std::string host;
  std::string path;
};
// Copies the strings out, so the result stays valid after the request is freed. Cluster "c1" and
// md name "m1" give host "c1/m1". A null name counts as empty, so two null names give "/", while a
// null info gives an empty host.
Named NamedBy(const CMCNSREQCOMMONINFO *info) {
  if (info == nullptr) return {};
  return {std::string(info->cluster_name != nullptr ? info->cluster_name : "") + "/" +
              (info->md_name != nullptr ? info->md_name : ""),
          info->topic_name != nullptr ? info->topic_name : ""};
}

// The shorter of the two lengths wins, so a value_len larger than the bytes that came cannot read
// past them: of 10 bytes, value_len 4 takes the first 4 and 50 takes all 10. A negative value_len
// gives an empty value.
std::string ValueOf(const ProtobufCBinaryData &value, int32_t value_len) {
  const size_t n = std::min<size_t>(value.len, value_len < 0 ? 0 : static_cast<size_t>(value_len));
  return std::string(reinterpret_cast<const char *>(value.data), n);
}

}  // namespace

FakeMdNsWorker::FakeMdNsWorker() = default;
FakeMdNsWorker::~FakeMdNsWorker() { Stop(); }

// On false the publisher thread is not running, though the worker may be if it was the cluster
// server that failed. Stop copes with both, since it joins only a joinable thread.
bool FakeMdNsWorker::Start(uint32_t cluster_ls_id, uint32_t worker_ls_id, const std::string &cluster,
                           const std::string &md_name) {
  cluster_name_ = cluster;
  md_name_ = md_name;
  session_ = std::make_unique<FakeCmSession>(worker_.endpoint(), worker_ls_id, cluster, md_name);
  session_->answers = true;
  session_->master = true;
  FakeCmSession *session = session_.get();
  // The handler keeps a bare pointer, so session_ must stay in place while worker_ delivers
  // blocks. The destructor calls Stop before the members are destroyed.
  worker_.AlsoOnBlock([session](const FakeCmsBlock &b) { session->OnBlock(b); });
  pruv_ = std::make_unique<FakeCmPruv>(worker_);
  for (uint32_t cmd : kCommands) worker_.SetAnswerFn(cmd, [this](const FakeCmsRequest &r) { return Answer(r); });
  if (!worker_.Start({0, 392, 7, worker_ls_id, 0, true})) return false;

  // The view names the worker's port, so it is built after the worker has started and handed over
  // before the cluster server starts taking queries.
  FakeMdDomain dom;
  dom.version = session_->master_version;
  dom.md_name = md_name;
  dom.worker_ls_id = worker_ls_id;
  dom.worker_port = worker_.port();
  dom.worker_ip = "127.0.0.1";
  FakePtView view;
  view.version = 1;
  view.domains.push_back(dom);
  cluster_.SetAnswer(kQueryPtView, {FakeCmServer::PtViewAnswer(cluster, &view, 0)});
  if (!cluster_.Start({0, 392, 0, cluster_ls_id, 0, true})) return false;
  {
    // Must come before the thread is created: left true by an earlier Stop, the flag would make
    // PublishLoop return at once.
    std::lock_guard<std::mutex> g(mu_);
    stopping_ = false;
  }
  publisher_ = std::thread([this] { PublishLoop(); });
  return true;
}

// Events still queued are dropped and never counted by Published(); one the publisher has already
// taken is sent first. The publisher is joined before worker_ stops, so it does not publish
// through a stopped endpoint. mu_ is released before the join because the publisher needs it to
// wake up and see the flag.
void FakeMdNsWorker::Stop() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stopping_ = true;
    events_.clear();
  }
  cv_.notify_all();
  if (publisher_.joinable()) publisher_.join();
  cluster_.Stop();
  worker_.Stop();
}

std::string FakeMdNsWorker::hosts() const {
  return std::to_string(cluster_.ls_id()) + ":127.0.0.1:" + std::to_string(cluster_.port());
}

void FakeMdNsWorker::Reply(uint32_t cmd, const FakeNsReply &reply) {
  std::lock_guard<std::mutex> g(mu_);
  replies_[cmd] = reply;
}
void FakeMdNsWorker::ClearReplies() {
  std::lock_guard<std::mutex> g(mu_);
  replies_.clear();
}

// Reads the worker's own record, so queries sent to the cluster server, such as 294, are not
// included.
size_t FakeMdNsWorker::Count(uint32_t cmd) const {
  size_t n = 0;
  for (const FakeCmsRequest &r : worker_.Requests()) n += r.cmd == cmd ? 1 : 0;
  return n;
}

std::map<std::string, FakeNsNode> FakeMdNsWorker::Nodes() {
  std::lock_guard<std::mutex> g(mu_);
  return nodes_;
}
std::vector<FakeMdSub> FakeMdNsWorker::Subscriptions() {
  std::lock_guard<std::mutex> g(mu_);
  return subs_;
}
size_t FakeMdNsWorker::Published() {
  std::lock_guard<std::mutex> g(mu_);
  return published_;
}

// The reply is copied and mu_ released before Shaped runs, because TreeAnswer locks mu_ again and
// a std::mutex cannot be locked twice by one thread.
std::optional<FakeCmsAnswer> FakeMdNsWorker::Answer(const FakeCmsRequest &req) {
  FakeNsReply reply;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = replies_.find(req.cmd);
    if (it != replies_.end()) reply = it->second;
  }
  return Shaped(reply, [&] { return CodeAnswer(req.cmd, reply.code); }, [&] { return TreeAnswer(req); });
}

std::string FakeMdNsWorker::CodeAnswer(uint32_t cmd, int32_t code) {
  switch (cmd) {
    case kSubscribe:
      return FakeCmServer::SubscribeAnswer(code, std::nullopt, {});
    case kSet:
      return SetRsp(code, {});
    case kCreate:
      return CreateRsp(code);
    case kDelete:
      return DeleteRsp(code);
    default:
      return GetRsp(code, "", {});
  }
}

// Holds mu_ for the whole request, so a change to the tree and the queueing of its event are one
// step and events leave in the order of the changes. Each request is freed as soon as its fields
// are copied. The publisher may send an event before the answer to the request that caused it has
// gone out.
std::string FakeMdNsWorker::TreeAnswer(const FakeCmsRequest &req) {
  const std::string &body = req.body;
  std::lock_guard<std::mutex> g(mu_);
  switch (req.cmd) {
    case kSubscribe: {
      CMCSUBSCRIBEREQ *r = cmc__subscribe__req__unpack(nullptr, body.size(), Bytes(body));
      if (r == nullptr) return FakeCmServer::SubscribeAnswer(kFail, std::nullopt, {});
      const Named n = NamedBy(r->basic_info);
      cmc__subscribe__req__free_unpacked(r, nullptr);
      FakeMdSub s{req.src_eid, req.head.srcLsid, n.host, n.path};
      // A repeated subscription replaces the old one and takes over its newest client_ls_id;
      // keeping both would send that client each event twice.
      std::erase_if(subs_, [&](const FakeMdSub &o) { return o.eid == s.eid && o.host == s.host && o.topic == s.topic; });
      subs_.push_back(s);
      return FakeCmServer::SubscribeAnswer(kOk, std::nullopt, {});
    }
    case kGet: {
      CMCGETREQ *r = cmc__get__req__unpack(nullptr, body.size(), Bytes(body));
      if (r == nullptr) return GetRsp(kFail, "", {});
      const Named n = NamedBy(r->basic_info);
      cmc__get__req__free_unpacked(r, nullptr);
      // Nodes are keyed by path alone. The host only selects which subscribers hear of a change.
      auto it = nodes_.find(n.path);
      return it == nodes_.end() ? GetRsp(kNotExist, n.path, {}) : GetRsp(kOk, n.path, it->second);
    }
    case kCreate: {
      CMCCREATEREQ *r = cmc__create__req__unpack(nullptr, body.size(), Bytes(body));
      if (r == nullptr) return CreateRsp(kFail);
      const Named n = NamedBy(r->basic_info);
      const std::string value = ValueOf(r->value, r->value_len);
      cmc__create__req__free_unpacked(r, nullptr);
      if (nodes_.count(n.path) != 0) return CreateRsp(kExist);
      // The index counts creates and sets over the whole tree. In an empty one, a create gives
      // create_idx 1, modify_idx 1, version 0; a set of that node then gives modify_idx 2, version
      // 1.
      const int64_t idx = ++next_idx_;
      FakeNsNode &node = nodes_[n.path];
      node = {value, idx, idx, 0};
      QueueEvent(n.host, n.path, node);
      return CreateRsp(kOk);
    }
    case kSet: {
      CMCSETREQ *r = cmc__set__req__unpack(nullptr, body.size(), Bytes(body));
      if (r == nullptr) return SetRsp(kFail, {});
      const Named n = NamedBy(r->basic_info);
      const std::string value = ValueOf(r->value, r->value_len);
      const int64_t expected = r->version;
      cmc__set__req__free_unpacked(r, nullptr);
      auto it = nodes_.find(n.path);
      if (it == nodes_.end()) return SetRsp(kNotExist, {});
      // An expected version of -1 skips the check. Otherwise a node at version 2 refuses a set
      // that expects 1, and keeps its value, version and indexes.
      if (expected != -1 && expected != it->second.version) return SetRsp(kFail, {});
      it->second.value = value;
      it->second.version += 1;
      it->second.modify_idx = ++next_idx_;
      QueueEvent(n.host, n.path, it->second);
      return SetRsp(kOk, it->second);
    }
    case kDelete: {
      CMCDELETEREQ *r = cmc__delete__req__unpack(nullptr, body.size(), Bytes(body));
      if (r == nullptr) return DeleteRsp(kFail);
      const Named n = NamedBy(r->basic_info);
      const int64_t expected = r->version;
      cmc__delete__req__free_unpacked(r, nullptr);
      auto it = nodes_.find(n.path);
      if (it == nodes_.end()) return DeleteRsp(kNotExist);
      if (expected != -1 && expected != it->second.version) return DeleteRsp(kFail);
      // Queued before the erase, while the node still exists to be packed: the event carries its
      // last value and version.
      QueueEvent(n.host, n.path, it->second);
      nodes_.erase(it);
      return DeleteRsp(kOk);
    }
    default:
      return "";
  }
}

// Both host and path must match exactly, so a subscriber of a parent path gets nothing. The
// payload is packed here, which lets the caller erase the node afterwards.
void FakeMdNsWorker::QueueEvent(const std::string &host, const std::string &path, const FakeNsNode &node) {
  const std::string payload = Event(path, node);
  for (const FakeMdSub &s : subs_) {
    if (s.host == host && s.topic == path) events_.push_back({s, payload});
  }
  cv_.notify_all();
}

void FakeMdNsWorker::PublishLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // stopping_ is tested ahead of the queue, so a stop does not wait for the remaining events.
    cv_.wait(lock, [&] { return stopping_ || !events_.empty(); });
    if (stopping_) return;
    Pending e = std::move(events_.front());
    events_.pop_front();
    // The send runs without mu_, so the endpoint's thread can go on answering requests meanwhile.
    // The event was moved out of the queue first, as Stop may clear it during the send.
    lock.unlock();
    (void)pruv_->PublishTo(e.to.eid, e.to.client_ls_id, e.to.host, e.to.topic, e.payload);
    lock.lock();
    // Counts the attempt whatever PublishTo returned.
    ++published_;
  }
}

}  // namespace nrv_test
