// The fake CM server: requests read on the endpoint's thread, answers sent from a thread of its own
// (the endpoint's receive thread never sends).
#include "fake_cms/fake_cm_server.h"

#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace nrv_test {

namespace {

constexpr uint64_t kResponseCmd = 199;
constexpr uint64_t kFirstAdapterCmd = 201;
constexpr uint64_t kLastAdapterCmd = 398;
constexpr size_t kPrefixLen = 16;

struct Outgoing {
  uint64_t to = 0;
  uint64_t version = 0;
  std::string payload;  // the ADAPTER_RESPONSE_MSG
};

}  // namespace

struct FakeCmServer::Impl {
  FakeCms endpoint;
  uint32_t ls_id = 0;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::map<uint32_t, std::function<std::optional<FakeCmsAnswer>(const FakeCmsRequest &)>> table;
  std::vector<FakeCmsRequest> requests;
  std::deque<Outgoing> queue;
  std::vector<Outgoing> late;
  size_t sent = 0;
  bool stopping = false;
  std::thread sender;
  std::function<void(const FakeCmsBlock &)> other;  // set before Start
  std::function<void(const FakeCmsBlock &)> also;

  // On the endpoint's thread: an adapter request is recorded and its answer queued or held.
  void OnBlock(const FakeCmsBlock &block) {
    if (also) also(block);
    const FakeCmHead head = block.head();
    const bool adapter = block.data.size() >= sizeof(FakeCmHead) + kPrefixLen && head.opCode >= kFirstAdapterCmd &&
                         head.opCode <= kLastAdapterCmd;
    if (!adapter) {
      if (other) other(block);
      return;
    }
    FakeCmsRequest r;
    r.head = head;
    r.src_eid = block.src_eid;
    const char *prefix = block.data.data() + sizeof(FakeCmHead);
    memcpy(&r.req_id, prefix, 8);
    memcpy(&r.cmd, prefix + 8, 4);
    memcpy(&r.buf_len, prefix + 12, 4);
    r.body = block.data.substr(sizeof(FakeCmHead) + kPrefixLen);
    std::function<std::optional<FakeCmsAnswer>(const FakeCmsRequest &)> row;
    {
      std::lock_guard<std::mutex> lock(mu);
      auto it = table.find(r.cmd);
      if (it != table.end()) row = it->second;
    }
    std::optional<FakeCmsAnswer> a;
    if (row) a = row(r);
    // The request shows as received only once its answer is filed, so a test that saw it can release
    // a held answer or count on a queued one.
    std::lock_guard<std::mutex> lock(mu);
    requests.push_back(r);
    cv.notify_all();
    if (!a || a->when == FakeCmsWhen::kNever || stopping) return;
    const int64_t len = static_cast<int64_t>(a->payload.size()) + a->buf_len_delta;
    Outgoing out{block.src_eid, a->version,
                 ResponseBytes(r.req_id, static_cast<uint32_t>(len < 0 ? 0 : len), a->payload)};
    if (a->when == FakeCmsWhen::kLate) {
      late.push_back(out);
      return;
    }
    queue.push_back(out);
    if (a->when == FakeCmsWhen::kTwice) queue.push_back(out);
  }

  void Send() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return stopping || !queue.empty(); });
      if (stopping) return;
      Outgoing out = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      FakeCmHead h;
      h.version = out.version;
      h.opCode = kResponseCmd;
      h.length = static_cast<uint32_t>(out.payload.size());
      h.srcLsid = ls_id;
      (void)endpoint.PostBlock(out.to, h, out.payload);
      lock.lock();
      ++sent;
      cv.notify_all();
    }
  }
};

FakeCmServer::FakeCmServer() : impl_(std::make_unique<Impl>()) {}
FakeCmServer::~FakeCmServer() { Stop(); }

void FakeCmServer::OnOtherBlock(std::function<void(const FakeCmsBlock &)> fn) { impl_->other = std::move(fn); }

bool FakeCmServer::Start(const FakeCmsOptions &options) {
  impl_->ls_id = options.ls_id;
  impl_->stopping = false;
  impl_->endpoint.OnBlock([impl = impl_.get()](const FakeCmsBlock &b) { impl->OnBlock(b); });
  if (!impl_->endpoint.Start(options)) return false;
  impl_->sender = std::thread([impl = impl_.get()] { impl->Send(); });
  return true;
}

void FakeCmServer::AlsoOnBlock(std::function<void(const FakeCmsBlock &)> fn) { impl_->also = std::move(fn); }

void FakeCmServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stopping = true;
    impl_->late.clear();
    impl_->queue.clear();
  }
  impl_->cv.notify_all();
  if (impl_->sender.joinable()) impl_->sender.join();
  impl_->endpoint.Stop();
}

uint16_t FakeCmServer::port() const { return impl_->endpoint.port(); }
uint64_t FakeCmServer::eid() const { return impl_->endpoint.eid(); }
uint32_t FakeCmServer::ls_id() const { return impl_->ls_id; }
std::string FakeCmServer::url() const { return "127.0.0.1:" + std::to_string(port()); }
FakeCms &FakeCmServer::endpoint() { return impl_->endpoint; }

int FakeCmServer::PostToClient(uint64_t to, uint32_t client_ls_id, uint32_t op, const std::string &payload,
                               std::optional<uint64_t> req_id) {
  std::string body;
  if (req_id.has_value()) {
    body.assign(16, '\0');
    const uint32_t len = static_cast<uint32_t>(payload.size());
    memcpy(&body[0], &*req_id, 8);
    memcpy(&body[8], &op, 4);
    memcpy(&body[12], &len, 4);
  }
  body += payload;
  FakeCmHead h;
  h.opCode = op;
  h.length = static_cast<uint32_t>(body.size());
  h.srcLsid = ls_id();
  h.dstLsid = client_ls_id;
  h.flags = 1;  // isDstLsidValid
  return endpoint().PostBlockAndWait(to, h, body);
}

void FakeCmServer::SetAnswer(uint32_t cmd, const FakeCmsAnswer &answer) {
  SetAnswerFn(cmd, [answer](const FakeCmsRequest &) { return std::optional<FakeCmsAnswer>(answer); });
}

void FakeCmServer::SetAnswerFn(uint32_t cmd,
                               std::function<std::optional<FakeCmsAnswer>(const FakeCmsRequest &)> fn) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->table[cmd] = std::move(fn);
}

void FakeCmServer::ClearAnswer(uint32_t cmd) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->table.erase(cmd);
}

std::vector<FakeCmsRequest> FakeCmServer::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

bool FakeCmServer::WaitForRequests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->requests.size() >= n; });
}

bool FakeCmServer::WaitForRequests(size_t n, const std::function<bool(const FakeCmsRequest &)> &which,
                                   std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, limit, [&] {
    return static_cast<size_t>(std::ranges::count_if(impl_->requests, which)) >= n;
  });
}

size_t FakeCmServer::AnswersSent() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->sent;
}

bool FakeCmServer::WaitForAnswersSent(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->sent >= n; });
}

size_t FakeCmServer::ReleaseLate() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  const size_t n = impl_->late.size();
  for (Outgoing &o : impl_->late) impl_->queue.push_back(std::move(o));
  impl_->late.clear();
  impl_->cv.notify_all();
  return n;
}

}  // namespace nrv_test
