/*
 * Accepts one TCP connection at a time on a loop-back port and reads framed messages from it on a
 * background thread. serve takes a connection and calls serve_one until that returns false, then
 * closes the socket and waits for the next. One mutex guards the message list, the counters, the
 * acknowledgement settings and the current descriptor, and the condition variable wakes the wait
 * functions when these change. Test threads never close a connection themselves: they shut it
 * down, and the serving thread does the close.
 */
#include "devmon_fake/fake_devmon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nrv_test {

namespace {

// Offsets of the 98-byte head, as the message format gives them.
constexpr size_t kHead = 98, kCmd = 27, kSegNum = 37, kSeg0Len = 42;
constexpr uint32_t kMagic = 0x12345678;

// Loops because a TCP read may return only part of what was asked for. End of stream counts as
// failure, even after some bytes have arrived.
bool ReadAll(int fd, void *buf, size_t n) {
  auto *p = static_cast<uint8_t *>(buf);
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// MSG_NOSIGNAL turns a write to a closed peer into a false return instead of a SIGPIPE that would
// end the test program.
bool WriteAll(int fd, const void *buf, size_t n) {
  const auto *p = static_cast<const uint8_t *>(buf);
  while (n > 0) {
    ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Copies instead of casting, since fields such as the command at offset 27 are not aligned. The
// value is taken in host byte order.
uint32_t Get32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// The 67 the device monitor sends (or a reply of another cmd): a head with one segment and a 68-byte body.
std::vector<uint8_t> Ack(uint32_t cmd) {
  // 166 bytes in all. The segment's type sits at 38, straight after the segment count at 37, and
  // its length follows at 42; the body stays zero.
  std::vector<uint8_t> m(kHead + 68, 0);
  uint32_t magic = kMagic, len = 68, type = 1;
  memcpy(&m[0], &magic, 4);
  memcpy(&m[kCmd], &cmd, 4);
  m[kSegNum] = 1;
  memcpy(&m[kSeg0Len - 4], &type, 4);
  memcpy(&m[kSeg0Len], &len, 4);
  return m;
}

}  // namespace

// Binds to port 0 and reads the kernel's choice back with getsockname. If any step fails, port()
// stays 0 and no thread is started, which is how a test can tell.
FakeDevmon::FakeDevmon(bool ipv6) {
  listen_fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage ss{};
  socklen_t len;
  if (ipv6) {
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
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr *>(&ss), len) != 0 || listen(listen_fd_, 4) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&ss), &len) != 0) {
    return;
  }
  port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
  thread_ = std::thread([this] { serve(); });
}

// Sets stop_ first, then shuts the sockets down to wake a thread blocked in a read. The listening
// descriptor is closed only after the join, because serve polls it until it returns.
FakeDevmon::~FakeDevmon() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    if (conn_fd_ >= 0) shutdown(conn_fd_, SHUT_RDWR);
  }
  if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
}

void FakeDevmon::set_ack(bool ack) {
  std::lock_guard<std::mutex> lock(mu_);
  ack_ = ack;
}

void FakeDevmon::set_ack_type(uint32_t type) {
  std::lock_guard<std::mutex> lock(mu_);
  ack_type_ = type;
}

std::vector<DevmonMessage> FakeDevmon::messages() {
  std::lock_guard<std::mutex> lock(mu_);
  return messages_;
}

// Counts from the start of the object, not from this call: to wait for one more message after
// three, pass 4.
bool FakeDevmon::wait_for(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
}

// seg_num goes out exactly as given, while segment 0 is described by the body's size, so a test
// can send a head whose count does not fit its body. The lock is held through the write to keep it
// from mixing with an acknowledgement.
bool FakeDevmon::reply(uint32_t cmd_type, uint8_t seg_num, const std::vector<uint8_t> &body) {
  std::vector<uint8_t> m(kHead, 0);
  uint32_t magic = kMagic, len = static_cast<uint32_t>(body.size()), type = 1;
  memcpy(&m[0], &magic, 4);
  memcpy(&m[kCmd], &cmd_type, 4);
  m[kSegNum] = seg_num;
  memcpy(&m[kSeg0Len - 4], &type, 4);
  memcpy(&m[kSeg0Len], &len, 4);
  m.insert(m.end(), body.begin(), body.end());
  std::lock_guard<std::mutex> lock(mu_);
  return conn_fd_ >= 0 && WriteAll(conn_fd_, m.data(), m.size());
}

void FakeDevmon::close_connection() {
  std::lock_guard<std::mutex> lock(mu_);
  // Only a shutdown: the serving thread's read then ends, and that thread closes the descriptor
  // and resets conn_fd_. Use wait_closed to see this finished.
  if (conn_fd_ >= 0) shutdown(conn_fd_, SHUT_RDWR);
}

unsigned FakeDevmon::accepted() {
  std::lock_guard<std::mutex> lock(mu_);
  return accepted_;
}

bool FakeDevmon::wait_accepted(unsigned count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return accepted_ >= count; });
}

// Also true before the first connection, so call wait_accepted first when a close is what matters.
bool FakeDevmon::wait_closed(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return conn_fd_ < 0; });
}

void FakeDevmon::serve() {
  for (;;) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 200 ms limit makes the loop look at stop_ regularly even when nobody connects.
    if (poll(&p, 1, 200) < 0) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stop_) return;
    }
    if ((p.revents & POLLIN) == 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> lock(mu_);
      conn_fd_ = fd;
      ++accepted_;
    }
    cv_.notify_all();
    while (serve_one(fd)) {
    }
    {
      // Reset and close happen under one lock, so no other thread can use a descriptor number that
      // is already closed and perhaps reused.
      std::lock_guard<std::mutex> lock(mu_);
      conn_fd_ = -1;
      close(fd);
    }
    cv_.notify_all();
  }
}

// Reads and records one message. False ends the connection: end of stream, a wrong magic, a body
// above the limit or a failed acknowledgement.
bool FakeDevmon::serve_one(int fd) {
  uint8_t head[kHead];
  if (!ReadAll(fd, head, sizeof(head)) || Get32(head) != kMagic) return false;
  DevmonMessage m{Get32(head + kCmd), {}, head[kSegNum]};
  // With a segment count of 0 the length field is ignored and the body stays empty; with more than
  // one, only segment 0 is read.
  if (head[kSegNum] >= 1) {
    uint32_t len = Get32(head + kSeg0Len);
    // Limits the allocation a bad length could cause; exactly 16777216 bytes still pass.
    if (len > (1u << 24)) return false;
    m.body.resize(len);
    if (len > 0 && !ReadAll(fd, m.body.data(), len)) return false;
  }
  bool ack;
  uint32_t ack_type;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Decided before the move below empties m. The message is also stored before the
    // acknowledgement goes out, so a peer that has its answer can rely on the message being
    // listed.
    ack = ack_ && m.cmd_type == 66;
    ack_type = ack_type_;
    messages_.push_back(std::move(m));
  }
  cv_.notify_all();
  if (ack) {
    std::vector<uint8_t> a = Ack(ack_type);
    std::lock_guard<std::mutex> lock(mu_);  // replies of the test go out whole between acks
    return WriteAll(fd, a.data(), a.size());
  }
  return true;
}

}  // namespace nrv_test
