// A fake debug tool on the message library's network wire form: it listens as a node of its own on that
// node's socket under the root, sends requests (the 98-byte head, then the body as segment 0) to a
// process's node socket and reads the answers the process sends back to its node.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "nrv_message_head.h"

namespace frm_debug {

constexpr uint32_t kCmdDebug = 15;      // the debug request
constexpr uint32_t kCmdDebugAck = 16;   // its answer
constexpr uint32_t kCmdUnsupported = 27;
constexpr uint8_t kMidOm = 19;
constexpr uint8_t kMidDebug = 83;

struct Message {
  nrv_message_head_t head;
  std::string body;  // the segments, in order
};

// The debug command record: sub-command and four parameters (20 bytes).
std::string debug_record(uint32_t sub_cmd, int32_t p1 = 0, int32_t p2 = 0, int32_t p3 = 0, int32_t p4 = 0);
// A head from (nid, mid) to (dst_nid, dst_mid) for a body of len bytes in one segment.
nrv_message_head_t make_head(uint32_t src_nid, uint8_t src_mid, uint32_t dst_nid, uint8_t dst_mid, uint32_t cmd_type,
                             uint32_t len);
// Connects to node dst's socket and writes head and body: 0; -1 when no connection was made; -2 when the
// process closed the connection before all was written (as it does for a peer it refuses).
int send_to(const nrv_message_head_t &head, const std::string &body);
// The same to the socket at sock_path, allocating nothing (safe in a child forked from threads).
int send_to_path(const char *sock_path, const nrv_message_head_t &head, const char *body, size_t len);

class Tool {
 public:
  explicit Tool(uint32_t nid, uint8_t mid = kMidDebug);
  ~Tool();
  Tool(const Tool &) = delete;
  Tool &operator=(const Tool &) = delete;

  bool listening() const { return fd_ >= 0; }
  uint32_t nid() const { return nid_; }
  // A request of cmd_type with body to module dst_mid of node dst_nid: as send_to.
  int send(uint32_t dst_nid, uint8_t dst_mid, uint32_t cmd_type, const std::string &body);
  // The next message received, or nothing within limit.
  std::optional<Message> next(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Sends a debug record to module 19 of dst_nid and returns the first answer.
  std::optional<Message> ask(uint32_t dst_nid, const std::string &record, uint8_t dst_mid = kMidOm);

 private:
  void serve();
  uint32_t nid_;
  uint8_t mid_;
  int fd_ = -1;
  std::thread th_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Message> inbox_;
};

// The answer's body as a u32 (0 when shorter).
uint32_t body_u32(const Message &m);

}  // namespace frm_debug
