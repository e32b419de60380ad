// sorrelin's vemra control socket on any datagram: the bytes after the first are sent over a datagram
// socket pair with SO_PASSCRED on the receiving end, as one datagram, and received as the receiving
// thread receives one. The first byte picks the sender: this process as it is (the permitted program,
// which it is made to be), the same with its credentials and a descriptor passed explicitly, one that
// forges the credentials of pid 1 or of another user, or this process when another program is the
// permitted one. A message is queued exactly when a permitted sender running as root sent at least
// its 260 bytes, and then holds the datagram's first 260; no descriptor a sender passes stays open.
// A queued message is then handled by the queue service with its reboots used up: a system-disk error
// on a redundant node is told apart from the other messages by its type and redundancy byte alone,
// and no reboot begins.
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "root_log.h"
#include "vemra_service.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::vector<std::string> g_lines;  // the formats of this input's log lines

std::string SelfExe() {
  char exe[PATH_MAX] = {0};
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  check(n > 0);
  return std::string(exe, (size_t)n);
}

struct Pair {
  int rx = -1;
  int tx = -1;
  Pair() {
    int sv[2];
    check(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv) == 0);
    rx = sv[0];
    tx = sv[1];
    int on = 1;
    check(setsockopt(rx, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) == 0);
  }
  ~Pair() {
    close(rx);
    close(tx);
  }
};

enum Sender { kSelf, kSelfWithFd, kForgedPid, kForgedUid, kOtherPermitted, kSenders };

// Sends the datagram as the sender does; false when this process may not send it so.
bool Send(const Pair &p, Sender who, const uint8_t *data, size_t size) {
  struct iovec iov = {const_cast<uint8_t *>(data), size};
  struct msghdr mh = {};
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  union {
    struct cmsghdr align;
    char buf[CMSG_SPACE(sizeof(struct ucred)) + CMSG_SPACE(sizeof(int))];
  } ctl;
  memset(&ctl, 0, sizeof(ctl));
  if (who == kSelfWithFd || who == kForgedPid || who == kForgedUid) {
    mh.msg_control = ctl.buf;
    mh.msg_controllen = CMSG_SPACE(sizeof(struct ucred));
    struct cmsghdr *c = CMSG_FIRSTHDR(&mh);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_CREDENTIALS;
    c->cmsg_len = CMSG_LEN(sizeof(struct ucred));
    struct ucred cred = {getpid(), geteuid(), getegid()};
    if (who == kForgedPid) cred.pid = 1;
    if (who == kForgedUid) cred.uid = 1;
    memcpy(CMSG_DATA(c), &cred, sizeof(cred));
    if (who == kSelfWithFd) {
      mh.msg_controllen = sizeof(ctl.buf);
      c = CMSG_NXTHDR(&mh, c);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      memcpy(CMSG_DATA(c), &p.tx, sizeof(int));
    }
  }
  return sendmsg(p.tx, &mh, 0) == (ssize_t)size;
}

int Queued() {
  return (g_requestMsgQue->tailOffset - g_requestMsgQue->headOffset + ROOT_MSG_QUE_SLOTS) % ROOT_MSG_QUE_SLOTS;
}

// The number the next descriptor opened gets.
int LowestFree() {
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  check(fd >= 0);
  close(fd);
  return fd;
}

}  // namespace

// The log stand-in keeps each line's format and formats it as the real one does.
void ROOT_LogText(int, const char *format, ...) {
  char line[ROOT_LOG_LINE_LEN];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof(line), format, ap);
  va_end(ap);
  g_lines.push_back(format);
}
void AlarmLog(int, const char *format, ...) {
  char line[ROOT_LOG_LINE_LEN];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof(line), format, ap);
  va_end(ap);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string self = [] {
    unsetenv("NORVANE_ROOT");
    check(InitMsgQue() == 0);
    return SelfExe();
  }();
  if (size < 1) return 0;
  const Sender who = (Sender)(data[0] % kSenders);
  const uint8_t *body = data + 1;
  const size_t len = size - 1;
  if (who == kForgedPid && getpid() == 1) return 0;
  g_vemraProcessName = who == kOtherPermitted ? "/opt/kelvane/vemra/bin/vemra" : self.c_str();
  g_lines.clear();

  Pair pair;
  if (!Send(pair, who, body, len)) return 0;  // forging needs root; a datagram too big for the socket
  const int fresh = LowestFree();
  RecvMsgFromSocket(pair.rx);
  check(fcntl(fresh, F_GETFD) == -1);

  const bool permitted = (who == kSelf || who == kSelfWithFd) && geteuid() == 0;
  const bool whole = len >= sizeof(MSG_FROM_VEMRA);
  check(Queued() == (permitted && whole ? 1 : 0));
  if (Queued() == 0) return 0;
  MSG_FROM_VEMRA *msg = GetMsgFromQue();
  check(msg != nullptr && memcmp(msg, body, sizeof(*msg)) == 0);
  int type = 0;
  memcpy(&type, body, sizeof(type));
  const unsigned char redundancy = body[sizeof(int)];

  int reboots = ROOT_MAX_REBOOTS;
  g_lines.clear();
  HandleReceivedMsg(msg, &reboots);
  check(reboots == ROOT_MAX_REBOOTS && !g_lines.empty());
  const char *want = type != 0 ? "msg is not sys disk error"
                     : redundancy != 0 ? "The node is not redundancy status(%d)."
                                       : "msg is to more";
  check(g_lines.back() == want);
  return 0;
}
