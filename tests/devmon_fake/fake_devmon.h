// A fake device monitor: a loop-back TCP server (127.0.0.1 or ::1, port chosen by the kernel) that
// reads 98-byte message heads with their one-segment bodies, records every message, and answers a key
// change (66) with its acknowledgement (67) when the test says so. A test also sends replies of its
// own making and closes the connection. One connection at a time, served on a thread of its own.
// Thread-safe.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nrv_test {

struct DevmonMessage {
  uint32_t cmd_type;
  std::vector<uint8_t> body;
  uint8_t seg_num = 0;
};

class FakeDevmon {
 public:
  explicit FakeDevmon(bool ipv6 = false);
  ~FakeDevmon();
  FakeDevmon(const FakeDevmon &) = delete;
  FakeDevmon &operator=(const FakeDevmon &) = delete;

  uint16_t port() const { return port_; }
  // Whether a 66 is answered by a 67 (true at start).
  void set_ack(bool ack);
  // The message type of that answer (67 at start): another type stands for a reply the agent must not
  // take as an acknowledgement.
  void set_ack_type(uint32_t type);
  // Every message received so far.
  std::vector<DevmonMessage> messages();
  // Waits until `count` messages arrived; false after the time-out.
  bool wait_for(size_t count, std::chrono::milliseconds timeout);
  // Sends a reply on the current connection: a head of cmd_type and seg_num, segment 0 of the body's
  // length, then the body. False without a connection or when the write fails.
  bool reply(uint32_t cmd_type, uint8_t seg_num, const std::vector<uint8_t> &body);
  // Closes the current connection (the next one is accepted as usual).
  void close_connection();
  // Connections accepted so far; waits until `count` were.
  unsigned accepted();
  bool wait_accepted(unsigned count, std::chrono::milliseconds timeout);
  // Waits until no connection is open (the peer closed it or close_connection did).
  bool wait_closed(std::chrono::milliseconds timeout);

 private:
  void serve();
  bool serve_one(int fd);

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<DevmonMessage> messages_;
  bool ack_ = true;
  uint32_t ack_type_ = 67;
  bool stop_ = false;
  int conn_fd_ = -1;
  unsigned accepted_ = 0;
  std::thread thread_;
};

}  // namespace nrv_test
