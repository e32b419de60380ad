// What the management-port benchmarks share besides the load phase: one request on one connection
// (plain or TLS, answered by the agent's frame or nginx's HTTP), and a process's CPU time.
#ifndef BENCH_COMMON_MGMT_PROBE_H
#define BENCH_COMMON_MGMT_PROBE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "agent_harness.h"
#include "common/tls_load.h"

namespace bench_load {

struct Target {
  std::string name;
  int port;
  SSL_CTX *ctx;         // null for plain
  std::string request;  // bytes sent on each connection
  bool http;            // answer is HTTP (nginx) rather than a management frame
};

inline bool WholeAnswer(const Target &t, const std::string &got) {
  if (t.http) return got.rfind("HTTP/1.1 200", 0) == 0 && got.size() >= 2 && got.compare(got.size() - 2, 2, "ok") == 0;
  if (got.size() < 8) return false;
  uint32_t len = 0;
  memcpy(&len, got.data() + 4, 4);
  return got.size() == 8 + static_cast<size_t>(len);
}

// One connection, one request; true with a whole answer. The answer's first 8 bytes land in *head
// when given (the status and length of a management answer).
inline bool OneRequest(const Target &t, std::string *head = nullptr, int timeout_s = 10) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval tv{timeout_s, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(t.port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
    char buf[4096];
    if (t.ctx == nullptr) {
      if (send(fd, t.request.data(), t.request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(t.request.size())) {
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
        ok = WholeAnswer(t, got);
      }
    } else {
      SSL *ssl = SSL_new(t.ctx);
      SSL_set_fd(ssl, fd);
      if (SSL_connect(ssl) == 1 && SSL_write(ssl, t.request.data(), static_cast<int>(t.request.size())) ==
                                       static_cast<int>(t.request.size())) {
        for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        ok = WholeAnswer(t, got);
      }
      ERR_clear_error();
      SSL_free(ssl);
    }
  }
  close(fd);
  if (ok && head != nullptr) *head = got.substr(0, 8);
  return ok;
}

// utime + stime of the process (all its threads), in clock ticks; -1 when it is gone.
inline long long CpuTicks(pid_t pid) {
  std::string stat = agent_prog::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return -1;
  std::vector<std::string> f;
  size_t pos = close_paren + 2;
  while (pos < stat.size()) {
    size_t end = stat.find(' ', pos);
    if (end == std::string::npos) end = stat.size();
    f.push_back(stat.substr(pos, end - pos));
    pos = end + 1;
  }
  // Fields after the name start at "state" (field 3): utime is field 14, stime field 15.
  if (f.size() < 13) return -1;
  return atoll(f[11].c_str()) + atoll(f[12].c_str());
}

// One worker on port (plain) and port - 1 (TLS) with the sandbox's node material (after Prepare).
inline std::string NginxConf(int port, const NginxProcess &nginx) {
  const std::string &dir = nginx.dir();
  return std::string(geteuid() == 0 ? "user root;\n" : "") +
                     "worker_processes 1;\n"
                     "daemon off;\n"
                     "pid " + dir + "/nginx.pid;\n"
                     "error_log " + dir + "/logs/error.log warn;\n"
                     "events { worker_connections 4096; }\n"
                     "http {\n"
                     "  access_log off;\n"
                     "  keepalive_timeout 0;\n"
                     "  client_body_temp_path " + dir + "/tmp/body;\n"
                     "  proxy_temp_path " + dir + "/tmp/proxy;\n"
                     "  fastcgi_temp_path " + dir + "/tmp/fastcgi;\n"
                     "  uwsgi_temp_path " + dir + "/tmp/uwsgi;\n"
                     "  scgi_temp_path " + dir + "/tmp/scgi;\n"
                     "  server {\n"
                     "    listen 127.0.0.1:" + std::to_string(port) + " backlog=128;\n"
                     "    location / { return 200 \"ok\"; }\n"
                     "  }\n"
                     "  server {\n"
                     "    listen 127.0.0.1:" + std::to_string(port - 1) + " ssl backlog=128;\n" +
                     nginx.SslLines("TLSv1.2") +
                     "    location / { return 200 \"ok\"; }\n"
                     "  }\n"
                     "}\n";
}

inline bool StartNginx(const agent_prog::Sandbox &box, int port, NginxProcess *nginx, std::string *why) {
  if (!nginx->Prepare(box, why)) return false;
  std::string conf = NginxConf(port, *nginx);
  Target probe{"probe", port, nullptr, "GET / HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n", true};
  return nginx->Launch(conf, [&] { return OneRequest(probe); }, why);
}

}  // namespace bench_load

#endif
