// The fake server's notification records, written and read field by field.
#include "fake_cms/fake_cm_pruv.h"

#include <string.h>

#include <optional>

namespace nrv_test {

namespace {

constexpr uint32_t kCmd = 216;
constexpr uint32_t kMagic = 0x56555250;
constexpr size_t kHead = 416;
// The three texts lie back to back: 24 + 128 = 152, 152 + 128 = 280, 280 + 128 = 408, where the
// payload length starts.
constexpr size_t kText = 128;
// Field offsets in the record head.
constexpr size_t kKind = 4, kNoPub = 6, kResult = 8, kType = 12, kNo = 16, kHost = 24, kTopic = 152,
                 kFilter = 280, kLen = 408;

// Copies in host byte order through memcpy, which needs no alignment. The caller makes sure that
// at plus the size of T lies inside the string.
template <typename T>
void put(std::string &b, size_t at, T v) {
  memcpy(&b[at], &v, sizeof(v));
}
template <typename T>
T get(const std::string &b, size_t at) {
  T v;
  memcpy(&v, b.data() + at, sizeof(v));
  return v;
}
// A text that fills all its bytes has no NUL, so the scan stops at kText.
std::string text(const std::string &b, size_t at) { return std::string(b.data() + at, strnlen(b.data() + at, kText)); }

}  // namespace

std::string FakeCmPruv::Record(uint16_t kind, const std::string &host, const std::string &topic, int32_t result,
                               uint32_t event_type, uint64_t event_no, const std::string &payload) {
  // The zero fill gives the fields not written below, the filter and the no-pub flag, their empty
  // values.
  std::string b(kHead, '\0');
  put(b, 0, kMagic);
  put(b, kKind, kind);
  put(b, kResult, result);
  put(b, kType, event_type);
  put(b, kNo, event_no);
  // At most 127 bytes are copied, so the zero fill always leaves a terminating NUL; longer names
  // are cut.
  memcpy(&b[kHost], host.data(), std::min(host.size(), kText - 1));
  memcpy(&b[kTopic], topic.data(), std::min(topic.size(), kText - 1));
  put(b, kLen, static_cast<uint32_t>(payload.size()));
  return b + payload;
}

// The installed function keeps this, so the fake must outlive any request the server can still
// hand to it.
FakeCmPruv::FakeCmPruv(FakeCmServer &server) : server_(server) {
  server_.SetAnswerFn(kCmd, [this](const FakeCmsRequest &r) -> std::optional<FakeCmsAnswer> {
    const std::string &b = r.body;
    // A body too short to hold a head gets kind 0, which the check below rejects.
    const uint16_t kind = b.size() >= kHead ? get<uint16_t>(b, kKind) : 0;
    std::lock_guard<std::mutex> lock(mu_);
    // The size test comes first and guards the reads after it. A request is exactly one head with
    // no payload, so an event or answer record counts as unreadable.
    if (b.size() != kHead || get<uint32_t>(b, 0) != kMagic || (kind != 1 && kind != 2) || get<uint32_t>(b, kLen) != 0) {
      ++unreadable_;
      return std::nullopt;
    }
    FakePruvSub s{r.src_eid, r.head.srcLsid, text(b, kHost), text(b, kTopic), text(b, kFilter),
                  get<uint64_t>(b, kNo), get<uint16_t>(b, kNoPub) != 0};
    if (silent) return std::nullopt;
    // Read once, so the answer sent and the change to the list agree even if a test sets result
    // meanwhile.
    const int32_t ret = result;
    if (ret == 0) {
      // Removing first makes a repeated subscribe replace its entry and move to the end; an
      // unsubscribe stops after the removal. The filter is not part of the match.
      std::erase_if(subs_, [&](const FakePruvSub &o) { return o.eid == s.eid && o.host == s.host && o.topic == s.topic; });
      if (kind == 1) subs_.push_back(s);
    }
    FakeCmsAnswer a;
    a.payload = Record(3, "", "", ret, 0, 0, "");
    return a;
  });
}

std::vector<FakePruvSub> FakeCmPruv::Subscriptions() const {
  std::lock_guard<std::mutex> lock(mu_);
  return subs_;
}

size_t FakeCmPruv::Unreadable() const {
  std::lock_guard<std::mutex> lock(mu_);
  return unreadable_;
}

size_t FakeCmPruv::Publish(const std::string &host, const std::string &topic, const std::string &payload,
                           uint64_t event_no) {
  size_t sent = 0;
  // Works on a copy, because PublishTo takes the same non-recursive mutex and would deadlock if it
  // were held here.
  for (const FakePruvSub &s : Subscriptions()) {
    if (s.host == host && s.topic == topic && PublishTo(s.eid, s.client_ls_id, host, topic, payload, event_no) == 0)
      ++sent;
  }
  return sent;
}

int FakeCmPruv::PublishTo(uint64_t eid, uint32_t client_ls_id, const std::string &host, const std::string &topic,
                          const std::string &payload, uint64_t event_no, uint32_t event_type) {
  const std::string record = Record(4, host, topic, 0, event_type, event_no, payload);
  uint64_t req = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Only the number is drawn under the lock, so concurrent publishers get distinct ones; the
    // post runs without it.
    req = next_req_++;
  }
  return server_.PostToClient(eid, client_ls_id, kCmd, record, req);
}

}  // namespace nrv_test
