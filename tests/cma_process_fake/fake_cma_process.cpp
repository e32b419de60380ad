// The fake monitored process.
#include "fake_cma_process.h"

#include <string.h>

#include <algorithm>

#include "cm_agent_msg.pb-c.h"
#include "olm.h"

namespace nrv_test {

namespace {

// The lengths below fit together: a server is a 32-byte address and two 4-byte numbers, 40 in all.
// An entry is 416 bytes, and a 16-byte head with two entries makes 848.
constexpr uint32_t kMid = 392;
constexpr size_t kPastLen = 848, kPastEntry = 416, kPastServer = 40, kPastIp = 32;
FakeCmaProcess *g_current = nullptr;

// Writes v in the host's byte order without checking bounds, so callers must keep off + sizeof v
// within b.
template <typename T>
void put(std::string &b, size_t off, T v) {
  memcpy(b.data() + off, &v, sizeof v);
}

// Copies at most 31 address bytes, so in a zero-filled buffer the field keeps its terminating NUL.
void put_server(std::string &b, size_t off, const FakeCmServerEntry &s) {
  memcpy(b.data() + off, s.ip.data(), std::min(s.ip.size(), kPastIp - 1));
  put<uint32_t>(b, off + 32, s.ls_id);
  put<uint32_t>(b, off + 36, s.pad);
}

}  // namespace

FakeCmaProcess::FakeCmaProcess(uint32_t lsid) : lsid_(lsid) {
  // Set before the handler is registered, since OnMessage gets no context argument and drops
  // messages while this is null. It holds one object, the latest constructed.
  g_current = this;
  olm_agent_set_ls_id(lsid);
  (void)olm_agent_register_message_handler(kMid, OnMessage);
}

// The handler stays registered; with the pointer cleared, OnMessage ignores later messages.
FakeCmaProcess::~FakeCmaProcess() { g_current = nullptr; }

bool FakeCmaProcess::Connected() const { return olm_agent_connected() == 1; }
int FakeCmaProcess::Register(uint32_t version) { return olm_agent_register_process(version); }
int FakeCmaProcess::Report(int32_t chain, uint32_t version) { return olm_agent_report_event(chain, version); }

void FakeCmaProcess::SetAnswer(FakeAnswer answer) {
  std::lock_guard<std::mutex> g(mu_);
  answer_ = answer;
}

// Both slots change under one lock, so an answer never mixes an old slot 0 with a new slot 1.
void FakeCmaProcess::SetSlots(const FakeSlot &slot0, const FakeSlot &slot1) {
  std::lock_guard<std::mutex> g(mu_);
  slots_[0] = slot0;
  slots_[1] = slot1;
}

std::vector<FakeSessionRequest> FakeCmaProcess::Requests() const {
  std::lock_guard<std::mutex> g(mu_);
  return requests_;
}

size_t FakeCmaProcess::RequestCount() const {
  std::lock_guard<std::mutex> g(mu_);
  return requests_.size();
}

// n counts from construction, not from this call: to await one more request, pass RequestCount() +
// 1. True means the request was recorded, perhaps before its answer was sent; false means the
// limit passed.
bool FakeCmaProcess::WaitForRequests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> g(mu_);
  return cv_.wait_for(g, limit, [&] { return requests_.size() >= n; });
}

// The message structs live on the stack and borrow the slots' strings; packing copies everything
// into the returned string. entries, at most 2, is how many slots are packed.
std::string FakeCmaProcess::PackedAnswer(uint32_t lsid, uint32_t version, uint32_t state, const FakeSlot slots[2],
                                         int entries, uint32_t cm_num_override) {
  CMAGENTSRVIPINFO servers[2][9];
  CMAGENTSRVIPINFO *server_ptrs[2][9];
  CMAGENTSRVIPINFO masters[2];
  CMAGENTGETCMCINFO infos[2];
  CMAGENTGETCMCINFO *info_ptrs[2];
  for (int i = 0; i < 2; ++i) {
    cm__agent__get__cmc__info__init(&infos[i]);
    infos[i].cmsession = slots[i].session;
    // The slot's full size, even past nine: 12 servers give a count of 12 but only nine addresses.
    infos[i].cmnum = static_cast<uint32_t>(slots[i].servers.size());
    // UINT32_MAX means no override; slot 1 keeps its real count.
    if (i == 0 && cm_num_override != UINT32_MAX) infos[i].cmnum = cm_num_override;
    for (int j = 0; j < 9; ++j) {  // all nine, as the writer does
      cm__agent__srv__ip__info__init(&servers[i][j]);
      const bool used = static_cast<size_t>(j) < slots[i].servers.size();
      servers[i][j].ip = const_cast<char *>(used ? slots[i].servers[j].ip.c_str() : "");
      servers[i][j].lsid = used ? slots[i].servers[j].ls_id : 0;
      servers[i][j].pad = used ? slots[i].servers[j].pad : 0;
      server_ptrs[i][j] = &servers[i][j];
    }
    infos[i].n_serverip = 9;
    infos[i].serverip = server_ptrs[i];
    cm__agent__srv__ip__info__init(&masters[i]);
    masters[i].ip = const_cast<char *>(slots[i].master.ip.c_str());
    masters[i].lsid = slots[i].master.ls_id;
    infos[i].curserver = &masters[i];
    info_ptrs[i] = &infos[i];
  }
  CMAGENTGETSESSIONACK ack = CM__AGENT__GET__SESSION__ACK__INIT;
  ack.ret = 0;
  ack.lsid = lsid;
  ack.version = version;
  ack.cmagentstate = state;
  ack.n_cmcinfo = static_cast<size_t>(entries);
  ack.cmcinfo = info_ptrs;
  std::string out(cm__agent__get__session__ack__get_packed_size(&ack), '\0');
  cm__agent__get__session__ack__pack(&ack, reinterpret_cast<uint8_t *>(out.data()));
  return out;
}

// Fixed layout: slot 1 starts at 16 + 416 = 432, its second server at 432 + 12 + 40 = 484 and its
// master at 432 + 372 = 804. Bytes not written stay zero, including the first four.
std::string FakeCmaProcess::PastAnswer(uint32_t lsid, uint32_t version, uint32_t state, const FakeSlot slots[2]) {
  std::string b(kPastLen, '\0');
  put<uint32_t>(b, 4, lsid);
  put<uint32_t>(b, 8, version);
  put<uint32_t>(b, 12, state);
  for (size_t i = 0; i < 2; ++i) {
    const size_t e = 16 + i * kPastEntry;
    put<uint64_t>(b, e, slots[i].session);
    put<uint32_t>(b, e + 8, static_cast<uint32_t>(slots[i].servers.size()));
    for (size_t j = 0; j < slots[i].servers.size() && j < 9; ++j)
      put_server(b, e + 12 + j * kPastServer, slots[i].servers[j]);
    put_server(b, e + 372, slots[i].master);
  }
  return b;
}

void FakeCmaProcess::OnMessage(void *msg, int32_t len) {
  // Only a message of exactly the request's size is taken; others are dropped unrecorded.
  if (g_current == nullptr || len != static_cast<int32_t>(sizeof(FakeSessionRequest))) return;
  FakeSessionRequest req;
  memcpy(&req, msg, sizeof req);
  g_current->Handle(req);
}

void FakeCmaProcess::Handle(const FakeSessionRequest &req) {
  FakeAnswer answer;
  FakeSlot slots[2];
  {
    // The settings are copied under the lock, so building and sending run without it and a later
    // SetAnswer or SetSlots affects only later requests.
    std::lock_guard<std::mutex> g(mu_);
    requests_.push_back(req);
    answer = answer_;
    slots[0] = slots_[0];
    slots[1] = slots_[1];
    cv_.notify_all();
  }
  std::string out;
  switch (answer) {
    case FakeAnswer::kPacked:
      out = PackedAnswer(lsid_, req.version, req.state, slots);
      break;
    case FakeAnswer::kPast:
      out = PastAnswer(lsid_, req.version, req.state, slots);
      break;
    case FakeAnswer::kGarbage:
      // Every 0xff byte has the varint continuation bit set, so no protobuf field tag can be read
      // from this.
      out = std::string(48, '\xff');
      break;
    case FakeAnswer::kOtherLsid:
      // Only the id differs; version and state still echo the request.
      out = PackedAnswer(lsid_ + 1, req.version, req.state, slots);
      break;
    case FakeAnswer::kOtherVersion:
      out = PackedAnswer(lsid_, req.version + 1, req.state, slots);
      break;
    case FakeAnswer::kCmNum10:
      out = PackedAnswer(lsid_, req.version, req.state, slots, 2, 10);
      break;
    case FakeAnswer::kOneEntry:
      out = PackedAnswer(lsid_, req.version, req.state, slots, 1);
      break;
    case FakeAnswer::kSilent:
      // Nothing is sent, but the request is already recorded, so WaitForRequests still sees it.
      return;
  }
  (void)olm_agent_send_to_server(kMid, out.data(), static_cast<uint32_t>(out.size()));
}

}  // namespace nrv_test
