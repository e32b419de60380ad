// bench_mgmt_load [--seconds N] [--clients N] [--idle-seconds N]
//
// The agent's management ports under load, side by side with nginx in the same run. Each request is
// one connection, as the management protocol has it: connect, (TLS handshake with the client
// certificate), one request, read the answer until the server closes. N concurrent clients (16) loop
// for --seconds (5) per phase after a one-second warm-up; connections per second and p50/p99 latency
// (connect to end of answer) are printed per phase, and every connection that did not bring a whole
// answer is counted as dropped.
//   agent plain: tool code 0x511 on the plain port (the only codes it takes there while TLS is on)
//   agent TLS:   0xF4C (verification switch) on the TLS port
//   nginx:       one worker on loop-back, a fixed 2-byte answer with the connection closed; its TLS
//                server uses the agent's certificate chain and key, TLS 1.2, the agent's cipher list and
//                requires the same client certificate.
// Before the load, the agent's resident memory after start and its CPU over --idle-seconds (60) idle.
// Exit status 2 when a connection was dropped, 1 when something could not be set up.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "agent_harness.h"
#include "common/mgmt_probe.h"
#include "common/tls_load.h"

using namespace agent_prog;
using bench_load::ClientCtx;
using bench_load::Clock;
using bench_load::CpuTicks;
using bench_load::OneRequest;
using bench_load::StartNginx;
using bench_load::Target;
using bench_load::NginxProcess;
using bench_load::PhaseResult;

namespace {

struct Options {
  int seconds = 5;
  int clients = 16;
  int idle_seconds = 60;
};

PhaseResult RunPhase(const Target &t, int clients, int seconds) {
  return bench_load::RunPhase(clients, seconds, [&] { return OneRequest(t); });
}

int Usage() {
  fprintf(stderr, "usage: bench_mgmt_load [--seconds N] [--clients N] [--idle-seconds N]\n");
  return 1;
}

}  // namespace

// The resident pages apart: the agent's own (anonymous) and those of mapped files and shared memory,
// where the default shared-memory instance's formatted pages count.
static void PrintRssParts(pid_t pid) {
  long anon = ProcStatusKb(pid, "RssAnon");
  long shared = ProcStatusKb(pid, "RssFile") + ProcStatusKb(pid, "RssShmem");
  printf("  of which anonymous %.1f MiB, mapped files and shared memory %.1f MiB\n", anon / 1024.0, shared / 1024.0);
}

int main(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    int v = atoi(argv[++i]);
    if (v < 0 || (v == 0 && a != "--idle-seconds")) return Usage();
    if (a == "--seconds") {
      o.seconds = v;
    } else if (a == "--clients") {
      o.clients = v;
    } else if (a == "--idle-seconds") {
      o.idle_seconds = v;
    } else {
      return Usage();
    }
  }
  Sandbox box;
  AgentProcess agent(&box);
  std::string why = LayAndStart(box, agent);
  if (!why.empty()) {
    fprintf(stderr, "cannot start the agent: %s\n", why.c_str());
    return 1;
  }
  printf("agent %s/norvane_agent, pid %d, ports %d (plain) and %d (TLS)\n", BinDir().c_str(), agent.pid(), box.port(),
         box.tls_port());

  std::this_thread::sleep_for(std::chrono::seconds(2));
  long rss_start = ProcStatusKb(agent.pid(), "VmRSS");
  long threads = ProcStatusKb(agent.pid(), "Threads");
  long long cpu0 = CpuTicks(agent.pid());
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(o.idle_seconds));
  long long cpu1 = CpuTicks(agent.pid());
  double idle_s = std::chrono::duration<double>(Clock::now() - t0).count();
  double idle_pct = idle_s > 0 ? 100.0 * static_cast<double>(cpu1 - cpu0) / sysconf(_SC_CLK_TCK) / idle_s : 0;
  long rss_idle = ProcStatusKb(agent.pid(), "VmRSS");
  printf("agent after start: VmRSS %.1f MiB, %ld threads; idle %.0f s: CPU %.3f %% of one core, VmRSS %.1f MiB\n",
         rss_start / 1024.0, threads, idle_s, idle_pct, rss_idle / 1024.0);
  PrintRssParts(agent.pid());

  NginxProcess nginx;
  int nginx_port = PickPortPair();
  if (nginx_port < 0 || !StartNginx(box, nginx_port, &nginx, &why)) {
    fprintf(stderr, "cannot start nginx: %s\n", why.c_str());
    return 1;
  }
  SSL_CTX *ctx = ClientCtx(box);
  if (ctx == nullptr) {
    fprintf(stderr, "cannot load the client certificate\n");
    return 1;
  }
  const std::string http = "GET / HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n";
  const Target targets[] = {
      {"agent plain (0x511)", box.port(), nullptr, Frame(0x511), false},
      {"nginx plain", nginx_port, nullptr, http, true},
      {"agent TLS (0xF4C)", box.tls_port(), ctx, Frame(0xF4C), false},
      {"nginx TLS", nginx_port - 1, ctx, http, true},
  };
  printf("%d clients, one request per connection, %d s per phase after 1 s warm-up\n\n", o.clients, o.seconds);
  printf("| target | connections/s | p50 ms | p99 ms | answered | dropped |\n|---|---|---|---|---|---|\n");
  PhaseResult res[4];
  long long dropped = 0;
  for (int i = 0; i < 4; ++i) {
    res[i] = RunPhase(targets[i], o.clients, o.seconds);
    dropped += res[i].dropped;
    printf("| %s | %.0f | %.2f | %.2f | %lld | %lld |\n", targets[i].name.c_str(), res[i].per_second, res[i].p50_ms,
           res[i].p99_ms, res[i].done, res[i].dropped);
    fflush(stdout);
  }
  printf("\nagent / nginx rate: plain %.2f, TLS %.2f (goal: at least 1.0 each, nothing dropped)\n",
         res[0].per_second / res[1].per_second, res[2].per_second / res[3].per_second);
  long nginx_rss = ProcStatusKb(nginx.pid(), "VmRSS") + std::max(0L, ProcStatusKb(nginx.Worker(), "VmRSS"));
  printf("after the load: agent VmRSS %.1f MiB (nginx master + worker %.1f MiB)\n",
         ProcStatusKb(agent.pid(), "VmRSS") / 1024.0, nginx_rss / 1024.0);
  PrintRssParts(agent.pid());
  bool alive = agent.Alive();
  if (!alive) printf("the agent died under load\n");
  SSL_CTX_free(ctx);
  return dropped != 0 || !alive ? 2 : 0;
}
