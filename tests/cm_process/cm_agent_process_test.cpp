// The node's CM agent in this program and a storage process (nrv_cm_process, a child) on the node
// monitor's socket under one sandbox root, against three fake CM servers: the process opens its client
// and registers, the agent asks for its sessions and takes the CM client's own answer, and the process's
// fault reaches the servers that answer named. In a network namespace of the program's own the agent
// speaks from 192.0.2.5, an address the machine itself need not have; where the kernel refuses a
// namespace it speaks from 127.0.0.1 and the address case is skipped. The agent has no stop: one run
// for the whole program, the cases in their order.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/cm_client_types.h"
#include "cm_agent.h"
#include "cm_agent_test_util.h"
#include "cm_process/cm_process_child.h"
#include "common/cm_test_util.h"
#include "fake_cms/fake_cm_cluster.h"
#include "olm.h"
#include "tvax_await.h"

namespace {

using nrv_test::Words;

constexpr const char *kOwnAddress = "192.0.2.5";
bool g_own_address = false;  // the program runs in its own namespace, kOwnAddress on its loop-back
std::string g_root;          // removed when the program ends

// Moves the process (before it starts a thread) into a new network namespace with "lo" up and
// kOwnAddress as a second address of it. False when the kernel refuses the namespace or the address.
bool OwnNamespaceWithAddress() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq lo{};
  strcpy(lo.ifr_name, "lo");
  bool ok = ioctl(fd, SIOCGIFFLAGS, &lo) == 0;
  lo.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &lo) == 0;
  ifreq alias{};
  strcpy(alias.ifr_name, "lo:1");
  auto *in = reinterpret_cast<sockaddr_in *>(&alias.ifr_addr);
  in->sin_family = AF_INET;
  ok = ok && inet_pton(AF_INET, kOwnAddress, &in->sin_addr) == 1 && ioctl(fd, SIOCSIFADDR, &alias) == 0;
  close(fd);
  return ok;
}

// The established TCP connections of this namespace from address to port on 127.0.0.1.
size_t ConnectionsFrom(const char *address, uint16_t port) {
  in_addr from{};
  in_addr to{};
  if (inet_pton(AF_INET, address, &from) != 1 || inet_pton(AF_INET, "127.0.0.1", &to) != 1) return 0;
  char want_to[32];
  snprintf(want_to, sizeof want_to, "%08X:%04X", to.s_addr, port);
  char want_from[16];
  snprintf(want_from, sizeof want_from, "%08X:", from.s_addr);
  std::ifstream tcp("/proc/self/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the heading
  size_t n = 0;
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state;
    if (!(in >> slot >> local >> remote >> state)) continue;
    n += local.rfind(want_from, 0) == 0 && remote == want_to && state == "01";  // ESTABLISHED
  }
  return n;
}

class CmAgentWithProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new cm_test::SandboxRoot();
    g_root = root_->path();
    std::filesystem::create_directories(root_->path() + "/var/run/olm");
    std::filesystem::create_directories(root_->path() + "/proc");
    std::ofstream(root_->path() + "/proc/cpuinfo") << "flags : fpu\n";  // a physical machine
    cluster_ = new nrv_test::FakeCmCluster();
    ASSERT_TRUE(cluster_->Start(900, CM_DEFAULT_GROUP_NAME));
    for (size_t i = 0; i < cluster_->size(); ++i) (*cluster_)[i].fault->ack = nrv_test::FakeFaultAck::kSession;
    const std::string text = "12:" + std::string(g_own_address ? kOwnAddress : "127.0.0.1") + ":9000";
    ASSERT_EQ(0, CMA_initAgent(text.c_str()));
    child_ = new nrv_test::CmProcessChild(std::string(NRV_BIN_DIR) + "/nrv_cm_process");
  }
  static void TearDownTestSuite() {
    delete child_;  // quits: the child closes its client before the servers go
    child_ = nullptr;
    delete cluster_;
    cluster_ = nullptr;
    // The root stays until the program ends: the agent's threads never do.
  }

  static std::string Ask(const std::string &request) { return child_->Ask(request); }
  static nrv_test::FakeCmClusterServer &Server(size_t i) { return (*cluster_)[i]; }

  static constexpr uint32_t kLs = 7;
  static inline cm_test::SandboxRoot *root_ = nullptr;
  static inline nrv_test::FakeCmCluster *cluster_ = nullptr;
  static inline nrv_test::CmProcessChild *child_ = nullptr;
};

// Registered, the process is asked for its sessions (again each 500 ms until an answer is good): its CM
// client's answer names the master's session and the three servers, and the agent's record turns NORMAL.
TEST_F(CmAgentWithProcess, TheAgentTakesTheSessionTheClientAnswers) {
  ASSERT_TRUE(child_ != nullptr && child_->started());
  ASSERT_EQ(1u, Words(Ask("open ls " + cluster_->hosts() + " " + std::to_string(kLs))).size());
  ASSERT_TRUE(tvax_test::await([] {
    const std::vector<std::string> events = Words(Ask("events"));
    return std::count(events.begin(), events.end(), std::to_string(CM_EVENT_TYPE_CONNECT)) == 1;
  }));
  ASSERT_EQ("ok", Ask("register 1"));
  ASSERT_TRUE(tvax_test::await([] { return cma_test::InState(kLs, CM_AGENT_STATE_NORMAL); }));
  const cma_test::Snap s = cma_test::Inst(kLs);
  const CM_AGENT_CMC_MAP_INFO_S &slot = s.rec.conInfo.cmcInfo[0];
  EXPECT_EQ(Server(0).fake->session, slot.cmSession);
  ASSERT_EQ(3u, slot.cm_num);
  std::vector<uint32_t> named;
  for (uint32_t i = 0; i < slot.cm_num; ++i) named.push_back(slot.server_ip[i].ls_id);
  std::sort(named.begin(), named.end());
  EXPECT_EQ((std::vector<uint32_t>{Server(0).ls_id, Server(1).ls_id, Server(2).ls_id}), named);
}

// The process's fault: each server of its session gets one report with that session, acknowledges it,
// and the agent's record goes.
TEST_F(CmAgentWithProcess, TheProcessFaultReachesTheServersOfItsSession) {
  ASSERT_TRUE(cma_test::InState(kLs, CM_AGENT_STATE_NORMAL)) << "the first case brought the process in";
  ASSERT_EQ("ok", Ask("report " + std::to_string(OLM_CHAIN_FAULT) + " 1"));
  for (size_t i = 0; i < cluster_->size(); ++i) {
    ASSERT_TRUE(Server(i).fault->WaitForReports(1, std::chrono::seconds(60))) << i;
    const nrv_test::FakeFaultReport r = Server(i).fault->Reports()[0];
    EXPECT_EQ(kLs, r.ls_id);
    EXPECT_EQ(1u, r.version);
    EXPECT_EQ(Server(0).fake->session, r.session);
  }
  EXPECT_TRUE(tvax_test::await([] { return !cma_test::Inst(kLs).present && !cma_test::Inst(kLs, true).present; }));
}

// The reports left from loop-back: the agent names its own address for its connections to the servers,
// which a node's are bound to, but this program is a sandbox (NORVANE_ROOT set), whose sockets bind
// loop-back addresses only (bindrule/bind_rule.h), whatever address the agent names.
TEST_F(CmAgentWithProcess, ASandboxAgentSpeaksFromLoopBackWhateverItsOwnAddress) {
  // Skipped where the kernel refuses this run a network namespace (an ordinary user's run): the agent's
  // own address is then 127.0.0.1 itself, and a connection from loop-back shows nothing about the rule.
  if (!g_own_address) GTEST_SKIP() << "the kernel refused a network namespace: the agent's address is 127.0.0.1";
  for (size_t i = 0; i < cluster_->size(); ++i) {
    ASSERT_GE(Server(i).fault->Count(), 1u) << "the fault case ran";
    EXPECT_EQ(ConnectionsFrom(kOwnAddress, Server(i).srv.port()), 0u) << i;
    EXPECT_GE(ConnectionsFrom("127.0.0.1", Server(i).srv.port()), 1u) << i;
  }
}

}  // namespace

// The agent has no stop: its threads run to the end of the process. After the cases the monitor's
// library is stopped, the leak check runs, and the process ends without running destructors under
// those threads.
extern "C" void __lsan_do_leak_check(void) __attribute__((weak));
int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  g_own_address = OwnNamespaceWithAddress();
  const int rc = RUN_ALL_TESTS();
  olm_msg_stop();
  if (!g_root.empty()) std::filesystem::remove_all(g_root);
  if (__lsan_do_leak_check != nullptr) __lsan_do_leak_check();
  fflush(nullptr);
  _exit(rc);
}
