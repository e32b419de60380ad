// A recording stand-in of the request adapter's send for tests of OM callers outside the CM folders
// (their code cannot include the CM headers): it records each request and the test answers it, with
// answer bytes made here. One installed at a time, while alive.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

namespace om_test {

class SendRecorder;

class OmSendStandIn {
 public:
  OmSendStandIn();
  ~OmSendStandIn();
  OmSendStandIn(const OmSendStandIn &) = delete;
  OmSendStandIn &operator=(const OmSendStandIn &) = delete;

  struct Request {
    uint32_t cmd = 0;
    uint32_t dst_ls_id = 0;
    uint32_t time_out_us = 0;
    std::string dst_ip;
  };
  size_t count();
  bool await_sends(size_t n);
  Request sent(size_t i);
  // Answers request i as a server (ret 0 with payload) or as the adapter's time-out.
  void deliver(size_t i, int32_t ret, const std::string &payload = "");

  // Metadata LS-view answers: a view of lsNum LS named name with kv pairs in each list, or ret alone.
  static std::string MdView(uint32_t lsNum, uint32_t kv, const char *name);
  static std::string MdRet(int32_t ret);

 private:
  std::unique_ptr<SendRecorder> rec_;
};

}  // namespace om_test
