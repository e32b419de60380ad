// The session side of a fake CM server, on a FakeCms endpoint: bootstrap requests (40, or 131 for an
// md-domain group) are answered with 41 when this server is the master, heartbeats (53, or 132) with 54
// as the master's answer or as a broadcast answer, each while the test lets it answer. The payloads are
// packed and read with protobuf-c here, so a test checks the client's codecs against an independent
// form of the bytes. Every block stays recorded by the endpoint with its header.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "fake_cms/fake_cms.h"

namespace nrv_test {

class FakeCmSession {
 public:
  // ls_id: this server's LS id; cluster and md_name: what its answers name.
  FakeCmSession(FakeCms &endpoint, uint32_t ls_id, std::string cluster, std::string md_name);
  FakeCmSession(const FakeCmSession &) = delete;
  FakeCmSession &operator=(const FakeCmSession &) = delete;

  // Hand every block of the endpoint here (FakeCms::OnBlock).
  void OnBlock(const FakeCmsBlock &block);

  std::atomic<bool> answers{false};  // silent while false
  std::atomic<bool> master{false};
  std::atomic<int32_t> bootstrap_ret{0};
  uint64_t session = 0x5e55;
  uint64_t master_version = 3;
  uint64_t hb_interval_us = 500000;
  uint64_t hb_timeout_us = 5000000;
  uint64_t hb_false_timeout_us = 2000000;

  size_t Count(uint64_t op) const;
  std::vector<FakeCmHead> Heads(uint64_t op) const;

  // The payloads.
  std::string BootstrapAnswer(uint32_t client_ls_id) const;
  std::string HbAnswer(uint32_t client_ls_id, uint64_t client_send_time) const;
  // The client's send time and LS id of a packed heartbeat request; false when it does not unpack.
  static bool ReadHbRequest(const std::string &bytes, uint64_t *client_send_time, uint32_t *client_ls_id);

 private:
  void Post(const FakeCmsBlock &to, uint64_t op, uint64_t session_id, const std::string &payload);

  FakeCms &endpoint_;
  uint32_t ls_id_;
  std::string cluster_;
  std::string md_name_;
};

}  // namespace nrv_test
