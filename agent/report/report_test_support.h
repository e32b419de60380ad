// Test support of the report tests: TLS material made once per test program with the openssl tool
// (tests/grpc_manager/make-certs), a gRPC stand-in of the management service that trusts the test CA,
// and the channel pointed at it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "grpc_manager/grpc_stand_in.h"
#include "report/uvo_grpc.h"

namespace report_test {

inline constexpr const char *kPass = "test-pass-phrase";

inline int TestPasswd(char *buf, int len) {
  snprintf(buf, static_cast<size_t>(len), "%s", kPass);
  return 0;
}
inline int WrongPasswd(char *buf, int len) {
  snprintf(buf, static_cast<size_t>(len), "%s", "not-the-pass-phrase");
  return 0;
}

// The folder of the test material, made at the first call (removed at the process's exit).
inline const std::string &Certs() {
  static const std::string dir = [] {
    std::string tmpl = NrvMakeTempDir("nrv_grpc_certs_");
    if (tmpl.empty()) abort();
    std::string cmd = "'" + std::string(NRV_SOURCE_DIR) + "/tests/grpc_manager/make-certs' '" + tmpl + "' '" + kPass + "'";
    if (system(cmd.c_str()) != 0) abort();
    return tmpl;
  }();
  return dir;
}
inline std::string Cert(const std::string &name) { return Certs() + "/" + name; }

// A stand-in on bind_ip and the channel set up the way the agent's start-up step does it: the node chain
// as primary anchor (its CN names the server) and as client chain, the encrypted key with its callback.
class ChannelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A bound, not a wait: a channel that becomes READY returns at once; a loaded machine may need long.
    grpc_channel_TEST_set_connect_wait_ms(10000);
    set_passwd_cb(TestPasswd);
    UseCerts(Cert("chain.pem"), Cert("ca.crt"));
    destroy_client_channels();
  }
  void TearDown() override {
    destroy_client_channels();
    for (auto &s : servers_) s->Stop();
  }
  // Primary and backup anchors; the client chain and key stay the node's.
  static void UseCerts(const std::string &primary, const std::string &backup) {
    set_uvo_channel_cert(primary.c_str(), Cert("chain.pem").c_str(), Cert("node_pkcs8.key").c_str(), backup.c_str());
  }
  nrv_test::GrpcStandIn &StartServer(const std::string &ip = "127.0.0.1", int port = 0) {
    servers_.push_back(std::make_unique<nrv_test::GrpcStandIn>());
    nrv_test::GrpcStandInOptions options;
    options.bind_ip = ip;
    options.port = port;
    options.cert_file = Cert("server.crt");
    options.key_file = Cert("server.key");
    options.client_ca_file = Cert("ca.crt");
    EXPECT_TRUE(servers_.back()->Start(options)) << servers_.back()->Error();
    return *servers_.back();
  }
  static void Target(const nrv_test::GrpcStandIn &server) { set_manager_addr(server.Target().c_str()); }

  std::vector<std::unique_ptr<nrv_test::GrpcStandIn>> servers_;
};

}  // namespace report_test
