// Test helpers of the configuration client: the client started once per test process by its own
// start-up sequence in a temp root, request contexts whose answers a socket pair receives, and reading
// the client's module log.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cfgclient/cfgclient_config.h"
#include "core/agent_async_answer.h"
#include "core/answer_test_support.h"

namespace cfgclient_test {

// The temp root of this process, made on first use (removed at its exit) and made NORVANE_ROOT again on
// every use: the client's cases share it, while the cases of other helpers lay roots of their own and
// clear the variable when they end.
inline const std::string &Root() {
  static std::string root = [] {
    std::string made = NrvMakeTempRoot("cfgclient.");
    EXPECT_NE(made, "");
    return made;
  }();
  setenv("NORVANE_ROOT", root.c_str(), 1);
  return root;
}

// Runs the start-up sequence once (the test binary's ../conf holds the channel file the build lays).
inline int StartClient() {
  (void)Root();
  static int result = [] {
    signal(SIGPIPE, SIG_IGN);
    return initCfgClient();
  }();
  return result;
}

inline std::string ModuleLog() {
  std::ifstream in(Root() + "/var/log/oam/uvo/mod_198.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A request context of the given type whose answer the connection's peer end reads. common: a copy of
// the given bytes (or none).
inline async_cfg_obj_cont_s *MakeContext(nrv_answer_test::Conn &c, int32_t type, const void *common = nullptr,
                                         size_t common_len = 0) {
  auto *ctx = static_cast<async_cfg_obj_cont_s *>(calloc(1, sizeof(async_cfg_obj_cont_s)));
  ctx->fd = c.agent;
  ctx->req = nrv_answer_test::make_req(type, "request");
  ctx->p_user_data = nrv_answer_test::plain_user_data();
  if (common != nullptr) {
    ctx->common = malloc(common_len);
    memcpy(ctx->common, common, common_len);
  }
  return ctx;
}

// The answer the peer read: status and body, or false when it is not one whole answer.
inline bool ParseAnswer(const std::string &bytes, int32_t *status, std::string *body) {
  if (bytes.size() < 8) return false;
  uint32_t hdr[2];
  memcpy(hdr, bytes.data(), 8);
  if (bytes.size() != 8 + static_cast<size_t>(hdr[1])) return false;
  *status = static_cast<int32_t>(hdr[0]);
  *body = bytes.substr(8);
  return true;
}

inline std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

}  // namespace cfgclient_test
