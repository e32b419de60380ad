#include "sock_diag.h"

#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <new>

namespace {

// Large enough for a dump's batch (the kernel fills up to a page or two); new[] aligns it for the records.
constexpr size_t kAnswerBytes = 32768;
static_assert(alignof(nlmsghdr) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

// The calling thread's netlink socket and answer buffer, closed and freed at the thread's end. Both are
// made at the thread's first query: every thread of the program carries the static thread-local block
// from its start, and most threads never ask.
class DiagSocket {
 public:
  DiagSocket() = default;
  DiagSocket(const DiagSocket &) = delete;
  DiagSocket &operator=(const DiagSocket &) = delete;
  ~DiagSocket() { Drop(); }

  // The socket, opened on first use; -1 when netlink socket diagnosis is not available.
  int Get() {
    if (fd_ >= 0) return fd_;
    fd_ = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd_ >= 0) {
      // The kernel answers at once; a bound keeps a caller from waiting on one that does not.
      timeval tv{2, 0};
      setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    return fd_;
  }
  // After a failed exchange: a late answer must not be read as the next query's.
  void Drop() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  uint32_t NextSeq() { return ++seq_; }
  // The answer buffer; null when no memory is left for it.
  char *Buffer() {
    if (buf_ == nullptr) buf_.reset(new (std::nothrow) char[kAnswerBytes]);
    return buf_.get();
  }

 private:
  int fd_ = -1;
  uint32_t seq_ = 0;
  std::unique_ptr<char[]> buf_;
};

thread_local DiagSocket t_diag;

}  // namespace

int DiagRecord::U8(unsigned short type) const {
  int len = static_cast<int>(attrs_len);
  for (auto *a = static_cast<const rtattr *>(attrs); a != nullptr && RTA_OK(a, len); a = RTA_NEXT(a, len)) {
    if (a->rta_type == type && RTA_PAYLOAD(a) >= 1) return *static_cast<const uint8_t *>(RTA_DATA(a));
  }
  return -1;
}

DiagStatus sock_diag_ask(const inet_diag_req_v2 &req, bool dump, const std::function<bool(const inet_diag_msg &)> &visit) {
  return sock_diag_ask_records(req, dump, [&visit](const DiagRecord &r) { return visit(*r.msg); });
}

DiagStatus sock_diag_ask_records(const inet_diag_req_v2 &req, bool dump,
                                 const std::function<bool(const DiagRecord &)> &visit) {
  char *const buf = t_diag.Buffer();
  const int nl = t_diag.Get();
  if (nl < 0 || buf == nullptr) return DiagStatus::kCannotAsk;
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } q{};
  q.nlh.nlmsg_len = sizeof(q);
  q.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  q.nlh.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0));
  q.nlh.nlmsg_seq = t_diag.NextSeq();
  q.req = req;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(nl, &q, sizeof(q), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof(kernel)) != static_cast<ssize_t>(sizeof(q))) {
    t_diag.Drop();
    return DiagStatus::kCannotAsk;
  }
  bool visiting = true;
  for (;;) {
    ssize_t n;
    do {
      n = recv(nl, buf, kAnswerBytes, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      t_diag.Drop();
      return DiagStatus::kCannotAsk;
    }
    for (auto *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, static_cast<unsigned>(n)); h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_seq != q.nlh.nlmsg_seq) continue;  // a stale answer to an earlier query
      if (h->nlmsg_type == NLMSG_ERROR) {
        // An exact query of a socket that is gone is answered "no such socket"; anything else is no answer.
        const auto *err = static_cast<const nlmsgerr *>(NLMSG_DATA(h));
        const bool gone = h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && err->error == -ENOENT && !dump;
        return gone ? DiagStatus::kAnswered : DiagStatus::kCannotAsk;
      }
      if (h->nlmsg_type == NLMSG_DONE) {
        int err = 0;
        if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(int))) err = *static_cast<const int *>(NLMSG_DATA(h));
        return err < 0 ? DiagStatus::kCannotAsk : DiagStatus::kAnswered;
      }
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)) && visiting) {
        const auto *msg = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
        const size_t head = NLMSG_ALIGN(sizeof(inet_diag_msg));
        const size_t body = h->nlmsg_len - NLMSG_HDRLEN;
        visiting = visit(DiagRecord{msg, reinterpret_cast<const char *>(msg) + head, body > head ? body - head : 0});
      }
      // An exact query is answered by one record and nothing after it.
      if (!dump && h->nlmsg_type == SOCK_DIAG_BY_FAMILY) return DiagStatus::kAnswered;
    }
  }
}

void sock_diag_thread_drop() { t_diag.Drop(); }
