// What the management-port benchmarks share: the agent's cipher list, a TLS client context with the
// sandbox's node certificate, a timed load phase of concurrent clients, and an nginx process laid in
// the sandbox with the agent's TLS material.
#ifndef BENCH_COMMON_TLS_LOAD_H
#define BENCH_COMMON_TLS_LOAD_H

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "agent_harness.h"

namespace bench_load {

using Clock = std::chrono::steady_clock;

inline constexpr char kAgentCiphers[] =
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-SHA256:"
    "ECDHE-ECDSA-AES256-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384";

struct PhaseResult {
  double per_second = 0;
  double p50_ms = 0, p99_ms = 0;
  long long done = 0, dropped = 0;
};

// `clients` threads call one_request in a loop, one second of warm-up, then `seconds` measured; a
// false return counts as dropped. window(true) and window(false) run as the measured window opens and
// closes (to sample what a server spent in it).
inline PhaseResult RunPhase(int clients, int seconds, const std::function<bool()> &one_request,
                            const std::function<void(bool)> &window = {}) {
  auto drive = [&](std::chrono::milliseconds length, std::vector<std::vector<double>> *lat,
                   std::atomic<long long> *drop) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&, i] {
        while (!stop.load(std::memory_order_relaxed)) {
          auto t0 = Clock::now();
          bool ok = one_request();
          double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
          if (ok) {
            (*lat)[i].push_back(ms);
          } else {
            drop->fetch_add(1);
          }
        }
      });
    }
    std::this_thread::sleep_for(length);
    stop = true;
    for (auto &th : threads) th.join();
  };
  std::vector<std::vector<double>> warm(clients), lat(clients);
  std::atomic<long long> warm_drop{0}, drop{0};
  drive(std::chrono::seconds(1), &warm, &warm_drop);
  if (window) window(true);
  auto start = Clock::now();
  drive(std::chrono::seconds(seconds), &lat, &drop);
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (window) window(false);
  std::vector<double> all;
  for (auto &v : lat) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  PhaseResult r;
  r.done = static_cast<long long>(all.size());
  r.dropped = drop.load() + warm_drop.load();
  r.per_second = static_cast<double>(all.size()) / elapsed;
  if (!all.empty()) {
    r.p50_ms = all[all.size() / 2];
    r.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return r;
}

inline SSL_CTX *ClientCtx(const agent_prog::Sandbox &box) {
  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr || SSL_CTX_load_verify_locations(ctx, box.CaFile().c_str(), nullptr) != 1 ||
      SSL_CTX_use_certificate_file(ctx, box.CertFile().c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, box.KeyFile().c_str(), SSL_FILETYPE_PEM) != 1) {
    return nullptr;
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Each connection is a full handshake, for the agent and nginx alike.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  return ctx;
}

// nginx in ROOT/nginx of the sandbox. Prepare writes the node key's password (enciphered in the
// sandbox) to a file of nginx's own; the caller then writes the configuration around SslLines and
// launches it.
class NginxProcess {
 public:
  ~NginxProcess() { Stop(); }
  bool Prepare(const agent_prog::Sandbox &box, std::string *why) {
    dir_ = box.Path("/nginx");
    if (system(("mkdir -p '" + dir_ + "/logs' '" + dir_ + "/tmp'").c_str()) != 0) {
      *why = "mkdir failed";
      return false;
    }
    ssl_ = box.Path("/opt/kelvane/agent/conf/ssl");
    agent_prog::RunResult pass =
        agent_prog::RunProgram({agent_prog::BinDir() + "/teska_tool", "decrypt",
                                box.Path("/opt/norvane/agent/conf/tesk/conf/primary_ks.key"), "50"},
                               agent_prog::ReadFile(ssl_ + "/uvo_ssl_password"));
    if (!pass.Exited(0)) {
      *why = "teska_tool decrypt failed: " + pass.err;
      return false;
    }
    agent_prog::WriteFile(dir_ + "/key.pass", pass.out);
    return true;
  }
  const std::string &dir() const { return dir_; }
  // The server lines of a TLS listener with the agent's chain, key, ciphers and client certificate.
  std::string SslLines(const std::string &protocols) const {
    return "    ssl_certificate " + ssl_ + "/uvo_server.cer;\n"
           "    ssl_certificate_key " + ssl_ + "/uvo_server.key;\n"
           "    ssl_password_file " + dir_ + "/key.pass;\n"
           "    ssl_protocols " + protocols + ";\n"
           "    ssl_ciphers " + kAgentCiphers + ";\n"
           "    ssl_client_certificate " + ssl_ + "/rootCA.cer;\n"
           "    ssl_verify_client on;\n"
           "    ssl_verify_depth 4;\n";
  }
  // Writes the configuration and starts nginx; true once ready() holds (10 s at most).
  bool Launch(const std::string &conf, const std::function<bool()> &ready, std::string *why) {
    agent_prog::WriteFile(dir_ + "/nginx.conf", conf);
    fflush(nullptr);  // the child must not write our buffered output a second time
    pid_ = fork();
    if (pid_ == 0) {
      signal(SIGPIPE, SIG_DFL);
      if (freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
      execl("/usr/sbin/nginx", "nginx", "-p", dir_.c_str(), "-c", (dir_ + "/nginx.conf").c_str(),
            static_cast<char *>(nullptr));
      _exit(127);
    }
    if (!agent_prog::WaitFor(ready, std::chrono::seconds(10))) {
      *why = "nginx does not answer: " + agent_prog::ReadFile(dir_ + "/logs/error.log");
      return false;
    }
    return true;
  }
  pid_t Worker() const {
    std::string children =
        agent_prog::ReadFile("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
    return atoi(children.c_str());
  }
  pid_t pid() const { return pid_; }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string dir_;
  std::string ssl_;
  pid_t pid_ = -1;
};

}  // namespace bench_load

#endif
