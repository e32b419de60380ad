/*
 * Runs an endpoint of the tvuc message library inside the test process and keeps all that reaches
 * it. Incoming messages enter through Receive on the library's side, which finds the fake by
 * destination EID, stores a copy, wakes the waiters and then runs the test's hook; answers to
 * agent requests come back through Response. Outgoing messages are built as plain bytes, go
 * through Alloc and are handed to the library, which owns them once it has accepted them. Start
 * must succeed before anything is sent. The record outlives Stop, so a test can still read it
 * afterwards.
 */
#include "fake_cms/fake_cms.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "tvuc.h"

namespace nrv_test {

namespace {

const tvuc_ctrl_msg_info kFakeCmsClasses[] = {{256, 16, 4096}, {65536, 4, 512}, {4194304, 1, 8}};

// Receive is handed no context pointer, so it searches this list for its fake. The mutex also
// guards each fake's list of further EIDs, and where both locks are needed it is taken before the
// fake's own mu.
std::mutex g_fakes_mu;
std::vector<void *> g_fakes;  // the running fakes' Impl

}  // namespace

// The state shared by the test's threads and the library's callbacks. mu guards blocks, answers
// and on_block; cv is notified after each addition to blocks or answers.
struct FakeCms::Impl {
  TvucMgr *mgr = nullptr;
  TvucEidObj *obj = nullptr;
  uint64_t eid = 0;
  std::vector<uint64_t> also;  // more EIDs of the endpoint (AlsoAt)
  FakeCmsOptions options;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<FakeCmsBlock> blocks;
  std::vector<Answer> answers;
  std::function<void(const FakeCmsBlock &)> on_block;

  static int32_t Receive(TvucMsg *msg, uint32_t *) {
    Impl *self = nullptr;
    std::function<void(const FakeCmsBlock &)> hook;
    FakeCmsBlock block;
    block.src_eid = tvuc_src_eid_get(msg);
    block.dst_eid = tvuc_dst_eid_get(msg);
    block.msg_type = tvuc_msgtype_get(msg);
    block.prio = tvuc_msg_prio_get(msg);
    block.request_id = tvuc_requestid_get(msg);
    // The bytes are copied, so the record does not depend on the library's message.
    block.data.assign(static_cast<char *>(tvuc_data_addr_get(msg)), tvuc_msglen_get(msg));
    {
      std::lock_guard<std::mutex> lock(g_fakes_mu);
      // The search does not stop at a match: if two running fakes share an EID, the one started
      // last gets the block.
      for (void *f : g_fakes) {
        auto *impl = static_cast<Impl *>(f);
        if (impl->eid == block.dst_eid || std::ranges::find(impl->also, block.dst_eid) != impl->also.end()) {
          self = impl;
        }
      }
      // A message for an EID that no listed fake has is refused and recorded nowhere.
      if (self == nullptr) return -1;
      {
        std::lock_guard<std::mutex> inner(self->mu);
        self->blocks.push_back(block);
        // Copied so that it can run below with no lock held: a hook may post an answer or call
        // Blocks(), which takes mu, and a test may replace it meanwhile.
        hook = self->on_block;
      }
    }
    self->cv.notify_all();
    if (hook) hook(block);
    return 0;
  }
  static int32_t Response(int32_t result, TvucMsg *msg, void *ctx, uint32_t *) {
    auto *self = static_cast<Impl *>(ctx);
    Answer a;
    a.result = result;
    // A failed request may come without a message; its result is then recorded with empty data.
    if (msg != nullptr) a.data.assign(static_cast<char *>(tvuc_data_addr_get(msg)), tvuc_msglen_get(msg));
    {
      std::lock_guard<std::mutex> lock(self->mu);
      self->answers.push_back(a);
    }
    self->cv.notify_all();
    return 0;
  }
  bool Route(uint64_t to, const std::string &addr) {
    // Without an address the library's routing to that EID is left as it is.
    if (addr.empty()) return true;
    tagTvucEidAddr a{};
    snprintf(a.Url, sizeof(a.Url), "%s", addr.c_str());
    return tvuc_set_dst_eid_addr(mgr, to, &a, 1) == 0;
  }
  // Gives a message filled and addressed from the main EID, or null. The caller owns it until a
  // send accepts it.
  TvucMsg *Alloc(uint8_t type, uint64_t to, const std::string &bytes, uint32_t prio) {
    tagTvucMsgAllocParam p{obj, nullptr, static_cast<uint32_t>(bytes.size()), TVUC_CTRL, type};
    TvucMsg *msg = tvuc_msg_alloc(&p);
    if (msg == nullptr) return nullptr;
    if (!bytes.empty()) memcpy(tvuc_data_addr_get(msg), bytes.data(), bytes.size());
    tvuc_msg_set_prio(msg, prio);
    tvuc_msgparam_set(msg, eid, to, 0);
    return msg;
  }
};

FakeCmHead FakeCmsBlock::head() const {
  uint8_t raw[sizeof(FakeCmHead)] = {};
  if (data.size() >= sizeof(raw)) memcpy(raw, data.data(), sizeof(raw));
  FakeCmHead h;
  // Overwrites the defaults of FakeCmHead as well, so a block too short for a header gives magic 0
  // and not 0x1a2b3c4d.
  memcpy(static_cast<void *>(&h), raw, sizeof(h));
  return h;
}

FakeCms::FakeCms() : impl_(std::make_unique<Impl>()) {}
FakeCms::~FakeCms() { Stop(); }

uint64_t FakeCms::Eid(uint32_t type, uint32_t mid, uint32_t sub_mid, uint32_t ls_id) {
  uint64_t eid = 0;
  tvuc_eid_make(type, mid, sub_mid, ls_id, &eid);
  return eid;
}

// On false the steps already done stay in place; Stop, which the destructor calls too, ends the
// manager whichever step failed.
bool FakeCms::Start(const FakeCmsOptions &o) {
  impl_->options = o;
  tagTvucCommMgrParam param{2048, 2048, static_cast<uint16_t>(o.mid), o.ls_id, TVUC_MOD_NORM};
  impl_->mgr = tvuc_all_init(&param);
  if (impl_->mgr == nullptr || tvuc_eid_make(o.type, o.mid, o.sub_mid, o.ls_id, &impl_->eid) != 0) return false;
  tagTvucRecvFuncs funcs{&Impl::Receive, &Impl::Response};
  if (tvuc_eid_reg(impl_->mgr, impl_->eid, &funcs, &impl_->obj) != 0) return false;
  {
    // Listed before the server address is opened, so that the first block to arrive there already
    // finds its fake.
    std::lock_guard<std::mutex> lock(g_fakes_mu);
    g_fakes.push_back(impl_.get());
  }
  // Each 3 is the number of rows in kFakeCmsClasses and has to change with the table.
  tvuc_ctrl_msg_reg reg{kFakeCmsClasses, 3, kFakeCmsClasses, 3, 0};
  if (tvuc_msgmem_reg_integrate(impl_->obj, &reg, nullptr) != 0) return false;
  if (o.listen) {
    tagTvucEidAddr a{};
    snprintf(a.Url, sizeof(a.Url), "127.0.0.1:%u", o.port);
    if (tvuc_set_src_eid_addr(impl_->obj, &a, 1, TVUC_ADDR_SERVER) != 0) return false;
  }
  return true;
}

bool FakeCms::AlsoAt(uint32_t sub_mid) {
  const FakeCmsOptions &o = impl_->options;
  uint64_t eid = 0;
  TvucEidObj *obj = nullptr;
  tagTvucRecvFuncs funcs{&Impl::Receive, &Impl::Response};
  if (impl_->mgr == nullptr || tvuc_eid_make(o.type, o.mid, sub_mid, o.ls_id, &eid) != 0) return false;
  {
    // Added before the EID is registered, since Receive refuses a block whose EID it cannot find.
    std::lock_guard<std::mutex> lock(g_fakes_mu);
    impl_->also.push_back(eid);
  }
  if (tvuc_eid_reg(impl_->mgr, eid, &funcs, &obj) != 0) return false;
  tvuc_ctrl_msg_reg reg{kFakeCmsClasses, 3, kFakeCmsClasses, 3, 0};
  return tvuc_msgmem_reg_integrate(obj, &reg, nullptr) == 0;
}

void FakeCms::Stop() {
  // The manager ends while the fake is still listed, and before the lock is taken: Receive needs
  // the same lock, so holding it here would block a callback still running. A second Stop finds
  // mgr null and skips this.
  if (impl_->mgr != nullptr) tvuc_all_fini(impl_->mgr);
  impl_->mgr = nullptr;
  std::lock_guard<std::mutex> lock(g_fakes_mu);
  std::erase(g_fakes, static_cast<void *>(impl_.get()));
  impl_->also.clear();
}

uint16_t FakeCms::port() const { return tvuc_listen_port_get(impl_->obj); }
uint64_t FakeCms::eid() const { return impl_->eid; }
TvucMgr *FakeCms::mgr() const { return impl_->mgr; }

std::vector<FakeCmsBlock> FakeCms::Blocks() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->blocks;
}

bool FakeCms::WaitForBlocks(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  // Counts all blocks since the start, not new ones: with 3 recorded, waiting for 3 returns at
  // once, and the next one needs n = 4. False means the limit passed first.
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->blocks.size() >= n; });
}

void FakeCms::OnBlock(std::function<void(const FakeCmsBlock &)> fn) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Replaces the earlier hook; blocks recorded before this are not replayed to it.
  impl_->on_block = std::move(fn);
}

int FakeCms::PostRaw(uint64_t to, const std::string &bytes, const std::string &addr, uint32_t prio) {
  if (!impl_->Route(to, addr)) return -1;
  TvucMsg *msg = impl_->Alloc(TVUC_TYPE_POST, to, bytes, prio);
  if (msg == nullptr) return -1;
  int rc = tvuc_msg_send(msg, nullptr, nullptr);
  // A refused message still belongs to the caller and is freed here; an accepted one must not be
  // touched again.
  if (rc != 0) tvuc_msg_free(msg);
  return rc;
}

int FakeCms::PostBlock(uint64_t to, const FakeCmHead &head, const std::string &payload, const std::string &addr,
                       uint32_t prio, size_t cut) {
  std::string bytes(reinterpret_cast<const char *>(&head), sizeof(head));
  bytes += payload;
  // The cut is capped at the whole block: 72 + 5 = 77 bytes with a cut of 10 leave 67, and a cut
  // of 100 leaves none. The length in head stays as the test gave it.
  bytes.resize(bytes.size() - std::min(cut, bytes.size()));
  return PostRaw(to, bytes, addr, prio);
}

int FakeCms::PostBlockAndWait(uint64_t to, const FakeCmHead &head, const std::string &payload) {
  std::string bytes(reinterpret_cast<const char *>(&head), sizeof(head));
  bytes += payload;
  TvucMsg *msg = impl_->Alloc(TVUC_TYPE_POST, to, bytes, 5);
  if (msg == nullptr) return -1;
  // The result callback owns the promise: it runs once when the send was taken, never when it was not.
  auto *done = new std::promise<int32_t>();
  std::future<int32_t> result = done->get_future();
  const auto on_result = [](int32_t r, tvuc_msg_param_s *param, void *ctx) -> int32_t {
    std::unique_ptr<std::promise<int32_t>> owned(static_cast<std::promise<int32_t> *>(ctx));
    // With a result callback the message comes back here to be freed, and this happens before the
    // waiting thread is woken.
    tvuc_msg_free(param->msg);
    owned->set_value(r);
    return 0;
  };
  const int rc = tvuc_msg_send(msg, on_result, done);
  // After a refusal the callback does not run, so both the message and the promise are released
  // here.
  if (rc != 0) {
    tvuc_msg_free(msg);
    delete done;
    return rc;
  }
  return result.get();
}

int FakeCms::SendAgentRequest(uint64_t to, const std::string &addr, const FakeAgentHead &head,
                              const std::string &record, uint32_t timeout_ms) {
  if (!impl_->Route(to, addr)) return -1;
  std::string bytes(reinterpret_cast<const char *>(&head), sizeof(head));
  bytes += record;
  TvucMsg *msg = impl_->Alloc(TVUC_MSG_REQUEST, to, bytes, TVUC_PRIO_6);
  if (msg == nullptr) return -1;
  // The callback only frees the request. The answer arrives through Response, which gets the Impl
  // passed here as its ctx.
  int rc = tvuc_request_send(msg, timeout_ms, [](int32_t, TvucMsg *m, void *) { tvuc_msg_free(m); }, impl_.get());
  if (rc != 0) tvuc_msg_free(msg);
  return rc;
}

std::vector<FakeCms::Answer> FakeCms::Answers() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->answers;
}

bool FakeCms::WaitForAnswers(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->answers.size() >= n; });
}

std::string FakeCms::AgentRecord(uint64_t opcode, const std::string &rest) {
  // The opcode goes first in host byte order, so a rest of 4 bytes makes a record of 12.
  std::string r(reinterpret_cast<const char *>(&opcode), sizeof(opcode));
  return r + rest;
}

}  // namespace nrv_test
