/*
 * An acceptor thread gives each connection a thread of its own, which reads one request, records
 * it, answers by the rule for its opcode and closes. The rules, calls, open descriptors and
 * stopping_ are shared under mu_. cv_ serves both WaitCalls() and the delays, so the destructor
 * can cut a delay short.
 */
#include "ls_fake/fake_local_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "tressel_frame.h"

namespace ls_fake {

namespace {

// Has no time-out of its own; the destructor's shutdown() ends a recv() that is still waiting.
bool read_all(int fd, void *buf, size_t len) {
  size_t off = 0;
  while (off < len) {
    ssize_t n = recv(fd, static_cast<char *>(buf) + off, len - off, 0);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Errors are dropped, as a caller may have left before a late answer; MSG_NOSIGNAL keeps that from
// raising SIGPIPE.
void write_all(int fd, const std::string &data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

}  // namespace

// Any failure returns with listen_fd_ still -1, so ok() is false and no acceptor runs.
FakeLocalService::FakeLocalService(uint32_t ls_id, uint16_t port, bool ipv6) : ls_id_(ls_id) {
  if (pipe2(stop_pipe_, O_CLOEXEC) != 0) return;
  int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  int one = 1;
  // Lets a fixed port be bound again while old connections on it are in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_storage ss{};
  socklen_t len;
  if (ipv6) {
    auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    a->sin6_port = htons(port);
    len = sizeof(*a);
  } else {
    auto *a = reinterpret_cast<sockaddr_in *>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(port);
    len = sizeof(*a);
  }
  if (bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0) {
    close(fd);
    return;
  }
  port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
  listen_fd_ = fd;
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

// The acceptor is joined before the others because it alone adds to threads_. mu_ is released
// before the joins, since each Serve() needs it to finish.
FakeLocalService::~FakeLocalService() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stopping_ = true;
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  if (stop_pipe_[1] >= 0) {
    char c = 0;
    (void)!write(stop_pipe_[1], &c, 1);
  }
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread &t : threads_) t.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  for (int fd : stop_pipe_) {
    if (fd >= 0) close(fd);
  }
}

std::string FakeLocalService::endpoint() const {
  char text[64];
  // Id 26 on port 8080 gives "0x1a:8080".
  snprintf(text, sizeof(text), "0x%x:%u", ls_id_, port_);
  return text;
}

void FakeLocalService::SetAcceptDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> g(mu_);
  accept_delay_ = delay;
}

void FakeLocalService::SetRule(uint32_t opcode, Rule rule) {
  std::lock_guard<std::mutex> g(mu_);
  rules_[opcode] = std::move(rule);
}

void FakeLocalService::SetDefault(Rule rule) {
  std::lock_guard<std::mutex> g(mu_);
  default_rule_ = std::move(rule);
}

std::vector<Call> FakeLocalService::Calls() {
  std::lock_guard<std::mutex> g(mu_);
  return calls_;
}

bool FakeLocalService::WaitCalls(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> g(mu_);
  return cv_.wait_for(g, timeout, [&] { return calls_.size() >= n; });
}

void FakeLocalService::AcceptLoop() {
  for (;;) {
    struct pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) continue;
    if (p[1].revents != 0) return;
    {
      std::unique_lock<std::mutex> g(mu_);
      // The client's connect() has already succeeded through the backlog, so during the delay it
      // sees a service that is connected but silent. With no delay this only checks stopping_.
      if (cv_.wait_for(g, accept_delay_, [this] { return stopping_; })) return;
    }
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> g(mu_);
    // The destructor may have set the flag since the wait above. Its shutdown() loop has then
    // passed and would miss this descriptor, leaving a thread that might never end.
    if (stopping_) {
      close(fd);
      return;
    }
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

// Only a request read in full is recorded, and that happens before the answer, so a call with a
// kNever or kClose rule shows in Calls() too.
void FakeLocalService::Serve(int fd) {
  uint8_t raw[sizeof(TresselReqHead)];
  TresselReqHead head{};
  Call call{};
  bool ok = read_all(fd, raw, sizeof(raw)) && tressel_decode_req_head(raw, sizeof(raw), &head) == 0;
  if (ok) {
    call = Call{head.opcode, head.srcEid, head.dstEid, std::string(head.len, '\0')};
    ok = head.len == 0 || read_all(fd, call.body.data(), head.len);
  }
  Rule rule;
  if (ok) {
    std::lock_guard<std::mutex> g(mu_);
    calls_.push_back(call);
    auto it = rules_.find(head.opcode);
    // A copy, so the answer is made without the lock and a later SetRule() does not change it.
    rule = it != rules_.end() ? it->second : default_rule_;
  }
  cv_.notify_all();
  if (ok) {
    switch (rule.mode) {
      case Mode::kAnswer: {
        std::unique_lock<std::mutex> g(mu_);
        // A late answer waits on the service's own stop, so ending a test never waits the delay out.
        if (cv_.wait_for(g, std::chrono::milliseconds(rule.delay_ms), [&] { return stopping_; })) break;
        // Must come before the write: a slow reader would otherwise hold up all users of mu_, and
        // the end of this function locks it again.
        g.unlock();
        write_all(fd, tressel_encode_rsp(rule.status, rule.body.data(), static_cast<uint32_t>(rule.body.size())));
        break;
      }
      case Mode::kNever: {
        char c;
        // Ends when the caller closes or the destructor shuts the socket down.
        while (recv(fd, &c, 1, 0) > 0) {
        }
        break;
      }
      case Mode::kClose:
        break;
      case Mode::kGarbage:
        write_all(fd, std::string("not a frame at all"));
        break;
    }
  }
  std::lock_guard<std::mutex> g(mu_);
  // Removed and closed under one lock. Otherwise the destructor could shut down a number that was
  // closed here and already reused.
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  close(fd);
}

}  // namespace ls_fake
