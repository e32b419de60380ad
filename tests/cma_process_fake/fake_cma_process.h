// A fake monitored service process on the service-node monitor's process side (libs/olm; one per
// process, as the library's process side is). It records every 24-byte session request of the CM agent
// and answers it as the test says: a packed CM_AGENT_GET_SESSION_ACK of the slots it was given, the raw
// 848-byte past record, garbage, another LS id or version, a cm_num of 10, a single cmcInfo entry, or
// nothing. The answers are packed with protobuf-c and laid out byte by byte here, independently of the
// agent's codec.
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace nrv_test {

#pragma pack(push, 1)
struct FakeSessionRequest {
  uint32_t lsid;
  uint32_t version;
  uint64_t session;
  uint32_t state;
  uint32_t cma_version;
};
#pragma pack(pop)
static_assert(sizeof(FakeSessionRequest) == 24);

enum class FakeAnswer {
  kPacked,        // the packed answer with the request's version and state
  kPast,          // the 848-byte past record
  kGarbage,       // bytes that do not unpack
  kOtherLsid,     // the packed answer naming LS id + 1
  kOtherVersion,  // the packed answer with version + 1
  kCmNum10,       // the packed answer with a cm_num of 10 in slot 0
  kOneEntry,      // the packed answer with one cmcInfo entry
  kSilent,
};

struct FakeCmServerEntry {
  std::string ip;
  uint32_t ls_id = 0;
  uint32_t pad = 0;
};
struct FakeSlot {
  uint64_t session = 0;
  std::vector<FakeCmServerEntry> servers;  // at most 9
  FakeCmServerEntry master;
};

class FakeCmaProcess {
 public:
  // Starts the library's process side for lsid (its module-392 handler).
  explicit FakeCmaProcess(uint32_t lsid);
  ~FakeCmaProcess();
  FakeCmaProcess(const FakeCmaProcess &) = delete;
  FakeCmaProcess &operator=(const FakeCmaProcess &) = delete;

  bool Connected() const;
  int Register(uint32_t version);                   // chain 0
  int Report(int32_t chain, uint32_t version);      // chains 1 to 4

  void SetAnswer(FakeAnswer answer);
  void SetSlots(const FakeSlot &slot0, const FakeSlot &slot1);

  std::vector<FakeSessionRequest> Requests() const;
  size_t RequestCount() const;
  bool WaitForRequests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  // The answers, for a test that hands them to the agent itself.
  static std::string PackedAnswer(uint32_t lsid, uint32_t version, uint32_t state, const FakeSlot slots[2],
                                  int entries = 2, uint32_t cm_num_override = UINT32_MAX);
  static std::string PastAnswer(uint32_t lsid, uint32_t version, uint32_t state, const FakeSlot slots[2]);

 private:
  static void OnMessage(void *msg, int32_t len);
  void Handle(const FakeSessionRequest &req);

  uint32_t lsid_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<FakeSessionRequest> requests_;
  FakeAnswer answer_ = FakeAnswer::kSilent;
  FakeSlot slots_[2];
};

}  // namespace nrv_test
