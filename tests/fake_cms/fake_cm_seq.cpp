// The fake master's sequence segments.
#include "fake_cms/fake_cm_seq.h"

#include <cstring>

namespace nrv_test {

namespace {

constexpr uint32_t kAllocBuf = 257, kCreate = 258, kDelete = 259;
constexpr size_t kNameOffset = 8, kNameLen = 128;
// Names of different generators never share numbers: each starts a billion apart.
constexpr uint64_t kNameSpan = 1000000000ull;

}  // namespace

std::string FakeSeqGrants::Body(uint64_t start, int32_t result) {
  std::string out(16, '\0');
  memcpy(out.data(), &start, sizeof start);
  memcpy(out.data() + 8, &result, sizeof result);
  return out;
}

std::string FakeSeqGrants::Answer(uint32_t cmd, const std::string &body) {
  std::lock_guard<std::mutex> l(mu_);
  uint64_t length = 0;
  std::string name;
  if (body.size() >= kNameOffset + kNameLen) {
    memcpy(&length, body.data(), sizeof length);
    name.assign(body.data() + kNameOffset, strnlen(body.data() + kNameOffset, kNameLen));
  }
  uint64_t start = 0;
  if (cmd == kAllocBuf && result_ == 0 && length > 0) {
    auto it = next_.find(name);
    if (it == next_.end()) it = next_.emplace(name, first_ + kNameSpan * next_.size()).first;
    start = it->second;
    it->second += length;
    grants_[name].emplace_back(start, length);
  }
  return Body(start, result_).substr(0, short_);
}

void FakeSeqGrants::SetResult(int32_t result) {
  std::lock_guard<std::mutex> l(mu_);
  result_ = result;
}

void FakeSeqGrants::SetShort(size_t bytes) {
  std::lock_guard<std::mutex> l(mu_);
  short_ = bytes;
}

std::vector<std::pair<uint64_t, uint64_t>> FakeSeqGrants::Grants(const std::string &name) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = grants_.find(name);
  return it == grants_.end() ? std::vector<std::pair<uint64_t, uint64_t>>{} : it->second;
}

void FakeSeqGrants::Serve(FakeCmServer &server, FakeCmsWhen when) {
  for (uint32_t cmd : {kAllocBuf, kCreate, kDelete}) {
    server.SetAnswerFn(cmd, [this, cmd, when](const FakeCmsRequest &r) -> std::optional<FakeCmsAnswer> {
      FakeCmsAnswer a;
      a.payload = Answer(cmd, r.body);
      a.when = when;
      return a;
    });
  }
}

}  // namespace nrv_test
