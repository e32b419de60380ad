// What both ends of the message channel share: the socket's path, whole writes of a frame under a
// connection's own lock, and the registration switch of the sandbox.
#pragma once

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>

#include "olm_frame.h"

namespace olm {

// One connected socket; closed when the last holder lets go, so a sender never writes to a number
// the library thread has already closed and reused.
struct Conn {
  explicit Conn(int f) : fd(f) {}
  ~Conn();
  Conn(const Conn &) = delete;
  Conn &operator=(const Conn &) = delete;
  // The whole frame or nothing usable: 0, or -1 (the peer is gone or stalled past the send time-out).
  int WriteFrame(const std::string &frame);

  int fd;
  std::mutex write_lock;
  FrameReader reader;
  uint32_t lsid = 0;
  bool hello = false;
  bool registered = false;  // the process registered and has not unregistered
  uint32_t version = 0;     // its registered version
};

std::string MsgSocketPath();
// True while the sandbox's registration switch is laid.
bool RegistrationRefused();
// A stalled peer may hold a sender at most this long.
inline constexpr int kSendTimeoutMs = 2000;
void SetSendTimeout(int fd);
// A pipe whose read end wakes a library thread's poll for its stop.
struct WakePipe {
  int rd = -1;
  int wr = -1;
  bool Open();
  void Close();
  void Wake() const;
};

// Each side's part of olm_msg_stop.
void ServerStop();
void AgentStop();
void ChainsClear();

// Calls the chain's callbacks with the event's data, on the calling (library) thread.
void RaiseChain(int32_t chain, uint32_t lsid, uint32_t version);

}  // namespace olm
