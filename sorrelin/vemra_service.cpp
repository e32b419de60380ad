#include "vemra_service.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "root_log.h"
#include "root_path.h"
#include "root_shell.h"
#include "safemem.h"

PENDING_MSG_QUE *g_requestMsgQue = nullptr;
int g_LcSockCtlFd = -1;
int g_LcSockEpollFd = -1;
struct sockaddr_un g_LcSockCtlSin;
const char *g_vemraProcessName = "/opt/kelvane/vemra/bin/vemra";
const char *g_impiToolCmd = "ipmitool chassis power cycle";
const char *g_echoTrigCmd = "echo b > /proc/sysrq-trigger";

namespace {

// The receiving thread runs for the life of the process; only a test's reset stops it, before the
// socket's descriptors are closed and their numbers can be handed to the next socket.
std::atomic<bool> g_sockStop{false};
bool g_sockThreadStarted = false;
pthread_t g_sockThread;

void CloseCtl() {
  if (g_LcSockEpollFd >= 0) close(g_LcSockEpollFd);
  if (g_LcSockCtlFd >= 0) close(g_LcSockCtlFd);
  g_LcSockEpollFd = -1;
  g_LcSockCtlFd = -1;
}

// In a sandbox the host is never synced or rebooted: the command is recorded in ROOT/calls instead, in
// the stand-in scripts' form "<program> [arg1] [arg2] ...".
void RecordSandboxCall(const char *cmd) {
  std::string line;
  std::string word;
  bool first = true;
  std::string all = std::string(cmd) + " ";
  for (char c : all) {
    if (c != ' ') {
      word += c;
      continue;
    }
    if (word.empty()) continue;
    if (first) {
      size_t slash = word.rfind('/');
      line = slash == std::string::npos ? word : word.substr(slash + 1);
      first = false;
    } else {
      line += " [" + word + "]";
    }
    word.clear();
  }
  std::string path = RootRooted("/calls");
  FILE *fp = fopen(path.c_str(), "ae");
  if (fp == nullptr) return;
  fprintf(fp, "%s\n", line.c_str());
  fclose(fp);
}

void RunSystemCommand(const char *cmd) {
  if (RootIsSandboxed()) {
    RecordSandboxCall(cmd);
    return;
  }
  int rc = system(cmd);
  (void)rc;
}

void *SyncThread(void *) {
  ROOT_LogText(ROOT_LOG_INFO, "Sync before reboot.");
  RunSystemCommand("/bin/sync");
  return nullptr;
}

void *DoReboot(void *arg) {
  char *cmd = static_cast<char *>(arg);
  if (cmd == nullptr) {
    ROOT_LogText(ROOT_LOG_ERROR, "Args is null");
    return nullptr;
  }
  bool echo = strcmp(cmd, g_echoTrigCmd) == 0;
  if (!echo && strcmp(cmd, g_impiToolCmd) != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "cmd is error %s", cmd);
    free(cmd);
    return nullptr;
  }
  ROOT_LogText(ROOT_LOG_INFO, "Reboot start cmd is :%s.", cmd);
  if (echo) {
    ROOT_LogText(ROOT_LOG_INFO, "begin open file");
    std::string trigger = RootRooted(ROOT_SYSRQ_TRIGGER);
    FILE *fp = fopen(trigger.c_str(), "we");
    if (fp != nullptr) {
      ROOT_LogText(ROOT_LOG_INFO, "begin write file");
      fwrite("b", 1, 1, fp);
      fclose(fp);
      ROOT_LogText(ROOT_LOG_INFO, "fwrite sucess ");
    } else {
      ROOT_LogText(ROOT_LOG_ERROR, "fopen fail!");
    }
  }
  RunSystemCommand(cmd);
  free(cmd);
  return nullptr;
}

int CreateRebootThread(const char *cmd) {
  if (cmd == nullptr || *cmd == '\0') {
    ROOT_LogText(ROOT_LOG_ERROR, "Create thread for reboot cmd is null");
    return -1;
  }
  if (strlen(cmd) > 255) {
    ROOT_LogText(ROOT_LOG_ERROR, "Create thread for reboot cmd is too long %s", cmd);
    return -1;
  }
  char *copy = static_cast<char *>(malloc(256));
  if (copy == nullptr) {
    ROOT_LogText(ROOT_LOG_ERROR, "Create thread for reboot malloc failed");
    return -1;
  }
  if (strcpy_s(copy, 256, cmd) != EOK) {
    ROOT_LogText(ROOT_LOG_ERROR, "Create thread for reboot strcpy failed");
    free(copy);
    return -1;
  }
  ROOT_LogText(ROOT_LOG_INFO, "Create thread for reboot :%s", copy);
  pthread_t tid;
  if (pthread_create(&tid, nullptr, DoReboot, copy) != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "Create thread for reboot failed");
    free(copy);
    return -1;
  }
  pthread_detach(tid);
  return 0;
}

void ProcessRebootMsg() {
  if (CreateRebootThread(g_impiToolCmd) != 0) ROOT_LogText(ROOT_LOG_ERROR, "Create thread for ipmi cmd failed");
  RootSleepSeconds(5);
  if (CreateRebootThread(g_echoTrigCmd) != 0) ROOT_LogText(ROOT_LOG_ERROR, "Create thread for echo cmd failed");
}

void *SockTaskProcess(void *) {
  if (prctl(PR_SET_NAME, "SockTaskProcess") != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "set thread name failed");
    return nullptr;
  }
  while (g_LcSockEpollFd >= 0 && !g_sockStop.load()) {
    struct epoll_event events[4];
    int n = epoll_wait(g_LcSockEpollFd, events, 4, 3000);
    if (n < 0) {
      ROOT_LogText(ROOT_LOG_ERROR, "Not Receive  fdNum(%d) errno:%d.", n, errno);
      RootSleepSeconds(3);
      continue;
    }
    if (n == 0) continue;
    ROOT_LogText(ROOT_LOG_INFO, "Receive fdNum(%d).", n);
    for (int i = 0; i < n; ++i) {
      if (events[i].data.fd == g_LcSockCtlFd) {
        ROOT_LogText(ROOT_LOG_INFO, "Receive from correct fd(%d) .", events[i].data.fd);
        RecvMsgFromSocket(g_LcSockCtlFd);
      } else {
        ROOT_LogText(ROOT_LOG_INFO, "Receive fd(%d %d) .", events[i].data.fd, g_LcSockCtlFd);
      }
    }
  }
  return nullptr;
}

}  // namespace

int CreateUnixDomainSocketForRoot() {
  ROOT_LogText(ROOT_LOG_INFO, "Begin to create unix socket.");
  memset(&g_LcSockCtlSin, 0, sizeof(g_LcSockCtlSin));
  g_LcSockCtlSin.sun_family = AF_UNIX;
  // Abstract name: a first zero byte, the name, zero padding to the full path.
  errno_t e = strncpy_s(g_LcSockCtlSin.sun_path + 1, sizeof(g_LcSockCtlSin.sun_path) - 1, ROOT_CTL_SOCK_NAME,
                        strlen(ROOT_CTL_SOCK_NAME));
  if (e != EOK) {
    ROOT_LogText(ROOT_LOG_ERROR, "Failed to strcpy unix size:%d socket(%d).", (int)sizeof(g_LcSockCtlSin.sun_path), e);
    return -1;
  }
  ROOT_LogText(ROOT_LOG_INFO, "begin to create unix socket.");
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "Failed to create unix socket(%s).", strerror(errno));
    ROOT_LogText(ROOT_LOG_ERROR, "Failed to create unix socket.");
    return -1;
  }
  int on = 1;
  int size = ROOT_CTL_SOCK_BUF;
  bool ok = true;
  if (bind(fd, reinterpret_cast<struct sockaddr *>(&g_LcSockCtlSin), sizeof(g_LcSockCtlSin)) != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "Failed to bind unix socket(%d, path %s).", errno, ROOT_CTL_SOCK_NAME);
    ok = false;
  } else if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "Failed to set SO_PASSCRED unix socket(%s, fd %d).", strerror(errno), fd);
    ok = false;
  }
  if (!ok) {
    close(fd);
    ROOT_LogText(ROOT_LOG_ERROR, "Failed to create unix socket.");
    return -1;
  }
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  ROOT_LogText(ROOT_LOG_INFO, "end to create unix socket.");
  g_LcSockCtlFd = fd;
  g_LcSockEpollFd = epoll_create1(EPOLL_CLOEXEC);
  if (g_LcSockEpollFd < 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "Failed to create epoll socket(%s).", strerror(errno));
    CloseCtl();
    return -1;
  }
  struct epoll_event ev = {};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  if (epoll_ctl(g_LcSockEpollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "Failed to add sock control socket(%s).", strerror(errno));
    CloseCtl();
    return -1;
  }
  ROOT_LogText(ROOT_LOG_INFO, "Success to create unix socket.fd:%d", fd);
  return 0;
}

int StartSocketService() {
  g_sockStop = false;
  int rc = pthread_create(&g_sockThread, nullptr, SockTaskProcess, nullptr);
  if (rc != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "Failed to create a Socket thread %d", rc);
    return -1;
  }
  g_sockThreadStarted = true;
  ROOT_LogText(ROOT_LOG_INFO, "Success to create a Socket thread");
  return 0;
}

int CheckProcessIsPermit(pid_t pid, uid_t uid) {
  char link[64] = {0};
  if (snprintf_s(link, sizeof(link), sizeof(link) - 1, "/proc/%d/exe", (int)pid) < 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "sprintf_s fail. pid:%u", (unsigned)pid);
    return -1;
  }
  // The executable the kernel ran, not the command line the sender wrote for itself.
  char exe[PATH_MAX] = {0};
  ssize_t n = readlink(link, exe, sizeof(exe) - 1);
  if (n <= 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "Bad msg pid. pid:%u", (unsigned)pid);
    return -1;
  }
  exe[n] = '\0';
  std::string permitted = RootRooted(g_vemraProcessName);
  if (permitted != exe) {
    ROOT_LogText(ROOT_LOG_ERROR, "Bad msg pid. pid:%u, process:%s", (unsigned)pid, exe);
    return -1;
  }
  if (uid != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "Bad msg uid. pid:%u, uid:%u", (unsigned)pid, (unsigned)uid);
    return -1;
  }
  return 0;
}

void RecvMsgFromSocket(int fd) {
  auto *msg = static_cast<MSG_FROM_VEMRA *>(calloc(1, sizeof(MSG_FROM_VEMRA)));
  if (msg == nullptr) return;
  union {
    struct cmsghdr align;
    char buf[CMSG_SPACE(sizeof(struct ucred))];
  } ctl;
  memset(&ctl, 0, sizeof(ctl));
  struct iovec iov = {msg, sizeof(*msg)};
  struct msghdr mh = {};
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  mh.msg_control = ctl.buf;
  mh.msg_controllen = sizeof(ctl.buf);
  ssize_t len = recvmsg(fd, &mh, MSG_DONTWAIT);
  if (len < 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "Bad msg len from control socket ret(%d).", (int)len);
    free(msg);
    return;
  }
  struct cmsghdr *c = CMSG_FIRSTHDR(&mh);
  if (c == nullptr || c->cmsg_len != CMSG_LEN(sizeof(struct ucred))) {
    ROOT_LogText(ROOT_LOG_ERROR, "Bad msg len. len:%u", c != nullptr ? (unsigned)c->cmsg_len : 0U);
    free(msg);
    return;
  }
  if (c->cmsg_level != SOL_SOCKET) {
    ROOT_LogText(ROOT_LOG_ERROR, "Bad msg c level cmsgp->cmsg_level (%d, %d).", c->cmsg_level, SOL_SOCKET);
    free(msg);
    return;
  }
  if (c->cmsg_type != SCM_CREDENTIALS) {
    ROOT_LogText(ROOT_LOG_ERROR, "Bad msg type cmsgp->cmsg_type (%d, %d).", c->cmsg_type, SCM_CREDENTIALS);
    free(msg);
    return;
  }
  struct ucred cred;
  memcpy(&cred, CMSG_DATA(c), sizeof(cred));
  ROOT_LogText(ROOT_LOG_INFO, "Received credentials pid=%ld, uid=%ld, gid=%ld", (long)cred.pid, (long)cred.uid,
               (long)cred.gid);
  if (CheckProcessIsPermit(cred.pid, cred.uid) != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "Bad msg pid from control socket fd(%d).", fd);
    free(msg);
    return;
  }
  // A short datagram would leave the rest of the zeroed message in place, and an all-zero message reads
  // as a system-disk error on a redundant node: the reboot path. Only a whole message is queued.
  if (len < (ssize_t)sizeof(*msg)) {
    ROOT_LogText(ROOT_LOG_ERROR, "Short msg from control socket len(%d), need %d.", (int)len, (int)sizeof(*msg));
    free(msg);
    return;
  }
  if (PutMsgToQue(fd, msg) != 0) free(msg);
}

int InitMsgQue() {
  if (g_requestMsgQue != nullptr) return 0;
  auto *q = static_cast<PENDING_MSG_QUE *>(calloc(1, sizeof(PENDING_MSG_QUE)));
  if (q == nullptr) {
    ROOT_LogText(ROOT_LOG_ERROR, "Malloc que int init msg que fail");
    return -1;
  }
  pthread_mutex_init(&q->pendingMsgQueLock, nullptr);
  pthread_cond_init(&q->cond, nullptr);
  g_requestMsgQue = q;
  return 0;
}

int PutMsgToQue(int fd, MSG_FROM_VEMRA *msg) {
  PENDING_MSG_QUE *q = g_requestMsgQue;
  if (fd < 1 || msg == nullptr || q == nullptr) {
    ROOT_LogText(ROOT_LOG_ERROR, "error para %d", fd);
    return -1;
  }
  pthread_mutex_lock(&q->pendingMsgQueLock);
  int next = (q->tailOffset + 1) % ROOT_MSG_QUE_SLOTS;
  if (next == q->headOffset) {
    ROOT_LogText(ROOT_LOG_ERROR, "msg que is full, no space, TailOffset=%d, HeadOffset=%d", q->tailOffset,
                 q->headOffset);
    pthread_mutex_unlock(&q->pendingMsgQueLock);
    return -1;
  }
  q->queueBuf[q->tailOffset].fd = fd;
  q->queueBuf[q->tailOffset].userData = msg;
  q->tailOffset = next;
  pthread_cond_signal(&q->cond);
  pthread_mutex_unlock(&q->pendingMsgQueLock);
  return 0;
}

MSG_FROM_VEMRA *GetMsgFromQue() {
  PENDING_MSG_QUE *q = g_requestMsgQue;
  if (q == nullptr) return nullptr;
  pthread_mutex_lock(&q->pendingMsgQueLock);
  while (q->headOffset == q->tailOffset) pthread_cond_wait(&q->cond, &q->pendingMsgQueLock);
  MSG_FROM_VEMRA *msg = q->queueBuf[q->headOffset].userData;
  q->queueBuf[q->headOffset] = {0, nullptr};
  q->headOffset = (q->headOffset + 1) % ROOT_MSG_QUE_SLOTS;
  pthread_mutex_unlock(&q->pendingMsgQueLock);
  if (msg == nullptr) ROOT_LogText(ROOT_LOG_INFO, "msg is null");
  return msg;
}

void HandleReceivedMsg(MSG_FROM_VEMRA *msg, int *rebootCount) {
  if (msg == nullptr) return;
  if (msg->msgType != 0) {
    ROOT_LogText(ROOT_LOG_INFO, "msg is not sys disk error");
    free(msg);
    return;
  }
  int redundancy = (unsigned char)msg->reverse[0];
  if (redundancy != 0) {
    ROOT_LogText(ROOT_LOG_INFO, "The node is not redundancy status(%d).", redundancy);
    free(msg);
    return;
  }
  ROOT_LogText(ROOT_LOG_INFO, "The node is redundancy status(%d).", redundancy);
  if (*rebootCount >= ROOT_MAX_REBOOTS) {
    ROOT_LogText(ROOT_LOG_INFO, "msg is to more");
    free(msg);
    return;
  }
  ++*rebootCount;
  free(msg);
  ROOT_LogText(ROOT_LOG_INFO, "Begin sync");
  pthread_t tid;
  if (pthread_create(&tid, nullptr, SyncThread, nullptr) != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "Create thread for sync");
  } else {
    pthread_detach(tid);
  }
  RootSleepSeconds(15);
  ROOT_LogText(ROOT_LOG_INFO, "Begin reboot");
  ProcessRebootMsg();
}

int StartMsgQueService() {
  if (InitMsgQue() != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "Failed to init msg que thread");
    return -1;
  }
  ROOT_LogText(ROOT_LOG_INFO, "HandleReceivedMsg service start.");
  int rebootCount = 0;
  for (;;) {
    MSG_FROM_VEMRA *msg = GetMsgFromQue();
    if (msg == nullptr) {
      ROOT_LogText(ROOT_LOG_INFO, "Get msg from queue fail");
      continue;
    }
    HandleReceivedMsg(msg, &rebootCount);
  }
}

void TEST_ResetVemraService() {
  if (g_sockThreadStarted) {
    g_sockStop = true;
    pthread_join(g_sockThread, nullptr);  // within one wait of the loop
    g_sockThreadStarted = false;
  }
  CloseCtl();
  if (g_requestMsgQue != nullptr) {
    for (auto &slot : g_requestMsgQue->queueBuf) free(slot.userData);
    pthread_mutex_destroy(&g_requestMsgQue->pendingMsgQueLock);
    pthread_cond_destroy(&g_requestMsgQue->cond);
    free(g_requestMsgQue);
    g_requestMsgQue = nullptr;
  }
}
