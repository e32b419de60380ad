#include "storage_fake/fake_storage.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace nrv_test {

namespace {

bool ReadAll(int fd, void *buf, size_t len) {
  auto *p = static_cast<char *>(buf);
  size_t done = 0;
  while (done < len) {
    ssize_t n = read(fd, p + done, len - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void *buf, size_t len) {
  const auto *p = static_cast<const char *>(buf);
  size_t done = 0;
  while (done < len) {
    ssize_t n = send(fd, p + done, len - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

nrv_message_head_t MakeAnswerHead(uint64_t request_id, uint32_t cmd_type, uint32_t body_len) {
  nrv_message_head_t h{};
  h.magic = NRV_MSG_MAGIC;
  h.version = NRV_MSG_VERSION;
  h.request_id = request_id;
  h.cmd_type = cmd_type;
  h.handle_id = NRV_MSG_HANDLE_ID;
  if (body_len > 0) {
    h.seg_num = 1;
    h.seg_desc[0].type = 1;
    h.seg_desc[0].length = body_len;
  }
  return h;
}

struct FakeStorage::Impl {
  int listen_fd = -1;
  int stop_pipe[2] = {-1, -1};
  int port = 0;
  std::thread acceptor;
  mutable std::mutex mu;
  StorageReply reply;
  std::map<uint32_t, StorageReply> replies_by_cmd;  // these commands answer otherwise than `reply`
  StorageHandshake handshake;
  std::vector<StorageMessage> messages;
  std::vector<std::thread> workers;
  std::vector<int> conns;
  size_t accepted = 0;
  size_t closed = 0;
  std::atomic<bool> stopping{false};

  bool Stopped(int ms) {
    pollfd p{stop_pipe[0], POLLIN, 0};
    return poll(&p, 1, ms) > 0;
  }

  void Record(const nrv_message_head_t &h, std::string body, bool hs) {
    std::lock_guard<std::mutex> lock(mu);
    messages.push_back({h, std::move(body), hs});
  }

  // One connection: the handshake, then request after request until the agent closes.
  void Serve(int fd) {
    nrv_message_head_t h{};
    StorageHandshake hs;
    {
      std::lock_guard<std::mutex> lock(mu);
      hs = handshake;
    }
    if (ReadAll(fd, &h, sizeof(h))) {
      Record(h, {}, true);
      bool go_on = true;
      if (hs.mode == StorageHandshake::Mode::kClose) {
        go_on = false;
      } else if (hs.mode == StorageHandshake::Mode::kSilent) {
        while (!Stopped(50)) {
          char c;
          if (recv(fd, &c, 1, MSG_DONTWAIT) == 0) break;
        }
        go_on = false;
      } else {
        nrv_message_head_t ack = MakeAnswerHead(h.request_id, NRV_CMD_NEGOTIATION_ACK, 0);
        if (hs.mode == StorageHandshake::Mode::kWrongCmd) ack.cmd_type = 3;
        if (hs.mode == StorageHandshake::Mode::kUnsupported) ack.cmd_type = NRV_CMD_UNSUPPORTED;
        if (hs.mode == StorageHandshake::Mode::kWrongMagic) ack.magic = 0x87654321u;
        go_on = WriteAll(fd, &ack, sizeof(ack)) && hs.mode == StorageHandshake::Mode::kAck;
      }
      while (go_on && ReadAll(fd, &h, sizeof(h))) {
        std::string body;
        // The segments follow one another: the body is all of them.
        uint64_t body_len = 0;
        for (uint32_t i = 0; i < h.seg_num && i < NRV_MSG_SEG_MAX; ++i) body_len += h.seg_desc[i].length;
        if (body_len > 0) {
          body.resize(body_len);
          if (!ReadAll(fd, body.data(), body.size())) break;
        }
        Record(h, body, false);
        go_on = Answer(fd, h);
      }
    }
    close(fd);
    std::lock_guard<std::mutex> lock(mu);
    ++closed;
  }

  bool Answer(int fd, const nrv_message_head_t &req) {
    StorageReply r;
    {
      std::lock_guard<std::mutex> lock(mu);
      const uint32_t cmd = req.cmd_type;  // the head is packed
      auto own = replies_by_cmd.find(cmd);
      r = own != replies_by_cmd.end() ? own->second : reply;
    }
    if (r.delay_ms > 0 && Stopped(r.delay_ms)) return false;
    for (int i = 0; i < r.garbage_heads; ++i) {
      std::string junk(NRV_MSG_HEAD_LEN, '\x5a');
      if (!WriteAll(fd, junk.data(), junk.size())) return false;
    }
    for (int i = 0; i < r.stray_before; ++i) {
      int32_t code = -1;
      nrv_message_head_t stray = MakeAnswerHead(req.request_id + 1000 + static_cast<uint64_t>(i), req.cmd_type, 4);
      if (!WriteAll(fd, &stray, sizeof(stray)) || !WriteAll(fd, &code, sizeof(code))) return false;
    }
    std::string body;
    uint32_t cmd = req.cmd_type;
    switch (r.mode) {
      case StorageReply::Mode::kNever:
        while (!Stopped(50)) {
          char c;
          if (recv(fd, &c, 1, MSG_DONTWAIT) == 0) return false;
        }
        return false;
      case StorageReply::Mode::kNoBody: {
        nrv_message_head_t a = MakeAnswerHead(req.request_id, cmd, 0);
        return WriteAll(fd, &a, sizeof(a));
      }
      case StorageReply::Mode::kOversize: {
        nrv_message_head_t a = MakeAnswerHead(req.request_id, cmd, NRV_MSG_BODY_MAX + 1);
        WriteAll(fd, &a, sizeof(a));
        return false;
      }
      case StorageReply::Mode::kUnsupported:
        cmd = NRV_CMD_UNSUPPORTED;
        body.assign("\0\0\0\0", 4);
        break;
      default:
        if (r.raw) {
          body = r.body;
        } else {
          body.assign(reinterpret_cast<const char *>(&r.ret_code), sizeof(r.ret_code));
          body += r.body;
        }
    }
    nrv_message_head_t a = MakeAnswerHead(req.request_id, cmd, static_cast<uint32_t>(body.size()));
    if (!WriteAll(fd, &a, sizeof(a))) return false;
    if (r.mode == StorageReply::Mode::kCloseMidBody) {
      WriteAll(fd, body.data(), body.size() / 2);
      return false;
    }
    return WriteAll(fd, body.data(), body.size());
  }

  void Accept() {
    for (;;) {
      pollfd p[2] = {{listen_fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) continue;
      if (p[1].revents != 0) return;
      int fd = accept(listen_fd, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(mu);
      ++accepted;
      conns.push_back(fd);
      workers.emplace_back([this, fd] { Serve(fd); });
    }
  }
};

FakeStorage::FakeStorage(int family) : impl_(std::make_unique<Impl>()) {
  if (pipe(impl_->stop_pipe) != 0) return;
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (family == AF_INET6) {
    auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof(*a);
  } else {
    auto *a = reinterpret_cast<sockaddr_in *>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof(*a);
  }
  if (bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0) {
    close(fd);
    return;
  }
  impl_->port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port
                                         : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
  impl_->listen_fd = fd;
  impl_->acceptor = std::thread([this] { impl_->Accept(); });
}

FakeStorage::~FakeStorage() { Stop(); }

void FakeStorage::Stop() {
  if (impl_->stopping.exchange(true)) return;
  if (impl_->stop_pipe[1] >= 0) {
    char c = 's';
    (void)!write(impl_->stop_pipe[1], &c, 1);
  }
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Wake readers blocked on a connection the agent keeps open.
    for (int fd : impl_->conns) shutdown(fd, SHUT_RDWR);
    workers.swap(impl_->workers);
  }
  for (auto &t : workers) t.join();
  if (impl_->listen_fd >= 0) close(impl_->listen_fd);
  for (int fd : impl_->stop_pipe) {
    if (fd >= 0) close(fd);
  }
}

bool FakeStorage::ok() const { return impl_->listen_fd >= 0; }
int FakeStorage::port() const { return impl_->port; }

void FakeStorage::SetReply(const StorageReply &reply) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->reply = reply;
}

void FakeStorage::SetReplyFor(uint32_t cmd_type, const StorageReply &reply) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->replies_by_cmd[cmd_type] = reply;
}

void FakeStorage::SetHandshake(const StorageHandshake &hs) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->handshake = hs;
}

std::vector<StorageMessage> FakeStorage::Messages() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->messages;
}

std::vector<StorageMessage> FakeStorage::Requests() const {
  std::vector<StorageMessage> out;
  for (auto &m : Messages()) {
    if (!m.handshake) out.push_back(m);
  }
  return out;
}

size_t FakeStorage::Connections() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->accepted;
}

bool FakeStorage::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (Requests().size() < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool FakeStorage::WaitForClosed(size_t n, std::chrono::milliseconds timeout) const {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(impl_->mu);
      if (impl_->closed >= n) return true;
    }
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace nrv_test
