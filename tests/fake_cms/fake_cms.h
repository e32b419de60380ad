// A fake CM endpoint on the message library, at the module, sub-module, LS id and loop-back port a test
// gives (port 0: one the kernel picks). It records every block that reaches it (posts and requests) and
// sends what the test says: CM blocks with chosen header fields (a version, isDstLsidValid, a length past
// the data, a short adapter prefix), agent requests in the 84-byte agent framing (whose answers it
// records), raw bytes, or nothing. It writes the wire forms itself, so a test compares the code under test
// against an independent reading of the bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TvucMgr;

namespace nrv_test {

#pragma pack(push, 1)
// The 72-byte CM header as it travels (host byte order).
struct FakeCmHead {
  uint32_t magic = 0x1a2b3c4d;
  uint32_t padding1 = 0;
  uint64_t version = 0;
  uint64_t sessionId = 0;
  uint64_t sndNo = 0;
  uint64_t ackNo = 0;
  uint64_t opCode = 0;
  uint32_t length = 0;
  uint32_t dstLsid = 0;
  uint64_t send_time = 0;
  uint32_t srcLsid = 0;
  uint8_t isBackEndMsg = 0;
  uint8_t flags = 0;  // bit 0 isDstLsidValid, bit 1 isForwardMsg, bits 2-3 midType, bits 4-7 subMid
  uint8_t reserve[2] = {0, 0};
};
// The agent's 84-byte message header; the record (an 8-byte opcode first) follows it.
struct FakeAgentHead {
  uint32_t magic = 0x55555555;
  uint32_t version = 1;
  uint32_t serialId = 0;
  uint32_t crc = 0;
  uint32_t serialIdForDms = 0;
  uint8_t rev[60] = {};
  uint32_t recordLen = 0;
};
#pragma pack(pop)
static_assert(sizeof(FakeCmHead) == 72);
static_assert(sizeof(FakeAgentHead) == 84);

struct FakeCmsOptions {
  uint32_t type = 0;  // the EID's endpoint type (0 normal, 2 local)
  uint32_t mid = 392;
  uint32_t sub_mid = 0;
  uint32_t ls_id = 1;
  uint16_t port = 0;
  bool listen = true;  // a server address 127.0.0.1:port
};

// One message that reached the fake.
struct FakeCmsBlock {
  uint64_t src_eid = 0;
  uint64_t dst_eid = 0;
  uint32_t msg_type = 0;  // 1 post, 2 request
  uint32_t prio = 0;
  uint64_t request_id = 0;
  std::string data;
  // The CM header at the start of the data (zero when shorter).
  FakeCmHead head() const;
};

class FakeCms {
 public:
  FakeCms();
  ~FakeCms();
  FakeCms(const FakeCms &) = delete;
  FakeCms &operator=(const FakeCms &) = delete;

  bool Start(const FakeCmsOptions &options);
  void Stop();
  uint16_t port() const;
  uint64_t eid() const;
  // The library manager the endpoint runs on, for tests that steer it (tvuc_internal.h).
  TvucMgr *mgr() const;
  // Registers the endpoint under sub-module sub_mid of its module and LS id as well (a CM worker beside
  // its server, on the same port): what arrives there is recorded and handled as the endpoint's own.
  bool AlsoAt(uint32_t sub_mid);
  // The EID of (type, mid, sub_mid, ls_id), as the library makes it.
  static uint64_t Eid(uint32_t type, uint32_t mid, uint32_t sub_mid, uint32_t ls_id);

  std::vector<FakeCmsBlock> Blocks() const;
  bool WaitForBlocks(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Runs on the library's thread for every block after it was recorded.
  void OnBlock(std::function<void(const FakeCmsBlock &)> fn);

  // A post of head and payload to the EID to: to addr ("127.0.0.1:port") when given, else over the
  // connection to's messages arrive on. cut drops that many bytes off the end. The library's result.
  int PostBlock(uint64_t to, const FakeCmHead &head, const std::string &payload, const std::string &addr = "",
                uint32_t prio = 5, size_t cut = 0);
  int PostRaw(uint64_t to, const std::string &bytes, const std::string &addr = "", uint32_t prio = 5);
  // As PostBlock, but the result is the library's last word on the post, waited for: 0 once it was handed
  // to its connection, the failure when that connection went first (a post over the connection to's
  // messages arrive on may find it gone after the send was taken). Never from the library's threads.
  int PostBlockAndWait(uint64_t to, const FakeCmHead &head, const std::string &payload);
  // An agent request (head and record) to to at addr; its answer is recorded when it comes.
  int SendAgentRequest(uint64_t to, const std::string &addr, const FakeAgentHead &head, const std::string &record,
                       uint32_t timeout_ms = 20000);
  // Answers (or failed results) of the agent requests, in arrival order.
  struct Answer {
    int32_t result = -1;
    std::string data;
  };
  std::vector<Answer> Answers() const;
  bool WaitForAnswers(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  // An agent record: the 8-byte opcode and the rest.
  static std::string AgentRecord(uint64_t opcode, const std::string &rest);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nrv_test
