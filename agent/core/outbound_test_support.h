// Test support of the agent-core tests over real sockets: a laid sandbox root per test, a free port pair
// for its listeners, the management client and small file helpers.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/oru_sys_val.h"
#include "core/agent_epoll.h"
#include "core/agent_listen.h"
#include "core/agent_queue.h"
#include "core/agent_rx_conn.h"
#include "core/agent_threads.h"
#include "core/core_settings.h"
#include "norvane_tesk.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"
#include "run_program.h"

namespace nrv_outbound_test {

inline std::string run(const std::string &cmd, int *status = nullptr) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status != nullptr) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

inline std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void write_file(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

inline bool port_free(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
  close(fd);
  return ok;
}

// A port P with P and P - 1 free, for a laid root whose agent listens plain on P and TLS on P - 1; 0 when
// none was found. Taken below the kernel's ephemeral range: the agent binds the pair only later, and a
// port the kernel hands out meanwhile (other tests' servers and connections on port 0) would take it.
// Free now only: another test on the machine may pick and take it before the agent binds it
// (RunningCore::Start then picks again). The draws differ between processes started in one second.
inline int pick_port_pair() {
  int lo = 32768;
  if (FILE *f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (fscanf(f, "%d", &lo) != 1) lo = 32768;
    fclose(f);
  }
  const int first = 10000;
  if (lo - first < 100) return 0;
  unsigned seed = static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)) ^
                  static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int tries = 0; tries < 200; ++tries) {
    int p = first + 1 + static_cast<int>(rand_r(&seed) % static_cast<unsigned>(lo - first - 1));
    if (port_free(p) && port_free(p - 1)) return p;
  }
  return 0;
}

// Runs the management client with args (after --timeout 60), without a shell. What it writes to
// standard error is passed on to ours, so that a case whose client got no answer shows why; a client
// that could not be started fails the case.
inline NrvProgramRun run_mgmt_client(const std::vector<std::string> &args) {
  std::vector<std::string> argv{std::string(NRV_BIN_DIR) + "/nrv_mgmt_client", "--timeout", "60"};
  argv.insert(argv.end(), args.begin(), args.end());
  NrvProgramRun r = NrvRunProgram(argv, "", std::chrono::seconds(120));
  if (!r.err.empty()) fprintf(stderr, "%s", r.err.c_str());
  if (!r.why.empty()) ADD_FAILURE() << "nrv_mgmt_client: " << r.why;
  return r;
}

// Runs the management client with args (words separated by blanks) against the agent of a laid root:
// plain on port, or TLS on port - 1 with the client material in client_dir. Its standard output; its
// exit status in *status (-1 when it did not exit).
inline std::string mgmt_client(int port, const std::string &client_dir, const std::string &args, bool tls,
                               int *status = nullptr) {
  std::vector<std::string> argv = NrvWords(args);
  if (tls) {
    argv.insert(argv.end(), {"--tls", "--port", std::to_string(port - 1), "--ca", client_dir + "ca.crt", "--cert",
                             client_dir + "client.crt", "--key", client_dir + "client.key"});
  } else {
    argv.insert(argv.end(), {"--port", std::to_string(port)});
  }
  NrvProgramRun r = run_mgmt_client(argv);
  if (status != nullptr) *status = r.ExitCode();
  return r.out;
}

// A sandbox root laid by sandbox/lay (agent port `port`), with NORVANE_ROOT pointing at it.
class LaidRoot {
 public:
  // An empty root of our own: nothing the test does writes outside it. One made before (a case that lays
  // its root again) is removed first.
  // prefix names the temp folder after the suite that made it.
  void Bare(const char *prefix = "outbound") {
    Remove();
    root_ = NrvMakeTempRoot(std::string(prefix) + ".");
    ASSERT_NE(root_, "");
    setenv("NORVANE_ROOT", root_.c_str(), 1);
    ASSERT_EQ(oru_dir_init(), 0);
  }
  void Lay(int port, const char *prefix = "outbound") {
    Bare(prefix);
    ASSERT_TRUE(oru_test::LayRoot(root_, "", port));
    setenv("NORVANE_ROOT", root_.c_str(), 1);
    ASSERT_EQ(oru_dir_init(), 0);
  }
  ~LaidRoot() { Remove(); }
  const std::string &root() const { return root_; }
  std::string agent(const std::string &rel) const { return root_ + "/opt/kelvane/agent/" + rel; }
  std::string calls() const { return read_file(root_ + "/calls"); }
  void add_reply(const std::string &line) const {
    std::ofstream f(root_ + "/replies", std::ios::app);
    f << line << "\n";
  }

 private:
  void Remove() {
    if (root_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    (void)NORVANE_TESK_RemoveRootObjects(root_.c_str());
    root_.clear();
  }
  std::string root_;
};

// Agent settings of an agent core listening on port (plain) and port - 1 (TLS) on loop-back, with TLS
// on and verified; everything else zero.
inline void set_local_agent_settings(int port) {
  memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
  g_agent_sys_val.listen_port = port;
  snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "127.0.0.1");
  g_agent_sys_val.norvane_openssl_switch = 1;
  g_agent_sys_val.sys_openssl_ctx_verify = 1;
  g_agent_sys_val.agent_thread_check_timeout = 10;
  g_norvane_agent_init_success = 1;
  // Only a peer that stalls waits for this time-out, and no test here waits for one: it is long enough
  // that a client starved by a loaded machine between its connect and its request is not dropped.
  nrv_core::TEST_set_conn_timeout_ms(30000);
}

// The listeners, event loop and queue threads of the agent core, on the settings and the TLS context
// set up before Start(). The core keeps process-wide state: one running core per test process.
class RunningCore {
 public:
  // *port: the pair picked (pick_port_pair) and set as the settings' listen_port. Where another process
  // took a port of it between the pick and the listeners' bind (another run's agent on the machine), the
  // core would serve it only once that process let it go, and the case's clients would reach the other
  // process: the listeners are closed and the pair picked again (*port and listen_port with it) before
  // anything is served.
  void Start(int *port) {
    g_p_event_loop = ev_loop_init();
    ASSERT_NE(g_p_event_loop, nullptr);
    pending_msg_que_init();
    for (int tries = 0;; ++tries) {
      ASSERT_EQ(InitUvoTransportService(), 0);
      if (ListenersOpen()) break;
      ASSERT_LT(tries, 20) << "no pair of ports whose listeners could be opened";
      TEST_agent_transport_stop();
      *port = pick_port_pair();
      ASSERT_GT(*port, 1);
      g_agent_sys_val.listen_port = *port;
    }
    loop_thread_ = std::thread([] { ev_loop_dispatch(g_p_event_loop); });
    ASSERT_EQ(start_transport_thread_service(), 0);
    ASSERT_EQ(start_transport_openssl_service(), 0);
    ASSERT_EQ(start_req_que_thread_service(), 0);
    ASSERT_EQ(start_uvi_req_que_thread_service(), 0);
  }
  // Also after a Start() that failed half-way. With the listeners stopped, the loop first closes the
  // connections still in its table (those whose peers have left, and, within the socket time-out, any
  // other): a loop stopped before it has got to them would leave them to the process's end, where they
  // count as leaks.
  void Stop() {
    TEST_agent_transport_stop();
    if (loop_thread_.joinable()) {
      EXPECT_TRUE(AwaitConnectionsClosed())
          << nrv_core::rx_conn_count() << " connections still open on the loop at the end of the case";
      ev_loop_stop(g_p_event_loop);
      loop_thread_.join();
    }
  }

  // Whether every listening socket the listeners bind is open: none of the pair was held by another.
  static bool ListenersOpen() {
    for (agent_socket *s : {&g_agent_socket, &g_openssl_socket}) {
      for (int i = 0; i < s->socket_num && i < 2; ++i) {
        if (s->socket_fd[i] < 0 && !agent_socket_slot_repeats(s, i)) return false;
      }
    }
    return true;
  }

 private:
  // Twice the time-out: the sweep that closes a silent connection may itself run late on a loaded machine.
  static bool AwaitConnectionsClosed() {
    const auto end = std::chrono::steady_clock::now() + 2 * std::chrono::milliseconds(nrv_core::conn_timeout_ms());
    while (nrv_core::rx_conn_count() > 0) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  std::thread loop_thread_;
};

}  // namespace nrv_outbound_test
