/*
 * Speaks the message format over a loop-back TCP socket: a fixed head, then the segments whose
 * lengths the head carries. Bytes() builds such a message, Send() writes it and Read() takes one
 * apart; Negotiate() joins the three. Connect() or Adopt() must come first, and from then on the
 * client owns the socket until Close().
 */
#include "loop_client/loop_client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace loop_client {

nrv_message_head_t Head(uint32_t cmd_type, uint32_t src_nid, uint8_t src_mid, uint8_t net_point) {
  nrv_message_head_t h{};
  h.magic = NRV_MSG_MAGIC;
  h.version = NRV_MSG_VERSION;
  h.handle_id = NRV_MSG_HANDLE_ID;
  h.cmd_type = cmd_type;
  h.src_nid = src_nid;
  h.src_mid = src_mid;
  h.net_point = net_point;
  return h;
}

// Works on its own copy of the head. Segments "abc" and "" give seg_num 2, lengths 3 and 0, and
// sizeof(head) + 3 bytes.
std::string Bytes(nrv_message_head_t head, const std::vector<std::string> &segs) {
  head.seg_num = static_cast<uint8_t>(segs.size());
  for (size_t i = 0; i < segs.size() && i < NRV_MSG_SEG_MAX; ++i) {
    head.seg_desc[i].length = static_cast<uint32_t>(segs[i].size());
  }
  std::string out(reinterpret_cast<const char *>(&head), sizeof(head));
  for (const std::string &s : segs) out += s;
  return out;
}

std::string Bytes(const Message &m) { return Bytes(m.head, m.segs); }

Client::~Client() { Close(); }

bool Client::Adopt(int fd, int timeout_ms) {
  Close();
  timeout_ms_ = timeout_ms;
  fd_ = fd;
  if (fd_ < 0) return false;
  // 2500 ms becomes 2 s and 500000 us. A value of zero would mean no limit to the kernel.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  int on = 1;
  // Without this the kernel could hold back a small piece and join it with the next, and the cuts
  // of Send() would be lost.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  return true;
}

bool Client::Connect(bool v6, uint16_t port, int timeout_ms) {
  if (!Adopt(socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), timeout_ms)) return false;
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    rc = connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  }
  if (rc != 0) Close();
  return fd_ >= 0;
}

// Offsets must not fall or pass the end. Ten bytes with cuts 4 and 7 go out as 4, 3 and 3; a
// repeated offset sends nothing. A bad offset is found only when reached, after the earlier pieces
// were sent.
bool Client::Send(const std::string &bytes, const std::vector<size_t> &cuts) {
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(bytes.size());
  for (size_t end : ends) {
    if (end < from || end > bytes.size()) return false;
    while (from < end) {
      ssize_t n = send(fd_, bytes.data() + from, end - from, MSG_NOSIGNAL);
      if (n <= 0) return false;
      from += static_cast<size_t>(n);
    }
  }
  return true;
}

bool Client::ReadAll(void *buf, size_t len) {
  auto *p = static_cast<char *>(buf);
  while (len > 0) {
    ssize_t n = recv(fd_, p, len, 0);
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// The head is read first, since its lengths say how many bytes follow. After a failure *m may be
// partly filled.
bool Client::Read(Message *m) {
  if (!ReadAll(&m->head, sizeof(m->head))) return false;
  m->segs.clear();
  for (int i = 0; i < m->head.seg_num && i < static_cast<int>(NRV_MSG_SEG_MAX); ++i) {
    std::string s(m->head.seg_desc[i].length, '\0');
    if (!ReadAll(s.data(), s.size())) return false;
    m->segs.push_back(std::move(s));
  }
  return true;
}

bool Client::Negotiate(uint32_t src_nid, uint8_t net_point, Message *ack, uint8_t src_mid) {
  if (!Send(Bytes(Head(NRV_CMD_NEGOTIATION_REQ, src_nid, src_mid, net_point), {}))) return false;
  Message m;
  // A message of another type is used up here and gives false; *ack is then left as it was.
  if (!Read(&m) || m.head.cmd_type != NRV_CMD_NEGOTIATION_ACK) return false;
  if (ack != nullptr) *ack = m;
  return true;
}

bool Client::WaitClosed() {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms_) <= 0) return false;
  char c;
  // A byte of data means the peer is still sending: the result is false and that byte is gone.
  ssize_t n = recv(fd_, &c, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// A close by the peer also makes the socket readable, so it counts as not quiet. Nothing is read,
// so data that came is still there for Read().
bool Client::Quiet(int ms) {
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, ms) == 0;
}

// The peer sees the end of the stream, while its answers can still be read.
void Client::HalfClose() { shutdown(fd_, SHUT_WR); }

void Client::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace loop_client
