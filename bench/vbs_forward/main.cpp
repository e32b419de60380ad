// bench_vbs_forward [--seconds N] [--clients N] [--pending N] [--own-certificate-only]
//
// Forwarding of the management service's 0x55 to a VBS, side by side with nginx's stream proxy in the
// same run, and the agent's memory per pending forwarded request.
//   agent: N concurrent clients (16) each loop: TLS connection to the agent's port, one 0x55 request
//          for the sandbox's manager, read the answer until the agent closes. The agent forwards it to
//          the node's one VBS (a fake on loop-back that answers at once) on a connection of its own.
//   nginx: one worker, a stream server with the agent's TLS material (its certificate chain, key, cipher
//          list, client certificate required; TLS 1.2 or 1.3, so both sides negotiate the same version,
//          printed at the start) relaying each client connection to
//          the same fake VBS on a fresh upstream connection; each client sends what the agent sends the
//          VBS (the 98-byte handshake head, then the request head and its 104-byte body) and reads the
//          handshake answer and the VBS's answer.
// Requests per second and p50/p99 (connect to end of answer) per phase, after a one-second warm-up;
// every request without a whole answer counts as dropped. Then the fake VBS falls silent for 0x55,
// --pending (4,000) requests are left pending in the agent, and the growth of its resident memory
// divided by their number is printed, and beside it the share of an idle TLS connection (as many
// connections again, handshake only, opened while the pending ones are held). Last, the same count of
// handshake-only connections to a bare OpenSSL server with the agent's TLS settings (this program
// again, run with --bare-server) gives what the library alone holds per connection, once for a client
// that sends its CA certificate too and once for one that sends its own certificate only. With
// --own-certificate-only the benchmark's client sends only its own certificate in every phase.
// Exit status 2 when a request was dropped or the agent died, 1 when something could not be set up.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "agent_harness.h"
#include "common/tls_load.h"
#include "rivnet/nrv_message_head.h"

using namespace agent_prog;
using bench_load::ClientCtx;
using bench_load::Clock;
using bench_load::NginxProcess;
using bench_load::PhaseResult;

namespace {

constexpr uint32_t kVbsApi = 0x29000005;        // what 0x55 becomes at the VBS
constexpr uint32_t kVbsStatusQuery = 0x29A00528;  // the monitor cycle's question
struct Options {
  int seconds = 5;
  int clients = 16;
  int pending = 4000;
  bool own_certificate_only = false;  // the client sends its certificate without its CA's
};

nrv_message_head_t Head(uint64_t id, uint32_t cmd, uint32_t body_len) {
  nrv_message_head_t h{};
  h.magic = NRV_MSG_MAGIC;
  h.version = NRV_MSG_VERSION;
  h.request_id = id;
  h.cmd_type = cmd;
  h.handle_id = NRV_MSG_HANDLE_ID;
  if (body_len > 0) {
    h.seg_num = 1;
    h.seg_desc[0].type = 1;
    h.seg_desc[0].length = body_len;
  }
  return h;
}

// ---- the fake VBS: one epoll thread; handshake, then answers at once (or holds 0x55 when silent) ----

class FakeVbs {
 public:
  bool Start() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listen_, 4096) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
      return false;
    }
    port_ = ntohs(a.sin_port);
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listen_;
    epoll_ctl(ep_, EPOLL_CTL_ADD, listen_, &ev);
    thread_ = std::thread([this] { Loop(); });
    return true;
  }
  ~FakeVbs() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto &c : conns_) close(c.first);
    if (listen_ >= 0) close(listen_);
    if (ep_ >= 0) close(ep_);
  }
  int port() const { return port_; }
  void SetSilent(bool s) { silent_ = s; }
  long long Count(uint32_t cmd) const { return cmd == kVbsApi ? api_ : status_; }

 private:
  struct Conn {
    std::string in;
    bool greeted = false;
  };
  void Loop() {
    epoll_event evs[256];
    while (!stop_) {
      int n = epoll_wait(ep_, evs, 256, 100);
      for (int i = 0; i < n; ++i) {
        int fd = evs[i].data.fd;
        if (fd == listen_) {
          for (int c; (c = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
            int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = c;
            epoll_ctl(ep_, EPOLL_CTL_ADD, c, &ev);
            conns_[c];
          }
          continue;
        }
        if (!Read(fd)) {
          epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
          close(fd);
          conns_.erase(fd);
        }
      }
    }
  }
  // False when the peer closed.
  bool Read(int fd) {
    Conn &c = conns_[fd];
    char buf[8192];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n == 0) return false;
      if (n < 0) break;
      c.in.append(buf, static_cast<size_t>(n));
    }
    while (c.in.size() >= NRV_MSG_HEAD_LEN) {
      nrv_message_head_t h;
      memcpy(&h, c.in.data(), sizeof h);
      uint64_t body = 0;
      for (uint32_t s = 0; s < h.seg_num && s < NRV_MSG_SEG_MAX; ++s) body += h.seg_desc[s].length;
      if (c.in.size() < NRV_MSG_HEAD_LEN + body) break;
      c.in.erase(0, NRV_MSG_HEAD_LEN + body);
      std::string out;
      const uint32_t cmd = h.cmd_type;
      if (!c.greeted) {
        c.greeted = true;
        nrv_message_head_t ack = Head(h.request_id, NRV_CMD_NEGOTIATION_ACK, 0);
        out.assign(reinterpret_cast<const char *>(&ack), sizeof ack);
      } else {
        if (cmd == kVbsApi) ++api_;
        if (cmd == kVbsStatusQuery) ++status_;
        if (cmd == kVbsApi && silent_) continue;
        std::string answer(4, '\0');  // return code 0
        answer += std::string(16, 'r');
        nrv_message_head_t a = Head(h.request_id, cmd, static_cast<uint32_t>(answer.size()));
        out.assign(reinterpret_cast<const char *>(&a), sizeof a);
        out += answer;
      }
      if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return false;
    }
    return true;
  }

  int listen_ = -1, ep_ = -1, port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false}, silent_{false};
  std::atomic<long long> api_{0}, status_{0};
  std::map<int, Conn> conns_;
};

// ---- the load ----

struct Target {
  std::string name;
  int port;
  std::string request;
  size_t answer_len;  // bytes of a whole answer; 0: a management frame, its length in its head
};

bool WholeAnswer(const Target &t, const std::string &got) {
  if (t.answer_len != 0) return got.size() == t.answer_len;
  if (got.size() < 8) return false;
  uint32_t status = 0, len = 0;
  memcpy(&status, got.data(), 4);
  memcpy(&len, got.data() + 4, 4);
  return status == 0 && got.size() == 8 + static_cast<size_t>(len);
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One TLS connection, one request, the answer read to the end (management frame: until the agent
// closes; nginx: the known answer length, then this side closes).
bool OneRequest(SSL_CTX *ctx, const Target &t) {
  int fd = Connect(t.port);
  if (fd < 0) return false;
  bool ok = false;
  SSL *ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  std::string got;
  char buf[4096];
  if (SSL_connect(ssl) == 1 &&
      SSL_write(ssl, t.request.data(), static_cast<int>(t.request.size())) == static_cast<int>(t.request.size())) {
    for (int n; (t.answer_len == 0 || got.size() < t.answer_len) && (n = SSL_read(ssl, buf, sizeof buf)) > 0;) {
      got.append(buf, static_cast<size_t>(n));
    }
    ok = WholeAnswer(t, got);
  }
  ERR_clear_error();
  SSL_free(ssl);
  close(fd);
  return ok;
}

PhaseResult RunPhase(SSL_CTX *ctx, const Target &t, int clients, int seconds) {
  return bench_load::RunPhase(clients, seconds, [&] { return OneRequest(ctx, t); });
}

// ---- nginx's stream proxy ----

bool StartNginxStream(const Sandbox &box, int port, int upstream, SSL_CTX *ctx, const Target &probe,
                      NginxProcess *nginx, std::string *why) {
  if (!nginx->Prepare(box, why)) return false;
  const std::string &dir = nginx->dir();
  std::string conf = "load_module /usr/lib/nginx/modules/ngx_stream_module.so;\n" +
                     std::string(geteuid() == 0 ? "user root;\n" : "") +
                     "worker_processes 1;\n"
                     "worker_rlimit_nofile 20000;\n"
                     "daemon off;\n"
                     "pid " + dir + "/nginx.pid;\n"
                     "error_log " + dir + "/logs/error.log warn;\n"
                     "events { worker_connections 16000; }\n"
                     "stream {\n"
                     "  server {\n"
                     "    listen 127.0.0.1:" + std::to_string(port) + " ssl backlog=128;\n" +
                     nginx->SslLines("TLSv1.2 TLSv1.3") +
                     "    proxy_pass 127.0.0.1:" + std::to_string(upstream) + ";\n"
                     "  }\n"
                     "}\n";
  return nginx->Launch(conf, [&] { return OneRequest(ctx, probe); }, why);
}

// ---- memory per pending request ----

// Opens n TLS connections to the agent, each sending the request (if any) and then holding; the
// connections are handed back for the caller to close.
std::vector<std::pair<int, SSL *>> HoldRequests(SSL_CTX *ctx, int port, const std::string &request, int n,
                                                int threads) {
  std::vector<std::pair<int, SSL *>> held;
  std::mutex mu;
  std::vector<std::thread> ts;
  std::atomic<int> next{0};
  for (int t = 0; t < threads; ++t) {
    ts.emplace_back([&] {
      while (next.fetch_add(1) < n) {
        int fd = Connect(port);
        if (fd < 0) continue;
        SSL *ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) != 1 ||
            (!request.empty() && SSL_write(ssl, request.data(), static_cast<int>(request.size())) !=
                                     static_cast<int>(request.size()))) {
          ERR_clear_error();
          SSL_free(ssl);
          close(fd);
          continue;
        }
        std::lock_guard<std::mutex> lock(mu);
        held.emplace_back(fd, ssl);
      }
    });
  }
  for (auto &t : ts) t.join();
  return held;
}

// How often each line that goes with refusing or closing a request appears in the agent's run log.
struct Reason {
  const char *text;
  size_t count;
};

std::vector<Reason> RefusalReasons(const Sandbox &box) {
  std::vector<Reason> reasons = {
      {"msg que is full, no space, msg discard", 0},
      {"handle async or sdi message failed", 0},
      {"sent nothing for", 0},
      {"management connections at their bound", 0},
      {"bytes held for half-received requests at their bound", 0},
      {"ssl accept error", 0},
      {"read data from client failed", 0},
      {"no have activate client", 0},
      {"initconn failed", 0},
      {"async snd msg fail", 0},
      {"malloc agent node id fail", 0},
  };
  const std::string log = box.RunLog();
  for (Reason &r : reasons) {
    for (size_t at = log.find(r.text); at != std::string::npos; at = log.find(r.text, at + 1)) ++r.count;
  }
  return reasons;
}

// VmRSS's parts, KiB.
struct RssParts {
  long anon, file, shmem;
};
RssParts Parts(pid_t pid) {
  return {ProcStatusKb(pid, "RssAnon"), ProcStatusKb(pid, "RssFile"), ProcStatusKb(pid, "RssShmem")};
}

// ---- a bare OpenSSL server with the agent's TLS settings, for what the library alone holds ----

// Run as `bench_vbs_forward --bare-server LISTEN_FD DONE_FD SSL_DIR PASS_FILE` (started by
// StartBareServer): the agent's certificate chain, key, cipher list, trusted CA, client certificate
// required, record buffers released when empty; accepts and handshakes one connection at a time, holds
// every connection, and writes one byte to DONE_FD per finished handshake.
int BareServer(int listen_fd, int done_fd, const std::string &ssl_dir, const std::string &pass_file) {
  std::string pass = ReadFile(pass_file);
  while (!pass.empty() && (pass.back() == '\n' || pass.back() == '\r')) pass.pop_back();
  SSL_CTX *ctx = SSL_CTX_new(TLS_method());
  if (ctx == nullptr) return 1;
  SSL_CTX_set_default_passwd_cb_userdata(ctx, pass.data());
  SSL_CTX_set_default_passwd_cb(ctx, [](char *buf, int size, int, void *u) {
    int n = static_cast<int>(strnlen(static_cast<const char *>(u), static_cast<size_t>(size)));
    if (n >= size) return 0;
    memcpy(buf, u, static_cast<size_t>(n));
    return n;
  });
  if (SSL_CTX_set_cipher_list(ctx, bench_load::kAgentCiphers) != 1 ||
      SSL_CTX_use_certificate_chain_file(ctx, (ssl_dir + "/uvo_server.cer").c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, (ssl_dir + "/uvo_server.key").c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_load_verify_locations(ctx, (ssl_dir + "/rootCA.cer").c_str(), nullptr) != 1) {
    ERR_print_errors_fp(stderr);
    return 1;
  }
  SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  SSL_CTX_set_verify_depth(ctx, 4);
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  std::vector<SSL *> held;
  for (;;) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK) {
      held.push_back(ssl);
      char one = 1;
      if (write(done_fd, &one, 1) != 1) return 1;
    } else {
      ERR_clear_error();
      SSL_free(ssl);
      close(fd);
    }
  }
}

struct BareServerProc {
  pid_t pid = -1;
  int port = -1;
  int done = -1;  // read end: one byte per finished handshake
  ~BareServerProc() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (done >= 0) close(done);
  }
  // Waits until n more handshakes are finished (30 s at most).
  bool Await(size_t n) {
    char buf[4096];
    auto end = Clock::now() + std::chrono::seconds(30);
    while (n > 0 && Clock::now() < end) {
      ssize_t got = read(done, buf, std::min(n, sizeof buf));
      if (got > 0) {
        n -= static_cast<size_t>(got);
      } else if (got == 0) {
        return false;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return n == 0;
  }
};

bool StartBareServer(const std::string &ssl_dir, const std::string &pass_file, BareServerProc *out) {
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int p[2];
  if (lfd < 0 || bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(lfd, 4096) != 0 ||
      getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len) != 0 || pipe2(p, O_NONBLOCK) != 0) {
    if (lfd >= 0) close(lfd);
    return false;
  }
  fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) & ~O_NONBLOCK);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    signal(SIGPIPE, SIG_DFL);
    execl("/proc/self/exe", "bench_vbs_forward", "--bare-server", std::to_string(lfd).c_str(),
          std::to_string(p[1]).c_str(), ssl_dir.c_str(), pass_file.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  close(lfd);
  close(p[1]);
  out->pid = pid;
  out->done = p[0];
  out->port = ntohs(a.sin_port);
  return pid > 0;
}

// What OpenSSL alone holds per connection with the agent's settings: a bare server in a process of its
// own, n handshake-only connections from the benchmark's client (which sends its certificate and the
// CA's, the library's default chain), then n more from a client that sends its certificate only. Each
// lot stays open while the next is made, so no freed memory is reused.
void BareServerFigures(const Sandbox &box, const std::string &pass_file, int n, int clients) {
  BareServerProc bare;
  if (!StartBareServer(box.Path("/opt/kelvane/agent/conf/ssl"), pass_file, &bare)) {
    fprintf(stderr, "cannot start the bare TLS server\n");
    return;
  }
  SSL_CTX *chain = ClientCtx(box);
  SSL_CTX *leaf = ClientCtx(box);
  if (chain == nullptr || leaf == nullptr) {
    SSL_CTX_free(chain);
    SSL_CTX_free(leaf);
    return;
  }
  SSL_CTX_set_mode(leaf, SSL_MODE_NO_AUTO_CHAIN);
  std::vector<std::vector<std::pair<int, SSL *>>> lots;
  lots.push_back(HoldRequests(chain, bare.port, "", 1, 1));  // warms the server up
  long rss = lots.back().size() == 1 && bare.Await(1) ? ProcStatusKb(bare.pid, "VmRSS") : -1;
  const std::pair<SSL_CTX *, const char *> kinds[] = {{chain, "certificate and CA"}, {leaf, "certificate only"}};
  for (const auto &kind : kinds) {
    if (rss < 0) break;
    lots.push_back(HoldRequests(kind.first, bare.port, "", n, clients));
    const size_t got = lots.back().size();
    if (got == 0 || !bare.Await(got)) {
      fprintf(stderr, "the bare TLS server did not finish its handshakes\n");
      break;
    }
    long now = ProcStatusKb(bare.pid, "VmRSS");
    printf("bare OpenSSL server, the agent's TLS settings, client sends its %s: %.1f KiB per connection (%zu "
           "connections, handshake only)\n",
           kind.second, static_cast<double>(now - rss) / static_cast<double>(got), got);
    rss = now;
  }
  for (auto &lot : lots) {
    for (auto &h : lot) {
      SSL_free(h.second);
      close(h.first);
    }
  }
  SSL_CTX_free(chain);
  SSL_CTX_free(leaf);
}

int Usage() {
  fprintf(stderr, "usage: bench_vbs_forward [--seconds N] [--clients N] [--pending N] [--own-certificate-only]\n");
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 6 && strcmp(argv[1], "--bare-server") == 0) {
    return BareServer(atoi(argv[2]), atoi(argv[3]), argv[4], argv[5]);
  }
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--own-certificate-only") {
      o.own_certificate_only = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    int v = atoi(argv[++i]);
    if (v <= 0) return Usage();
    if (a == "--seconds") {
      o.seconds = v;
    } else if (a == "--clients") {
      o.clients = v;
    } else if (a == "--pending") {
      o.pending = v;
    } else {
      return Usage();
    }
  }
  signal(SIGPIPE, SIG_IGN);
  RaiseFdLimit();
  BecomeSubreaper();

  FakeVbs vbs;
  if (!vbs.Start()) {
    fprintf(stderr, "cannot start the fake VBS\n");
    return 1;
  }
  Sandbox box;
  AgentProcess agent(&box);
  std::string why = LayAndStart(box, agent, [&] {
    WriteFile(box.Path("/opt/norvane/vbs/conf/vbs_2102351SANDBOX0000001_config.cfg"),
              "[NRV_GLOBAL]\ng_cluster_id=1\n[NRV_MID_VBS]\nvbs_url=1:" + std::to_string(vbs.port()) + "\n");
  });
  if (!why.empty()) {
    fprintf(stderr, "cannot start the agent: %s\n", why.c_str());
    return 1;
  }
  printf("agent %s/norvane_agent, pid %d, TLS port %d; fake VBS on port %d\n", BinDir().c_str(), agent.pid(),
         box.tls_port(), vbs.port());
  // The monitor cycle marks the VBS running once it has answered a status query (a second query: the
  // first cycle's marks are stored).
  if (!WaitFor([&] { return vbs.Count(kVbsStatusQuery) >= 2; }, std::chrono::seconds(90))) {
    fprintf(stderr, "the monitor cycle never asked the VBS for its status\n");
    return 1;
  }
  SSL_CTX *ctx = ClientCtx(box);
  if (ctx == nullptr) {
    fprintf(stderr, "cannot load the client certificate\n");
    return 1;
  }
  if (o.own_certificate_only) SSL_CTX_set_mode(ctx, SSL_MODE_NO_AUTO_CHAIN);
  printf("the client sends %s\n", o.own_certificate_only ? "its own certificate only" : "its certificate and its CA's");
  // 0x55 for the sandbox's manager: the 16-byte address, then what the VBS gets (104 bytes).
  const std::string vbs_body = std::string(96, 'v') + std::string("\x01\x02\x03\x04", 4) + "tail";
  std::string ip = "127.0.0.1";
  ip.resize(16, '\0');
  const Target agent_target{"agent TLS, 0x55 forwarded", box.tls_port(), Frame(0x55, 0, ip + vbs_body), 0};
  nrv_message_head_t hs = Head(1, NRV_CMD_NEGOTIATION_REQ, 0);
  nrv_message_head_t rq = Head(2, kVbsApi, static_cast<uint32_t>(vbs_body.size()));
  const std::string relayed = std::string(reinterpret_cast<const char *>(&hs), sizeof hs) +
                              std::string(reinterpret_cast<const char *>(&rq), sizeof rq) + vbs_body;
  int nginx_port = PickPortPair();
  const Target nginx_target{"nginx stream proxy, fresh upstream", nginx_port, relayed,
                            2 * NRV_MSG_HEAD_LEN + 4 + 16};
  NginxProcess nginx;
  if (nginx_port < 0 || !StartNginxStream(box, nginx_port, vbs.port(), ctx, nginx_target, &nginx, &why)) {
    fprintf(stderr, "cannot start nginx: %s\n", why.c_str());
    return 1;
  }
  if (!OneRequest(ctx, agent_target)) {
    fprintf(stderr, "the agent does not forward 0x55 to the VBS\n");
    return 1;
  }
  for (const Target *t : {&agent_target, &nginx_target}) {
    auto one = HoldRequests(ctx, t->port, "", 1, 1);
    for (auto &h : one) {
      printf("%s: %s, %s\n", t->name.c_str(), SSL_get_version(h.second), SSL_get_cipher_name(h.second));
      SSL_free(h.second);
      close(h.first);
    }
  }

  printf("%d clients, one request per TLS connection, %d s per phase after 1 s warm-up\n\n", o.clients, o.seconds);
  printf("| target | requests/s | p50 ms | p99 ms | answered | dropped |\n|---|---|---|---|---|---|\n");
  PhaseResult res[2];
  const Target *targets[2] = {&agent_target, &nginx_target};
  long long dropped = 0;
  for (int i = 0; i < 2; ++i) {
    res[i] = RunPhase(ctx, *targets[i], o.clients, o.seconds);
    dropped += res[i].dropped;
    printf("| %s | %.0f | %.2f | %.2f | %lld | %lld |\n", targets[i]->name.c_str(), res[i].per_second, res[i].p50_ms,
           res[i].p99_ms, res[i].done, res[i].dropped);
    fflush(stdout);
  }
  printf("\nagent / nginx rate: %.2f (goal: at least 0.33, nothing dropped)\n", res[0].per_second / res[1].per_second);
  nginx.Stop();

  // Memory per pending request: the VBS holds every 0x55 from now on.
  vbs.SetSilent(true);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  long rss0 = ProcStatusKb(agent.pid(), "VmRSS");
  RssParts parts0 = Parts(agent.pid());
  long long api0 = vbs.Count(0x29000005);
  auto held = HoldRequests(ctx, box.tls_port(), agent_target.request, o.pending, o.clients);
  bool reached = WaitFor([&] { return vbs.Count(0x29000005) - api0 >= static_cast<long long>(held.size()); },
                         std::chrono::seconds(60));
  long long pending = vbs.Count(0x29000005) - api0;
  long rss1 = ProcStatusKb(agent.pid(), "VmRSS");
  RssParts parts1 = Parts(agent.pid());
  int fds = OpenFdCount(agent.pid());
  // A held connection on which the agent closed or sent application data was not kept pending (TLS
  // records without data, such as session tickets, do not count).
  size_t answered = 0;
  std::map<int32_t, size_t> statuses;  // of the answered ones; -1: closed without an answer
  for (auto &h : held) {
    fcntl(h.first, F_SETFL, fcntl(h.first, F_GETFL) | O_NONBLOCK);
    char head[8];
    int n = SSL_read(h.second, head, 1);
    if (n > 0 || SSL_get_error(h.second, n) == SSL_ERROR_ZERO_RETURN) {
      ++answered;
      int32_t status = -1;
      fcntl(h.first, F_SETFL, fcntl(h.first, F_GETFL) & ~O_NONBLOCK);
      if (n > 0 && SSL_read(h.second, head + 1, 3) == 3) {
        memcpy(&status, head, 4);
      }
      ++statuses[status];
    }
    ERR_clear_error();
  }
  if (answered > 0) {
    printf("held connections the agent answered or closed instead of keeping them pending: %zu (", answered);
    for (auto &st : statuses) printf(" status %d: %zu", st.first, st.second);
    printf(" )\n");
    // The run log is written in batches: wait until the lines of that many refusals are in.
    std::vector<Reason> reasons;
    WaitFor(
        [&] {
          reasons = RefusalReasons(box);
          size_t n = 0;
          for (const Reason &r : reasons) n += r.count;
          return n >= answered;
        },
        std::chrono::seconds(10));
    printf("agent run log:");
    for (const Reason &r : reasons) {
      if (r.count > 0) printf(" \"%s\" %zu;", r.text, r.count);
    }
    printf("\n");
  }
  printf("pending: %zu connections held, %lld requests reached the VBS%s; agent VmRSS %.1f -> %.1f MiB, %d fds\n",
         held.size(), pending, reached ? "" : " (not all within 60 s)", rss0 / 1024.0, rss1 / 1024.0, fds);
  if (pending > 0) {
    const double n = static_cast<double>(pending);
    printf("memory per pending request: %.1f KiB (goal: under 16 KiB; heap and other private %.1f, file %.1f, "
           "shared memory %.1f)\n",
           static_cast<double>(rss1 - rss0) / n, static_cast<double>(parts1.anon - parts0.anon) / n,
           static_cast<double>(parts1.file - parts0.file) / n, static_cast<double>(parts1.shmem - parts0.shmem) / n);
  }
  // The share of the TLS connection itself: as many connections again, handshake only, while the
  // pending ones are still held (so that no freed memory is reused).
  auto idle = HoldRequests(ctx, box.tls_port(), "", o.pending, o.clients);
  long rss2 = ProcStatusKb(agent.pid(), "VmRSS");
  if (!idle.empty()) {
    printf("of which the TLS connection: %.1f KiB each (%zu connections, handshake only; agent VmRSS %.1f MiB, %d fds)\n",
           static_cast<double>(rss2 - rss1) / static_cast<double>(idle.size()), idle.size(), rss2 / 1024.0,
           OpenFdCount(agent.pid()));
  }
  for (auto *list : {&held, &idle}) {
    for (auto &h : *list) {
      SSL_free(h.second);
      close(h.first);
    }
  }
  bool alive = agent.Alive();
  BareServerFigures(box, nginx.dir() + "/key.pass", o.pending, o.clients);
  if (!alive) printf("the agent died\n");
  SSL_CTX_free(ctx);
  return dropped != 0 || !alive || static_cast<int>(held.size()) != o.pending ? 2 : 0;
}
