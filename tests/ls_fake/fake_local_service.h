// A fake local service: listens on a loop-back port for the local RPC library's calls, records each
// call and answers as its rule for the opcode says (bytes, nothing, late, never, an error status, a
// closed connection).
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ls_fake {

enum class Mode {
  kAnswer,  // status and body after delay_ms
  kNever,   // keeps the connection open without a reply until the caller leaves
  kClose,   // closes the connection after reading the request
  kGarbage  // a reply that is no frame
};

struct Rule {
  Mode mode = Mode::kAnswer;
  int32_t status = 0;
  std::string body;
  int delay_ms = 0;  // kAnswer: reply this late
};

struct Call {
  uint32_t opcode;
  uint64_t src_eid;
  uint64_t dst_eid;
  std::string body;
};

class FakeLocalService {
 public:
  // Listens on port (0: one the kernel picks) of 127.0.0.1, or [::1] with ipv6.
  explicit FakeLocalService(uint32_t ls_id, uint16_t port = 0, bool ipv6 = false);
  ~FakeLocalService();
  FakeLocalService(const FakeLocalService &) = delete;
  FakeLocalService &operator=(const FakeLocalService &) = delete;

  bool ok() const { return listen_fd_ >= 0; }
  uint16_t port() const { return port_; }
  uint32_t ls_id() const { return ls_id_; }
  // "<LS id in hex>:<port>", the endpoint text a request names the service with.
  std::string endpoint() const;

  void SetRule(uint32_t opcode, Rule rule);
  void SetDefault(Rule rule);
  // A service busy for a while: each connection is accepted this long after it arrives (0, the default:
  // at once).
  void SetAcceptDelay(std::chrono::milliseconds delay);
  std::vector<Call> Calls();
  // Waits until at least n calls were recorded; false on time-out.
  bool WaitCalls(size_t n, std::chrono::milliseconds timeout);

 private:
  void AcceptLoop();
  void Serve(int fd);

  uint32_t ls_id_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  Rule default_rule_;
  std::chrono::milliseconds accept_delay_{0};
  std::map<uint32_t, Rule> rules_;
  std::vector<Call> calls_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace ls_fake
