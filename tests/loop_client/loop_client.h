// A blocking client of the device monitor's loop-back port. Every call is bounded by the time-out
// given at connect; nothing here retries.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "rivnet/nrv_message_head.h"

namespace loop_client {

struct Message {
  nrv_message_head_t head{};
  std::vector<std::string> segs;  // segment bodies; head.seg_num/seg_desc follow them unless raw
};

// A head with the monitor's defaults (magic, version 5, handle 0xFFFF) and the given command.
nrv_message_head_t Head(uint32_t cmd_type, uint32_t src_nid = 0, uint8_t src_mid = 0, uint8_t net_point = 0);
// The bytes of a message: its head with seg_num and lengths set from segs, then the segments.
std::string Bytes(const Message &m);
std::string Bytes(nrv_message_head_t head, const std::vector<std::string> &segs);

class Client {
 public:
  Client() = default;
  ~Client();
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  // Connects to 127.0.0.1 or ::1 on port; timeout_ms bounds every later read and write.
  bool Connect(bool v6, uint16_t port, int timeout_ms = 5000);
  // Takes a connected socket (one of another user's, say) as the client's; false when fd is negative.
  bool Adopt(int fd, int timeout_ms = 5000);
  int fd() const { return fd_; }
  // Sends bytes in pieces cut at the given offsets (each piece its own write, flushed with no delay).
  bool Send(const std::string &bytes, const std::vector<size_t> &cuts = {});
  // Negotiates with src_nid and net_point; true when the acknowledgement arrives (*ack filled).
  bool Negotiate(uint32_t src_nid, uint8_t net_point, Message *ack = nullptr, uint8_t src_mid = 0);
  // Reads one whole message; false on time-out, close or a short read.
  bool Read(Message *m);
  // True when the peer closed the connection (read gives 0 or a reset) within the time-out.
  bool WaitClosed();
  // True when nothing arrives for ms milliseconds and the connection stays open.
  bool Quiet(int ms);
  void HalfClose();
  void Close();

 private:
  bool ReadAll(void *buf, size_t len);
  int fd_ = -1;
  int timeout_ms_ = 5000;
};

}  // namespace loop_client
