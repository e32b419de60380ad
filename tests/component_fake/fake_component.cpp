/*
 * Runs an in-process endpoint on the tvuc message library that answers requests with canned data
 * and can also send requests to the agent. Start stores the options, makes the EID, enters the
 * instance in a process-wide registry and then hands the library two static callbacks. OnRequest
 * finds its instance through that registry, records the body and replies as the options say. Call
 * goes the other way and blocks on a CallState until OnAnswer fills it. Stop shuts the library
 * down before it drops the registry entry.
 */
#include "component_fake/fake_component.h"

#include <stdio.h>
#include <string.h>

#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "tvuc.h"

namespace nrv_test {

namespace {

constexpr size_t kDrHead = 84;
constexpr size_t kKmsHead = 52;
constexpr size_t kKmsStatusAt = 8;

// Meeting point of one Call and its OnAnswer. The address travels through the library as the
// request's context, so the object must not move or die while an answer may still come.
struct CallState {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  FakeComponentAnswer answer;
};

}  // namespace

struct FakeComponent::Impl {
  FakeComponentOptions opt;
  TvucMgr *mgr = nullptr;
  TvucEidObj *obj = nullptr;
  uint64_t eid = 0;
  uint16_t port = 0;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<std::string> requests;
  // A list, because adding a call leaves the addresses of the earlier ones valid; a vector could
  // move them while the library still holds the pointers.
  std::list<CallState> calls;  // kept until Stop: a late answer may still name one

  // The library's callbacks carry no user pointer: the instance is found by its EID.
  static std::mutex &RegistryMu() {
    static std::mutex m;
    return m;
  }
  static std::map<uint64_t, Impl *> &Registry() {
    static std::map<uint64_t, Impl *> r;
    return r;
  }
  static Impl *Find(uint64_t eid) {
    std::lock_guard<std::mutex> lock(RegistryMu());
    auto it = Registry().find(eid);
    return it == Registry().end() ? nullptr : it->second;
  }

  static void Freed(int32_t, TvucMsg *msg, void *) { tvuc_msg_free(msg); }

  // Copies the bytes into a library message addressed from this EID back to the requester, with
  // the request's opcode and id so that the library can match it to the waiting call. An empty out
  // sends a message of length 0 that carries only the result.
  void Respond(TvucMsg *req, const std::string &out, int32_t result) {
    tagTvucMsgAllocParam p{obj, nullptr, static_cast<uint32_t>(out.size()), TVUC_DATA_CTRL, TVUC_MSG_RESPONSE};
    TvucMsg *rsp = tvuc_msg_alloc(&p);
    if (rsp == nullptr) return;
    if (!out.empty()) memcpy(tvuc_data_addr_get(rsp), out.data(), out.size());
    tvuc_msgparam_set(rsp, eid, tvuc_src_eid_get(req), tvuc_opcode_get(req));
    tvuc_result_set(rsp, result);
    // Once the send is accepted, Freed releases the message; when it is refused, the message is
    // still ours and is freed here.
    if (tvuc_response_send(rsp, tvuc_requestid_get(req), Freed, nullptr) != 0) tvuc_msg_free(rsp);
  }

  // The library's entry for incoming requests. The body is recorded before any answer mode is
  // looked at, so a request that gets no answer or a failed one still counts for WaitForRequests.
  static int32_t OnRequest(TvucMsg *msg, uint32_t *) {
    Impl *self = Find(tvuc_dst_eid_get(msg));
    if (self == nullptr) return 1;
    std::string req(static_cast<const char *>(tvuc_data_addr_get(msg)), tvuc_msglen_get(msg));
    {
      std::lock_guard<std::mutex> lock(self->mu);
      self->requests.push_back(req);
    }
    self->cv.notify_all();
    using A = FakeComponentOptions::Answer;
    const FakeComponentOptions &o = self->opt;
    if (o.answer == A::kNever) return 0;
    if (o.answer == A::kFailed) {
      self->Respond(msg, std::string(), o.result);
      return 0;
    }
    std::string out(o.kms ? kKmsHead : kDrHead, '\0');
    if (o.kms) {
      memcpy(out.data() + kKmsStatusAt, &o.status, 4);
    } else {
      // The echo carries the request's own serial number back. A request shorter than 84 bytes
      // leaves the rest of the head zero.
      memcpy(out.data(), req.data(), std::min(kDrHead, req.size()));
    }
    out += o.records;
    // One byte less than the full head: 84 bytes of head and 10 of records, 94 in all, are cut to
    // 83.
    if (o.answer == A::kShort) out.resize(kDrHead - 1);
    if (o.answer == A::kLate) std::this_thread::sleep_for(std::chrono::milliseconds(o.delay_ms));
    self->Respond(msg, out, 0);
    return 0;
  }

  // Completes a Call: stores the result, copies the bytes out of the library's message and sets
  // done under the call's lock. An answer without data leaves the data string empty, so the result
  // alone tells the outcome.
  static int32_t OnAnswer(int32_t result, TvucMsg *msg, void *ctx, uint32_t *) {
    auto *call = static_cast<CallState *>(ctx);
    if (call == nullptr) return 0;
    {
      std::lock_guard<std::mutex> lock(call->mu);
      call->answer.result = result;
      if (msg != nullptr && tvuc_msglen_get(msg) != 0) {
        call->answer.data.assign(static_cast<const char *>(tvuc_data_addr_get(msg)), tvuc_msglen_get(msg));
      }
      call->done = true;
    }
    call->cv.notify_all();
    return 0;
  }
};

FakeComponent::FakeComponent() : impl_(std::make_unique<Impl>()) {}
FakeComponent::~FakeComponent() { Stop(); }

// The order matters: options and registry entry must be in place before tvuc_eid_reg, since a
// callback may look for them from then on. A failure part way returns false and leaves the cleanup
// to Stop, which the destructor also calls.
bool FakeComponent::Start(const FakeComponentOptions &options) {
  Impl &m = *impl_;
  m.opt = options;
  tagTvucCommMgrParam param{16, 16, static_cast<uint16_t>(options.pid), options.service_id, 0};
  m.mgr = tvuc_all_init(&param);
  if (m.mgr == nullptr || tvuc_eid_make(options.type, options.pid, options.sub_pid, options.service_id, &m.eid) != 0) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(Impl::RegistryMu());
    Impl::Registry()[m.eid] = &m;
  }
  tagTvucRecvFuncs funcs{Impl::OnRequest, Impl::OnAnswer};
  if (tvuc_eid_reg(m.mgr, m.eid, &funcs, &m.obj) != 0) return false;
  tagTvucCtrlMsgReg reg{};
  reg.sendNum = reg.recvNum = 1;
  reg.send[0] = {TVUC_MAX_DATA, 1, 64};
  reg.recv[0] = {TVUC_MAX_DATA, 1, 64};
  if (tvuc_msgmem_reg_integrate(m.obj, &reg, nullptr) != 0) return false;
  tagTvucEidAddr addr{};
  snprintf(addr.Url, sizeof(addr.Url), "127.0.0.1:0");
  if (tvuc_set_src_eid_addr(m.obj, &addr, 1, TVUC_ROLE_SERVER) != 0) return false;
  m.port = tvuc_listen_port_get(m.obj);
  return m.port != 0;
}

// May be called twice, or after a failed Start: the manager is shut down only if there is one, and
// erasing an absent EID does nothing.
void FakeComponent::Stop() {
  Impl &m = *impl_;
  if (m.mgr != nullptr) tvuc_all_fini(m.mgr);  // ends the callback thread before the registry forgets us
  m.mgr = nullptr;
  m.obj = nullptr;
  // Taken only after the shutdown: a callback still running needs this same lock in Find, and
  // holding it while the library waits for that callback would deadlock.
  std::lock_guard<std::mutex> lock(Impl::RegistryMu());
  Impl::Registry().erase(m.eid);
}

uint16_t FakeComponent::port() const { return impl_->port; }
uint64_t FakeComponent::eid() const { return impl_->eid; }

std::vector<std::string> FakeComponent::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

bool FakeComponent::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->requests.size() >= n; });
}

uint64_t FakeComponent::AgentEid() {
  uint64_t eid = 0;
  tvuc_eid_make(2, 1, 1, 0x90000, &eid);
  return eid;
}

// Builds the 84-byte head with the magic at offset 0, the version at 4, the serial at 8 and the
// object's length at 80, then appends the object. A 10-byte object gives a length field of 10 and
// a body of 94 bytes. True means only that an answer callback came; the caller must still check
// the result in it.
bool FakeComponent::Call(uint16_t agent_port, uint32_t serial, const std::string &object,
                         FakeComponentAnswer *answer, std::chrono::milliseconds timeout) {
  Impl &m = *impl_;
  if (m.obj == nullptr) return false;
  tagTvucEidAddr dst{};
  snprintf(dst.Url, sizeof(dst.Url), "127.0.0.1:%u", static_cast<unsigned>(agent_port));
  if (tvuc_set_dst_eid_addr(m.mgr, AgentEid(), &dst, 1) != 0) return false;
  std::string body(kDrHead, '\0');
  const uint32_t magic = 0x55555555, version = 1, len = static_cast<uint32_t>(object.size());
  memcpy(body.data(), &magic, 4);
  memcpy(body.data() + 4, &version, 4);
  memcpy(body.data() + 8, &serial, 4);
  memcpy(body.data() + 80, &len, 4);
  body += object;
  tagTvucMsgAllocParam p{m.obj, nullptr, static_cast<uint32_t>(body.size()), TVUC_DATA_CTRL, TVUC_MSG_REQUEST};
  TvucMsg *msg = tvuc_msg_alloc(&p);
  if (msg == nullptr) return false;
  memcpy(tvuc_data_addr_get(msg), body.data(), body.size());
  tvuc_msgparam_set(msg, m.eid, AgentEid(), 1);
  CallState *call;
  {
    std::lock_guard<std::mutex> lock(m.mu);
    call = &m.calls.emplace_back();
  }
  auto ms = static_cast<uint32_t>(timeout.count());
  if (tvuc_request_send(msg, ms, Impl::Freed, call) != 0) {
    // The refused message is freed here, while its CallState stays in the list unused.
    tvuc_msg_free(msg);
    return false;
  }
  std::unique_lock<std::mutex> lock(call->mu);
  // Waits 5 seconds longer than the limit given to the library, so that a result delivered right
  // at that limit is still picked up: a timeout of 2 s waits up to 7 s here.
  if (!call->cv.wait_for(lock, timeout + std::chrono::seconds(5), [&] { return call->done; })) return false;
  *answer = call->answer;
  return true;
}

}  // namespace nrv_test
