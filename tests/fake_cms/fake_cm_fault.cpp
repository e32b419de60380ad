// The fake CM server's fault reports and acknowledgements.
#include "fake_cms/fake_cm_fault.h"

#include <protobuf-c/protobuf-c.h>

#include "cms_cmc_msg.pb-c.h"

namespace nrv_test {

namespace {
constexpr uint64_t kReportFault = 38, kReportFaultAck = 39;
}

FakeCmFault::FakeCmFault(FakeCms &endpoint, uint32_t ls_id) : endpoint_(endpoint), ls_id_(ls_id) {}

std::string FakeCmFault::PackFault(uint32_t ls_id, uint32_t version, uint64_t session,
                                   std::optional<uint32_t> reason) {
  CMAGENTSENDFAULT m = CM__AGENT__SEND__FAULT__INIT;
  m.ls_id = ls_id;
  m.version = version;
  m.cm_session = session;
  // The flag decides whether the field is packed, so a missing reason differs on the wire from a
  // reason of 0.
  m.has_fault_reason = reason.has_value();
  m.fault_reason = reason.value_or(0);
  std::string out(cm__agent__send__fault__get_packed_size(&m), '\0');
  cm__agent__send__fault__pack(&m, reinterpret_cast<uint8_t *>(out.data()));
  return out;
}

void FakeCmFault::Answer(const FakeCmsBlock &to, const FakeFaultReport &r, uint32_t version, uint64_t session) {
  const std::string payload = PackFault(r.ls_id, version, session, r.reason);
  // The acknowledgement goes back to the endpoint the report came from, with this server as source
  // LS and the reporter as destination.
  FakeCmHead h;
  h.opCode = kReportFaultAck;
  h.length = static_cast<uint32_t>(payload.size());
  h.srcLsid = ls_id_;
  h.dstLsid = to.head().srcLsid;
  h.flags = 1;  // isDstLsidValid
  (void)endpoint_.PostBlock(to.src_eid, h, payload);
}

void FakeCmFault::OnBlock(const FakeCmsBlock &block) {
  // Blocks too short for a head are dropped before the head is read.
  if (block.data.size() < sizeof(FakeCmHead)) return;
  const FakeCmHead head = block.head();
  if (head.opCode != kReportFault) return;
  const std::string body = block.data.substr(sizeof(FakeCmHead));
  CMAGENTSENDFAULT *m =
      cm__agent__send__fault__unpack(nullptr, body.size(), reinterpret_cast<const uint8_t *>(body.data()));
  if (m == nullptr) return;
  FakeFaultReport r;
  r.ls_id = m->ls_id;
  r.version = m->version;
  r.session = m->cm_session;
  if (m->has_fault_reason) r.reason = m->fault_reason;
  r.dst_eid = block.dst_eid;
  // The fields were copied into r above, so the unpacked message can be released before the report
  // is stored.
  cm__agent__send__fault__free_unpacked(m, nullptr);
  {
    std::lock_guard<std::mutex> g(mu_);
    reports_.push_back(r);
    // Queued under the same lock as the report, so a test woken by WaitForReports can call
    // ReleaseLate at once and find the held answer.
    if (ack == FakeFaultAck::kLate) late_.push_back({block, r});
    cv_.notify_all();
  }
  // Answers are sent after the lock is released. kLate and kNever fall to the default and send
  // nothing here.
  switch (ack.load()) {
    case FakeFaultAck::kSession:
      Answer(block, r, r.version, r.session);
      break;
    case FakeFaultAck::kOtherVersion:
      // A report with version 7 is acknowledged as version 8, with everything else as reported.
      Answer(block, r, r.version + 1, r.session);
      break;
    case FakeFaultAck::kSessionZero:
      Answer(block, r, r.version, 0);
      break;
    default:
      break;
  }
}

std::vector<FakeFaultReport> FakeCmFault::Reports() const {
  std::lock_guard<std::mutex> g(mu_);
  return reports_;
}

size_t FakeCmFault::Count() const {
  std::lock_guard<std::mutex> g(mu_);
  return reports_.size();
}

bool FakeCmFault::WaitForReports(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> g(mu_);
  // Returns at once when n reports are already there, and false when the limit passes first. The
  // count is cumulative, since reports are not removed.
  return cv_.wait_for(g, limit, [&] { return reports_.size() >= n; });
}

size_t FakeCmFault::ReleaseLate() {
  std::vector<Held> held;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Swapping empties the queue, so each held answer goes out once and a second call returns 0.
    // Sending then happens without the lock.
    held.swap(late_);
  }
  for (const Held &h : held) Answer(h.to, h.report, h.report.version, h.report.session);
  return held.size();
}

}  // namespace nrv_test
