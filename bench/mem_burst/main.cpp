// bench_mem_burst [--connections N] [--threads N] [--after-seconds N]
// bench_mem_burst --bodies N [--body-mib M] [--after-seconds N]
//
// The idle agent's resident memory after a burst of TLS connections. It lays a sandbox root, starts
// the agent of the same build, reads its VmRSS after start, then opens N (5,000) connections to the TLS
// port from T (16) threads, each handshaken with the client certificate and held open, reads VmRSS with
// all of them held, closes them all and reads VmRSS once a second for --after-seconds (20).
// With --bodies, instead: N requests one after the other over TLS, each with a body of M MiB (16, the
// most a frame carries), each answered before the next, then VmRSS once a second as above.
// Exit status 1 when something could not be set up.
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "agent_harness.h"
#include "common/tls_load.h"

using namespace agent_prog;

namespace {

struct Options {
  int connections = 5000;
  int threads = 16;
  int after_seconds = 20;
  int bodies = 0;  // with a count: large bodies instead of held connections
  int body_mib = 16;
};

struct Held {
  int fd;
  SSL *ssl;
};

// A TLS connection to the port, handshaken; {-1, null} when it failed.
Held Open(SSL_CTX *ctx, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
    if (fd >= 0) close(fd);
    return {-1, nullptr};
  }
  SSL *ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_connect(ssl) != 1) {
    SSL_free(ssl);
    close(fd);
    return {-1, nullptr};
  }
  return {fd, ssl};
}

double RssMiB(pid_t pid) { return ProcStatusKb(pid, "VmRSS") / 1024.0; }

// VmRSS once a second for the given seconds.
void AfterSeconds(pid_t pid, int seconds, const char *since) {
  for (int s = 1; s <= seconds; ++s) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    printf("%2d s after %s: VmRSS %.1f MiB\n", s, since, RssMiB(pid));
    fflush(stdout);
  }
}

int Usage() {
  fprintf(stderr,
          "usage: bench_mem_burst [--connections N] [--threads N] [--after-seconds N]\n"
          "       bench_mem_burst --bodies N [--body-mib M] [--after-seconds N]\n");
  return 1;
}

// N requests of an unknown type (answered at once, after the whole body was read), each with a body of
// the given size; false when one is not answered.
bool SendBodies(const Sandbox &box, pid_t pid, const Options &o) {
  const uint32_t length = std::min<uint32_t>(static_cast<uint32_t>(o.body_mib) << 20, 0xFFFFFF);
  const std::string frame = Frame(0x7777, 0, std::string(length, 'b'));
  Client client(box);
  for (int i = 1; i <= o.bodies; ++i) {
    Reply r = client.Tls(frame, std::chrono::seconds(60));
    if (!r.Answered()) {
      fprintf(stderr, "body %d not answered: %s\n", i, r.Describe().c_str());
      return false;
    }
  }
  printf("%d bodies of %u bytes answered: VmRSS %.1f MiB\n", o.bodies, length, RssMiB(pid));
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    int v = atoi(argv[++i]);
    if (v <= 0) return Usage();
    if (a == "--connections") {
      o.connections = v;
    } else if (a == "--threads") {
      o.threads = v;
    } else if (a == "--after-seconds") {
      o.after_seconds = v;
    } else if (a == "--bodies") {
      o.bodies = v;
    } else if (a == "--body-mib") {
      o.body_mib = v;
    } else {
      return Usage();
    }
  }
  RaiseFdLimit();
  Sandbox box;
  AgentProcess agent(&box);
  const std::string why = LayAndStart(box, agent);
  if (!why.empty()) {
    fprintf(stderr, "cannot start the agent: %s\n", why.c_str());
    return 1;
  }
  SSL_CTX *ctx = bench_load::ClientCtx(box);
  if (ctx == nullptr) {
    fprintf(stderr, "cannot load the client certificate\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  printf("agent pid %d: VmRSS after start %.1f MiB\n", agent.pid(), RssMiB(agent.pid()));
  if (o.bodies > 0) {
    SSL_CTX_free(ctx);
    if (!SendBodies(box, agent.pid(), o)) return 1;
    AfterSeconds(agent.pid(), o.after_seconds, "the last answer");
    return agent.Alive() ? 0 : 1;
  }

  std::mutex mu;
  std::vector<Held> held;
  std::atomic<int> failed{0};
  const auto t0 = bench_load::Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < o.threads; ++t) {
    const int share = o.connections / o.threads + (t < o.connections % o.threads ? 1 : 0);
    workers.emplace_back([&, share] {
      for (int i = 0; i < share; ++i) {
        Held h = Open(ctx, box.tls_port());
        if (h.ssl == nullptr) {
          ++failed;
          continue;
        }
        std::lock_guard<std::mutex> lock(mu);
        held.push_back(h);
      }
    });
  }
  for (std::thread &w : workers) w.join();
  const double open_s = std::chrono::duration<double>(bench_load::Clock::now() - t0).count();
  printf("%zu connections handshaken and held (%d failed) in %.1f s: VmRSS %.1f MiB\n", held.size(), failed.load(),
         open_s, RssMiB(agent.pid()));
  for (Held &h : held) {
    SSL_free(h.ssl);
    close(h.fd);
  }
  held.clear();
  AfterSeconds(agent.pid(), o.after_seconds, "they closed");
  SSL_CTX_free(ctx);
  return agent.Alive() ? 0 : 1;
}
