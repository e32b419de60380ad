// A stand-in of the management service's gRPC services for tests: HeartBeatService and
// NodeInfoReportService on a loop-back address, TLS with a server certificate and a required client
// certificate that chains to a given CA. Each call is recorded with its message and the peer's address
// (one address per connection); each answers as the test set it (message, status, delay).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "heartbeat_message.pb.h"
#include "node_info_report.pb.h"

namespace nrv_test {

struct GrpcStandInOptions {
  std::string bind_ip = "127.0.0.1";
  int port = 0;  // 0: chosen by the kernel
  std::string cert_file;       // PEM server certificate
  std::string key_file;        // PEM server key
  std::string client_ca_file;  // the client's certificate must chain to it
};

// How one method answers: a status (OK unless set) after an optional delay.
struct GrpcAnswer {
  int code = 0;  // grpc::StatusCode
  std::string message;
  std::chrono::milliseconds delay{0};
};

class GrpcStandIn {
 public:
  GrpcStandIn();
  ~GrpcStandIn();
  GrpcStandIn(const GrpcStandIn &) = delete;
  GrpcStandIn &operator=(const GrpcStandIn &) = delete;

  // False (reason in Error()) when the server cannot start.
  bool Start(const GrpcStandInOptions &options);
  void Stop();
  int port() const;
  std::string Target() const;  // "ip:port"
  const std::string &Error() const;

  // Answers of the three methods.
  // times > 0: the answer holds for that many heartbeats, then they are answered OK (no race with the
  // client's period); 0: until changed.
  void SetHeartBeatAnswer(const com::zentho::base::cmd::HeartBeatResponse &response, GrpcAnswer answer = {},
                          size_t times = 0);
  void SetNetmaskAnswer(GrpcAnswer answer);
  void SetNodeInfoAnswer(GrpcAnswer answer);

  std::vector<com::zentho::base::cmd::HeartBeatRequest> HeartBeats() const;
  std::vector<com::zentho::base::cmd::StorageIpNetmaskRequest> Netmasks() const;
  std::vector<com::zentho::uvi::cache::NodeInfo> NodeInfos() const;
  // Distinct peer addresses seen over all calls: the client's connections.
  size_t ConnectionCount() const;
  // Polls until the calls of a method ("UpdateHeartBeat", "UpdateStorageIpNetmask",
  // "ReportNodeInfoToUVI") number at least n, or the time is up.
  bool WaitForCalls(const std::string &method, size_t n, std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace nrv_test
