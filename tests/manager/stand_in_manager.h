// A stand-in management service for tests of the agent's outbound link.
//
// It listens on a loop-back address (127.0.0.2 by default, which the agent does not refuse as its own
// loop-back) on two neighbouring ports chosen by the kernel: plain on port(), TLS on port() + 1, the
// way the agent picks manager_port or manager_port + 1. Each connection carries one request:
//   request: {u32 type, u32 body length} in the agent's host order, then the body
//   answer:  {u32 status, u32 version << 24 | body length} big-endian, then the body
// Every request is recorded; the answer comes from the responder a test sets (default: status 0, no
// body). Thread-safe; one thread serves the connections one after another.
#pragma once

#include <stdint.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nrv_test {

struct ManagerRequest {
  uint32_t type = 0;
  std::vector<uint8_t> body;
  bool tls = false;
  std::string Text() const { return std::string(body.begin(), body.end()); }
};

struct ManagerAnswer {
  enum class Mode {
    kAnswer,       // send the header and the body
    kClose,        // close without answering
    kStall,        // keep the connection open without answering until Stop()
    kShortBody,    // announce the body but send only half of it, then close
  };
  Mode mode = Mode::kAnswer;
  uint32_t status = 0;
  uint8_t version = 0;  // top byte of the second header word
  std::vector<uint8_t> body;

  static ManagerAnswer Status(uint32_t status, const std::string &body = std::string());
};

struct ManagerOptions {
  std::string bind_ip = "127.0.0.2";
  // TLS listener material (PEM files); empty: no TLS listener.
  std::string cert_file;
  std::string key_file;
  // When set, the agent must present a certificate that chains to this file.
  std::string client_ca_file;
};

class StandInManager {
 public:
  using Responder = std::function<ManagerAnswer(const ManagerRequest &)>;

  StandInManager();
  ~StandInManager();
  StandInManager(const StandInManager &) = delete;
  StandInManager &operator=(const StandInManager &) = delete;

  // Binds both ports and starts serving. False (with a reason in Error()) when it cannot.
  bool Start(const ManagerOptions &options);
  void Stop();

  int port() const;  // the plain port; TLS is port() + 1
  const std::string &Error() const;

  void SetResponder(Responder responder);
  // Answers requests of one type; other types go to the responder.
  void SetAnswer(uint32_t type, ManagerAnswer answer);

  std::vector<ManagerRequest> Requests() const;
  size_t ConnectionCount() const;  // accepted connections, answered or not
  // Polls until at least n requests have been recorded or the time is up.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nrv_test
