// A fake storage process (MDC, VBS, VFS or KVS) for tests: a loop-back TCP listener (127.0.0.1 or ::1,
// port chosen by the kernel) that speaks the 98-byte message protocol. Each connection starts with the
// handshake (command 1 answered by command 2, unless the test asks otherwise); every later message is
// recorded and answered by the reply the test set (for all commands, or for one command). Connections
// are served each on a thread of its own, since the agent keeps one connection per pending request.
// Thread-safe.
#pragma once

#include <stdint.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "rivnet/nrv_message_head.h"

namespace nrv_test {

struct StorageReply {
  enum class Mode {
    kAnswer,         // head with the request's id and command, body = {s32 ret_code} + body
    kNever,          // keep the connection open, answer nothing
    kUnsupported,    // answer with command 27 and a 4-byte body
    kCloseMidBody,   // announce the body, send half of it, close
    kOversize,       // announce a body of 40 MiB + 1 and stop there
    kNoBody,         // a head with seg_num 0
  };
  Mode mode = Mode::kAnswer;
  int32_t ret_code = 0;
  std::string body;      // after the return code
  int delay_ms = 0;      // wait this long before answering (late answers)
  int stray_before = 0;  // answers with other request ids sent first
  int garbage_heads = 0; // 98-byte blocks with a wrong magic sent first
  // A raw body replacing {ret_code, body} (exact bytes, for length edge cases).
  bool raw = false;
};

struct StorageHandshake {
  enum class Mode { kAck, kWrongCmd, kWrongMagic, kUnsupported, kClose, kSilent };
  Mode mode = Mode::kAck;
};

struct StorageMessage {
  nrv_message_head_t head{};
  std::string body;
  bool handshake = false;
};

class FakeStorage {
 public:
  // family: AF_INET or AF_INET6.
  explicit FakeStorage(int family = 2 /* AF_INET */);
  ~FakeStorage();
  FakeStorage(const FakeStorage &) = delete;
  FakeStorage &operator=(const FakeStorage &) = delete;

  bool ok() const;  // listening
  int port() const;

  void SetReply(const StorageReply &reply);
  // The reply to requests of one command; other commands keep the reply of SetReply.
  void SetReplyFor(uint32_t cmd_type, const StorageReply &reply);
  void SetHandshake(const StorageHandshake &hs);

  // Every head (and body) received, handshakes included, in arrival order.
  std::vector<StorageMessage> Messages() const;
  // Requests only (handshakes left out).
  std::vector<StorageMessage> Requests() const;
  size_t Connections() const;
  // Polls until n requests (not handshakes) are recorded or the time is up.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;
  // Polls until n connections have been closed by the agent.
  bool WaitForClosed(size_t n, std::chrono::milliseconds timeout) const;

  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The answer head the fake writes (also for tests that write by hand).
nrv_message_head_t MakeAnswerHead(uint64_t request_id, uint32_t cmd_type, uint32_t body_len);

}  // namespace nrv_test
