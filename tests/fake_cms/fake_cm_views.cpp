// The fake server's LS-view gets and debug messages.
#include "fake_cms/fake_cm_views.h"

#include <string.h>

#include <optional>

#include "cms_cmc_msg.pb-c.h"

namespace nrv_test {

namespace {

constexpr uint32_t kGetLsView = 201, kGetMdLsView = 286, kDbgGetLsView = 232, kResponse = 199;

// A text in a zero-filled field of size bytes, at most size - 1 of them kept.
std::string field(const std::string &text, size_t size) {
  // The last byte stays zero, so the text is always terminated: a text of 130 bytes in a field of
  // 128 keeps 127, and "abc" in 8 is followed by five zeros. The size must be at least 1.
  std::string f(size, '\0');
  memcpy(f.data(), text.data(), std::min(text.size(), size - 1));
  return f;
}

// The four bytes of v in host byte order.
std::string u32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), sizeof(v)); }

}  // namespace

// Both rows point at this object and nothing here takes them back, so it has to outlive the
// server's last answer.
FakeCmViews::FakeCmViews(FakeCmServer &server) : server_(server) {
  for (uint32_t cmd : {kGetLsView, kGetMdLsView}) {
    server_.SetAnswerFn(cmd, [this, cmd](const FakeCmsRequest &r) -> std::optional<FakeCmsAnswer> {
      // The sub-module sits in the upper four bits of the flags: 0x31 gives 3. Name "?" and LS id
      // 0 remain if the body does not unpack, and such a get is still recorded and answered.
      FakeViewGet get{cmd, 0, "?", static_cast<uint32_t>(r.head.flags >> 4)};
      if (CMCGETLSVIEW *req = cmc__get__ls__view__unpack(
              nullptr, r.body.size(), reinterpret_cast<const uint8_t *>(r.body.data()))) {
        get.ls_id = req->ls_id;
        get.name = req->ls_view_name != nullptr ? req->ls_view_name : "";
        cmc__get__ls__view__free_unpacked(req, nullptr);
      }
      // One lock covers the record and the lookup, so the answer fits the views as they stood when
      // the get was recorded.
      std::lock_guard<std::mutex> lock(mu_);
      gets_.push_back(get);
      auto it = views_.find(get.name);
      // A view that is held is answered even while silent is set.
      if (it != views_.end()) return FakeCmsAnswer{it->second};
      if (silent) return std::nullopt;
      return FakeCmsAnswer{};
    });
  }
}

void FakeCmViews::SetView(const std::string &name, const FakeLsView &view) {
  // Packed before the lock is taken, so gets wait only for the map update. A second view of the
  // same name replaces the first.
  const std::string packed = FakeCmServer::PackLsView(view);
  std::lock_guard<std::mutex> lock(mu_);
  views_[name] = packed;
}

void FakeCmViews::RemoveView(const std::string &name) {
  std::lock_guard<std::mutex> lock(mu_);
  views_.erase(name);
}

std::vector<FakeViewGet> FakeCmViews::Gets() const {
  std::lock_guard<std::mutex> lock(mu_);
  return gets_;
}

int FakeCmViews::SendDebug(uint64_t to, uint32_t client_ls_id, uint32_t type, const std::string &payload) {
  return server_.PostToClient(to, client_ls_id, type, payload);
}

int FakeCmViews::AskDebugView(uint64_t to, uint32_t client_ls_id, uint64_t req_id, const std::string &payload) {
  return server_.PostToClient(to, client_ls_id, kDbgGetLsView, payload, req_id);
}

// Decodes the endpoint's whole record anew on each call, so answers returned before are returned
// again.
std::vector<FakeDbgViewAnswer> FakeCmViews::DebugAnswers() const {
  std::vector<FakeDbgViewAnswer> out;
  for (const FakeCmsBlock &b : server_.endpoint().Blocks()) {
    if (b.data.size() < sizeof(FakeCmHead) || b.head().opCode != kResponse) continue;
    const std::string body = b.data.substr(sizeof(FakeCmHead));
    FakeDbgViewAnswer a;
    ADAPTERRESPONSEMSG *rsp =
        adapter__response__msg__unpack(nullptr, body.size(), reinterpret_cast<const uint8_t *>(body.data()));
    // The answer head takes the first 8 bytes of buf, so a response that unpacks with a shorter
    // buf is reported as ret -2 too.
    if (rsp == nullptr || rsp->buf.len < 8) {
      a.ret = -2;
      a.bytes = body;
    } else {
      a.req_id = rsp->req_id;
      memcpy(&a.ret, rsp->buf.data, 4);
      memcpy(&a.buf_len, rsp->buf.data + 4, 4);
      // Takes what really came behind the head, 12 bytes for a buf of 20; buf_len is kept as the
      // client stated it and not compared.
      a.bytes.assign(reinterpret_cast<const char *>(rsp->buf.data) + 8, rsp->buf.len - 8);
    }
    if (rsp != nullptr) adapter__response__msg__free_unpacked(rsp, nullptr);
    out.push_back(std::move(a));
  }
  return out;
}

std::string FakeCmViews::LsIdRecord(uint32_t ls_id) { return u32(ls_id); }

std::string FakeCmViews::StateRecord(uint32_t ls_id, uint32_t state) { return u32(ls_id) + u32(state); }

// 4 + 128 = 132 bytes, whatever the length of the name.
std::string FakeCmViews::ViewNameRecord(uint32_t ls_id, const std::string &name) {
  return u32(ls_id) + field(name, 128);
}

// 4 + 4 + 128 + 64 = 200 bytes.
std::string FakeCmViews::ClientRecord(uint32_t ls_id, uint32_t is_simple, const std::string &ds_name,
                                      const std::string &host) {
  return u32(ls_id) + u32(is_simple) + field(ds_name, 128) + field(host, 64);
}

std::string FakeCmViews::GetViewRecord(uint32_t ls_id, const std::string &type) {
  return u32(ls_id) + field(type, 256);
}

}  // namespace nrv_test
