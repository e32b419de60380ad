// A fake component process on the message library, at a loop-back port the kernel picks.
//
// As a replication or data-service process (84-byte head) it answers each request as the test says:
// the request's head echoed and a record area, only 83 bytes, the answer after a delay, no answer, or a
// failed library result. As a KMS (52-byte head) it answers with a chosen status and the record area.
// As a client it sends component messages (84-byte head with a serial number, then an encoded message
// object) to the agent's endpoint and hands back the answer's result and bytes.
#pragma once

#include <stdint.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace nrv_test {

struct FakeComponentOptions {
  enum class Answer {
    kRecords,  // the head (echoed, or the KMS head with `status`) and `records`
    kShort,    // 83 bytes of the echoed head
    kLate,     // as kRecords, after `delay_ms`
    kNever,    // no answer
    kFailed,   // no data, library result `result`
  };
  uint32_t type = 2;
  uint32_t pid = 7;
  uint32_t sub_pid = 3;
  uint32_t service_id = 21;
  bool kms = false;  // 52-byte KMS head instead of the 84-byte one
  Answer answer = Answer::kRecords;
  std::string records;
  int32_t status = 0;
  int32_t result = 0;
  int delay_ms = 0;
};

// One answer the client got.
struct FakeComponentAnswer {
  int32_t result = -1;  // the library result (the agent's status, or a transport error)
  std::string data;     // the answer's bytes (head and record area)
};

class FakeComponent {
 public:
  FakeComponent();
  ~FakeComponent();
  FakeComponent(const FakeComponent &) = delete;
  FakeComponent &operator=(const FakeComponent &) = delete;

  // Registers the EID and listens on 127.0.0.1:0. False when the library refuses.
  bool Start(const FakeComponentOptions &options);
  void Stop();
  uint16_t port() const;
  uint64_t eid() const;

  // Request bodies received so far, in order.
  std::vector<std::string> Requests() const;
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;

  // Sends one component message (head with `serial`, then `object`, an encoded message object) to the
  // agent's replication endpoint at 127.0.0.1:port and waits for its answer. False on a time-out.
  bool Call(uint16_t agent_port, uint32_t serial, const std::string &object, FakeComponentAnswer *answer,
            std::chrono::milliseconds timeout);

  // The agent's replication endpoint EID.
  static uint64_t AgentEid();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nrv_test
