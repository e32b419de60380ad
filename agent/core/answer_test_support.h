// Test helpers for answers written to a management connection: a socket pair standing for the
// connection, the bytes of an answer, and request records as intake hands them over.
#pragma once

#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "core/agent_frame.h"

namespace nrv_answer_test {

// One management connection: the agent's end travels with the request, the test reads the peer end.
struct Conn {
  int agent = -1;
  int peer = -1;
  Conn() {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    agent = sv[0];
    peer = sv[1];
  }
  ~Conn() {
    if (peer >= 0) close(peer);
  }
  // Everything the agent wrote until it closed its end; "<open>" when it did not close in time.
  std::string ReadUntilClosed() {
    std::string out;
    pollfd p = {peer, POLLIN, 0};
    for (;;) {
      if (poll(&p, 1, 5000) <= 0) return "<open>";
      char buf[256];
      ssize_t n = read(peer, buf, sizeof(buf));
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }
};

inline std::string answer_bytes(int32_t status, const std::string &body) {
  uint32_t hdr[2] = {static_cast<uint32_t>(status), static_cast<uint32_t>(body.size())};
  return std::string(reinterpret_cast<char *>(hdr), 8) + body;
}

inline norvane_agent_req_hdr *make_req(int32_t type, const std::string &body) {
  auto *req = static_cast<norvane_agent_req_hdr *>(calloc(1, sizeof(norvane_agent_req_hdr)));
  req->type = type;
  req->length = static_cast<uint32_t>(body.size());
  if (!body.empty()) {
    req->value = static_cast<uint8_t *>(malloc(body.size() + 1));
    memcpy(req->value, body.data(), body.size());
    req->value[body.size()] = 0;
  }
  return req;
}

inline ev_user_data_t *plain_user_data() { return static_cast<ev_user_data_t *>(calloc(1, sizeof(ev_user_data_t))); }

}  // namespace nrv_answer_test
