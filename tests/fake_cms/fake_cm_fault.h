// The fault side of a fake CM server, on a FakeCms endpoint: it records every fault report (command 38,
// a packed CM_AGENT_SEND_FAULT) with the endpoint it was addressed to, and
// answers each with the acknowledgement 39 as the test says: the report's own session, another
// version, session 0, late (held until released) or never. The messages are packed and read with
// protobuf-c here, independently of the agent's codec.
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_cms/fake_cms.h"

namespace nrv_test {

struct FakeFaultReport {
  uint32_t ls_id = 0;
  uint32_t version = 0;
  uint64_t session = 0;
  std::optional<uint32_t> reason;
  uint64_t dst_eid = 0;  // the endpoint it was addressed to (FakeCms::Eid of type, mid, sub-module, LS id)
};

enum class FakeFaultAck {
  kSession,       // 39 with the report's LS id, version and session
  kOtherVersion,  // the same with the version plus one
  kSessionZero,   // the same with session 0
  kLate,          // the report's own answer, held until ReleaseLate()
  kNever,
};

class FakeCmFault {
 public:
  FakeCmFault(FakeCms &endpoint, uint32_t ls_id);
  FakeCmFault(const FakeCmFault &) = delete;
  FakeCmFault &operator=(const FakeCmFault &) = delete;

  // Hand every block of the endpoint here (FakeCms::OnBlock).
  void OnBlock(const FakeCmsBlock &block);

  std::atomic<FakeFaultAck> ack{FakeFaultAck::kNever};

  std::vector<FakeFaultReport> Reports() const;
  size_t Count() const;
  bool WaitForReports(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Sends the held answers; how many.
  size_t ReleaseLate();

  // CM_AGENT_SEND_FAULT packed by protobuf-c; no reason leaves field 4 out.
  static std::string PackFault(uint32_t ls_id, uint32_t version, uint64_t session, std::optional<uint32_t> reason);

 private:
  struct Held {
    FakeCmsBlock to;
    FakeFaultReport report;
  };
  void Answer(const FakeCmsBlock &to, const FakeFaultReport &r, uint32_t version, uint64_t session);

  FakeCms &endpoint_;
  uint32_t ls_id_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<FakeFaultReport> reports_;
  std::vector<Held> late_;
};

}  // namespace nrv_test
