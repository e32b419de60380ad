/*
 * One thread accepts on two neighbouring ports, plain and TLS, and serves a single request per
 * connection, finishing it before it takes the next. A request is a type and a length, then the
 * body; Choose() picks the answer, the request is recorded, and the answer's mode says how the
 * reply goes out. Start() sets up the sockets and the TLS context before the thread runs, so these
 * need no lock. What tests change or read meanwhile is guarded by mu.
 */
#include "manager/stand_in_manager.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace nrv_test {

// Only status and body are set; mode and version keep their defaults.
ManagerAnswer ManagerAnswer::Status(uint32_t status, const std::string &body) {
  ManagerAnswer a;
  a.status = status;
  a.body.assign(body.begin(), body.end());
  return a;
}

// Members above mu are set before the thread starts, or belong to it until it is joined; those
// below are shared with the test's calls and need the lock.
struct StandInManager::Impl {
  ManagerOptions options;
  std::string error;
  int plain_fd = -1;
  int tls_fd = -1;
  int port = 0;
  int wake[2] = {-1, -1};
  SSL_CTX *ctx = nullptr;
  std::thread thread;
  std::vector<int> stalled;

  mutable std::mutex mu;
  Responder responder;
  std::map<uint32_t, ManagerAnswer> answers;
  std::vector<ManagerRequest> requests;
  size_t connections = 0;

  ~Impl() { StopAll(); }

  // The thread is joined first, as it uses the descriptors and ctx. Everything is reset after
  // release, so the destructor may run this again after Stop().
  void StopAll() {
    if (thread.joinable()) {
      char c = 1;
      (void)!write(wake[1], &c, 1);
      thread.join();
    }
    // A peer stalled on purpose sees its connection end only here.
    for (int fd : stalled) close(fd);
    stalled.clear();
    for (int *fd : {&plain_fd, &tls_fd, &wake[0], &wake[1]}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    if (ctx != nullptr) SSL_CTX_free(ctx);
    ctx = nullptr;
  }

  // Port 0 lets the kernel choose; getsockname() then tells which port it was.
  int Listen(int port_wanted, int *port_got) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_wanted));
    if (inet_pton(AF_INET, options.bind_ip.c_str(), &a.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(fd, 64) != 0) {
      close(fd);
      return -1;
    }
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    *port_got = ntohs(a.sin_port);
    return fd;
  }

  // The TLS port must be the plain one plus 1. If the kernel gives 40000 and 40001 is taken, both
  // are given up and a new pair is tried; 65535 has no neighbour and is passed over. port()
  // returns the plain one.
  bool BindPair() {
    for (int tries = 0; tries < 100; ++tries) {
      int p = 0;
      int fd = Listen(0, &p);
      if (fd < 0) continue;
      if (p >= 65535) {
        close(fd);
        continue;
      }
      int q = 0;
      int fd2 = Listen(p + 1, &q);
      if (fd2 < 0) {
        close(fd);
        continue;
      }
      plain_fd = fd;
      tls_fd = fd2;
      port = p;
      return true;
    }
    error = "no free pair of ports on " + options.bind_ip;
    return false;
  }

  // On failure ctx may stay set; StopAll() frees it.
  bool MakeCtx() {
    ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr ||
        SSL_CTX_use_certificate_chain_file(ctx, options.cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, options.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      error = "cannot load the manager's certificate or key";
      return false;
    }
    // Without a CA the clients are not asked for a certificate; with one, a client that shows none
    // fails the handshake.
    if (!options.client_ca_file.empty()) {
      if (SSL_CTX_load_verify_locations(ctx, options.client_ca_file.c_str(), nullptr) != 1) {
        error = "cannot load the client CA";
        return false;
      }
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    return true;
  }

  // Moves exactly len bytes; false on error or end of stream.
  static bool ReadAll(int fd, SSL *ssl, void *buf, size_t len) {
    auto *p = static_cast<uint8_t *>(buf);
    while (len > 0) {
      // The cast to int holds because Serve() limits a body to 16 MiB.
      ssize_t n = ssl != nullptr ? SSL_read(ssl, p, static_cast<int>(len)) : read(fd, p, len);
      if (n <= 0) {
        if (ssl == nullptr && n < 0 && errno == EINTR) continue;
        return false;
      }
      p += n;
      len -= static_cast<size_t>(n);
    }
    return true;
  }

  static bool WriteAll(int fd, SSL *ssl, const void *buf, size_t len) {
    auto *p = static_cast<const uint8_t *>(buf);
    while (len > 0) {
      ssize_t n = ssl != nullptr ? SSL_write(ssl, p, static_cast<int>(len)) : send(fd, p, len, MSG_NOSIGNAL);
      if (n <= 0) {
        if (ssl == nullptr && n < 0 && errno == EINTR) continue;
        return false;
      }
      p += n;
      len -= static_cast<size_t>(n);
    }
    return true;
  }

  // An answer set for the type goes before the responder; with neither, a default answer is sent.
  // The responder runs with mu held, so it must not call this manager's methods that lock mu, such
  // as Requests() or SetAnswer(): that would deadlock.
  ManagerAnswer Choose(const ManagerRequest &req) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = answers.find(req.type);
    if (it != answers.end()) return it->second;
    if (responder) return responder(req);
    return ManagerAnswer();
  }

  void Serve(int fd, bool tls) {
    {
      std::lock_guard<std::mutex> lock(mu);
      // Counted before the handshake, so connections whose TLS handshake fails are in
      // ConnectionCount() too.
      ++connections;
    }
    // With one thread for all, a silent client would otherwise block the other connections and the
    // join in StopAll() for good.
    timeval tv = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    SSL *ssl = nullptr;
    if (tls) {
      ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) != 1) {
        // OpenSSL's error queue belongs to the thread, which goes on to serve other connections.
        ERR_clear_error();
        SSL_free(ssl);
        close(fd);
        return;
      }
    }
    ManagerRequest req;
    req.tls = tls;
    uint32_t hdr[2];
    bool ok = ReadAll(fd, ssl, hdr, sizeof(hdr));
    if (ok) {
      req.type = hdr[0];  // the agent's host order
      // Checked before the resize, so a wild length can't ask for up to 4 GiB. 16777216 bytes
      // still pass; one more closes the connection with no record and no answer.
      if (hdr[1] > (16u << 20)) {
        ok = false;
      } else {
        req.body.resize(hdr[1]);
        ok = ReadAll(fd, ssl, req.body.data(), req.body.size());
      }
    }
    if (ok) {
      ManagerAnswer answer = Choose(req);
      {
        std::lock_guard<std::mutex> lock(mu);
        // Recorded before the reply is written: a client that has its answer finds the request in
        // Requests(). The reverse does not hold, so after WaitForRequests() the reply may still be
        // on its way.
        requests.push_back(req);
      }
      uint32_t len = static_cast<uint32_t>(answer.body.size());
      // The version takes the top 8 bits of the second word and the length the low 24: version 2
      // with 5 bytes gives 0x02000005. The reply is in network order, unlike the request.
      uint32_t out[2] = {htonl(answer.status), htonl((static_cast<uint32_t>(answer.version) << 24) | (len & 0xFFFFFF))};
      switch (answer.mode) {
        case ManagerAnswer::Mode::kAnswer:
          if (WriteAll(fd, ssl, out, sizeof(out)) && len > 0) WriteAll(fd, ssl, answer.body.data(), len);
          break;
        case ManagerAnswer::Mode::kShortBody:
          // The header still gives the full length: of 10 bytes promised 5 are sent, and of 1 byte
          // none.
          if (WriteAll(fd, ssl, out, sizeof(out)) && len > 1) WriteAll(fd, ssl, answer.body.data(), len / 2);
          break;
        case ManagerAnswer::Mode::kStall:
          if (ssl != nullptr) {
            SSL_free(ssl);  // no close notify: the peer just waits
            ssl = nullptr;
          }
          // Kept open past the return, so the peer gets neither data nor an end. Only this thread
          // touches the list until it is joined, hence no lock.
          stalled.push_back(fd);
          return;
        case ManagerAnswer::Mode::kClose:
          break;
      }
    }
    if (ssl != nullptr) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    close(fd);
  }

  void Loop() {
    for (;;) {
      pollfd fds[3] = {{wake[0], POLLIN, 0}, {plain_fd, POLLIN, 0}, {tls_fd, POLLIN, 0}};
      // Without a TLS context the third entry is not polled; its revents stays 0, so the loop
      // below skips it and such clients stay in the backlog.
      int n = poll(fds, ctx != nullptr ? 3 : 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) return;
      for (int i = 1; i < 3; ++i) {
        if ((fds[i].revents & POLLIN) == 0) continue;
        int fd = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) Serve(fd, i == 2);
      }
    }
  }
};

StandInManager::StandInManager() : impl_(std::make_unique<Impl>()) {}

StandInManager::~StandInManager() { Stop(); }

// On false, Error() has the reason and no thread runs; what was opened so far is released by
// Stop() or the destructor.
bool StandInManager::Start(const ManagerOptions &options) {
  impl_->options = options;
  if (pipe2(impl_->wake, O_CLOEXEC) != 0) {
    impl_->error = "pipe failed";
    return false;
  }
  if (!impl_->BindPair()) return false;
  if (!options.cert_file.empty() && !impl_->MakeCtx()) return false;
  impl_->thread = std::thread([this] { impl_->Loop(); });
  return true;
}

void StandInManager::Stop() { impl_->StopAll(); }

int StandInManager::port() const { return impl_->port; }

const std::string &StandInManager::Error() const { return impl_->error; }

void StandInManager::SetResponder(Responder responder) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->responder = std::move(responder);
}

void StandInManager::SetAnswer(uint32_t type, ManagerAnswer answer) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Stays until replaced; the responder is no longer asked for this type.
  impl_->answers[type] = std::move(answer);
}

std::vector<ManagerRequest> StandInManager::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

size_t StandInManager::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->connections;
}

// Looks at least once, even with a time-out of zero, then every 5 ms.
bool StandInManager::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(impl_->mu);
      if (impl_->requests.size() >= n) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace nrv_test
