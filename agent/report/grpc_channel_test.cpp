#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <grpcpp/grpcpp.h>

#include "config/oru_sys_val.h"
#include "report/grpc_channel_internal.h"
#include "report/report_test_support.h"
#include "report/uvo_grpc.h"

// Channels that fail their handshake keep reconnecting on gRPC's own threads after the test dropped
// them; on a loaded machine one can still be mid-handshake when the program exits, and its TLS objects
// show as leaks. Full stacks let the suppression name gRPC's library and nothing else.
extern "C" const char *__asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char *__lsan_default_suppressions() { return "leak:libgrpc.so\n"; }

namespace {

using report_test::Cert;
using report_test::ChannelFixture;

class GrpcChannelTest : public ChannelFixture {};

TEST_F(GrpcChannelTest, MutualTlsChannelIsReadyAndCached) {
  auto &server = StartServer();
  Target(server);
  auto channel = get_manager_grpc_channel();
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->GetState(false), GRPC_CHANNEL_READY);
  EXPECT_EQ(get_manager_grpc_channel(), channel);
}

// Which anchor files exist decides whether a channel is made at all; an attempt whose anchor is
// missing or empty never falls back to an unauthenticated channel. A refused attempt waits out the
// whole connection wait, so the waits are short; where a channel is expected, the creation (the
// refused primary, then the backup) is asked again until the backup's handshake fits its wait.
TEST_F(GrpcChannelTest, TrustAnchorsDecideTheChannel) {
  struct Case {
    const char *name;
    std::string primary, backup;
    bool ready;
  };
  const std::string missing = Cert("no-such-file.cer");
  const std::string empty = Cert("empty.cer");
  { std::ofstream touch(empty); }
  const Case cases[] = {
      {"primary chain without the CA, backup holds it", Cert("node.crt"), Cert("ca.crt"), true},
      // The server's name comes from the primary certificate: without it the backup cannot match it.
      {"primary missing, backup holds the CA", missing, Cert("ca.crt"), false},
      {"both missing", missing, missing, false},
      {"both empty", empty, empty, false},
      {"neither is the server's CA", Cert("other_ca.crt"), Cert("other_ca.crt"), false},
  };
  auto &server = StartServer();
  Target(server);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int wait_ms = c.ready ? 1000 : 500;
    grpc_channel_TEST_set_connect_wait_ms(wait_ms);
    UseCerts(c.primary, c.backup);
    destroy_client_channels();
    auto channel = get_manager_grpc_channel();
    // On a loaded machine the backup's handshake may not fit a short wait: each new try waits twice
    // as long (to 16 s), so only a channel that is never made reaches the guard.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         c.ready && channel == nullptr && std::chrono::steady_clock::now() < end;) {
      wait_ms = std::min(wait_ms * 2, 16000);
      grpc_channel_TEST_set_connect_wait_ms(wait_ms);
      channel = get_manager_grpc_channel();
    }
    EXPECT_EQ(channel != nullptr, c.ready);
    if (!c.ready) {
      EXPECT_EQ(init_manager_grpc_channel(), UVO_GRPC_CREATE_POOL_FAIL);
    }
  }
}

TEST_F(GrpcChannelTest, WrongPassPhraseGivesNoChannel) {
  auto &server = StartServer();
  Target(server);
  grpc_channel_TEST_set_connect_wait_ms(1000);
  set_passwd_cb(report_test::WrongPasswd);
  EXPECT_EQ(get_manager_grpc_channel(), nullptr);
}

TEST_F(GrpcChannelTest, CommonNameOfThePrimaryCertificate) {
  struct Case {
    const char *file;
    const char *cn;
  };
  // A path with a quote and shell characters still reaches the tool as the one file name it is.
  const char *odd = "it's $(false) `x` chain.pem";
  {
    std::ifstream in(Cert("chain.pem"), std::ios::binary);
    std::ofstream out(Cert(odd), std::ios::binary);
    out << in.rdbuf();
  }
  const Case cases[] = {{"chain.pem", "norvane agent"}, {odd, "norvane agent"}, {"nocn.crt", ""}, {"missing.cer", ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    UseCerts(Cert(c.file), Cert("ca.crt"));
    char cn[1024] = "stale";
    EXPECT_EQ(get_cn(cn, sizeof(cn)), UVO_GRPC_OK);
    EXPECT_STREQ(cn, c.cn);
  }
}

// The name is read with the openssl tool once per certificate file and content: both attempts of a
// creation, and every creation while the management service is away, reuse it; a changed or other
// file is read again, and so is a file that gave no name.
TEST_F(GrpcChannelTest, CommonNameIsReadAgainOnlyWhenTheCertificateChanges) {
  const std::string bin = Cert("counting_bin");
  const std::string count = Cert("openssl_runs");
  std::filesystem::create_directories(bin);
  std::filesystem::remove(count);
  const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin";
  {
    std::ofstream tool(bin + "/openssl");
    tool << "#!/bin/sh\necho run >> '" << count << "'\nPATH='" << path << "' exec openssl \"$@\"\n";
  }
  std::filesystem::permissions(bin + "/openssl", std::filesystem::perms::owner_all);
  struct PathBack {
    std::string old;
    ~PathBack() { setenv("PATH", old.c_str(), 1); }
  } path_back{path};
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  auto runs = [&] {
    std::ifstream in(count);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };
  auto copy = [](const std::string &from, const std::string &to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
  };
  const std::string cert = Cert("cn_case.pem");
  copy(Cert("chain.pem"), cert);
  UseCerts(cert, Cert("ca.crt"));
  char cn[1024] = {0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(get_cn(cn, sizeof(cn)), UVO_GRPC_OK);
    EXPECT_STREQ(cn, "norvane agent");
  }
  EXPECT_EQ(runs(), 1);

  copy(Cert("ca.crt"), cert);  // the same file, another certificate
  ASSERT_EQ(get_cn(cn, sizeof(cn)), UVO_GRPC_OK);
  const std::string ca_cn = cn;
  EXPECT_NE(ca_cn, "norvane agent");
  EXPECT_FALSE(ca_cn.empty());
  ASSERT_EQ(get_cn(cn, sizeof(cn)), UVO_GRPC_OK);
  EXPECT_EQ(cn, ca_cn);
  EXPECT_EQ(runs(), 2);

  UseCerts(Cert("nocn.crt"), Cert("ca.crt"));  // no name: asked again each time
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(get_cn(cn, sizeof(cn)), UVO_GRPC_OK);
    EXPECT_STREQ(cn, "");
  }
  EXPECT_EQ(runs(), 4);

  UseCerts(cert, Cert("ca.crt"));  // back to the file named before, unchanged: its name was kept
  ASSERT_EQ(get_cn(cn, sizeof(cn)), UVO_GRPC_OK);
  EXPECT_EQ(cn, ca_cn);
  EXPECT_EQ(runs(), 4);
}

// Without a common name the server's name cannot be matched: no channel, even with the right CA.
TEST_F(GrpcChannelTest, CertificateWithoutCommonNameGivesNoChannel) {
  auto &server = StartServer();
  Target(server);
  grpc_channel_TEST_set_connect_wait_ms(1000);
  UseCerts(Cert("nocn.crt"), Cert("ca.crt"));
  EXPECT_EQ(get_manager_grpc_channel(), nullptr);
}

TEST_F(GrpcChannelTest, TwoThreadsShareOneCreation) {
  auto &server = StartServer();
  Target(server);
  std::shared_ptr<grpc::Channel> a, b;
  std::thread t1([&] { a = get_manager_grpc_channel(); });
  std::thread t2([&] { b = get_manager_grpc_channel(); });
  t1.join();
  t2.join();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
}

TEST_F(GrpcChannelTest, NewManageAddressRetargetsTheNextCall) {
  auto &first = StartServer("127.0.0.1");
  auto &second = StartServer("127.0.0.2");
  Target(first);
  auto old_channel = get_manager_grpc_channel();
  ASSERT_NE(old_channel, nullptr);
  g_agent_sys_val.grpc_manager_port = second.port();
  manage_ip_cfg_changed("127.0.0.2");
  auto channel = get_manager_grpc_channel();
  ASSERT_NE(channel, nullptr);
  EXPECT_NE(channel, old_channel);
  EXPECT_EQ(get_manager_grpc_channel(), channel);
}

TEST(GrpcAddressTest, TargetFromIpAndPort) {
  struct Case {
    const char *ip;
    int port;
    const char *addr;
  };
  const Case cases[] = {{"fd00::10", 10533, "[fd00::10]:10533"}, {"10.0.0.5", 10533, "10.0.0.5:10533"}};
  for (const Case &c : cases) {
    char addr[GRPC_ADDR_LEN];
    ASSERT_EQ(make_grpc_addr_str(c.ip, c.port, addr, sizeof(addr)), 0);
    EXPECT_STREQ(addr, c.addr);
  }
}

}  // namespace
