// The reboot path for system-disk errors reported by the node's vemra core process, and the
// full-duplex command runner. Carried by sorrelin but started by nothing in it.
//
// Order when used: CreateUnixDomainSocketForRoot, StartSocketService, then StartMsgQueService on a
// thread of its own (it never returns).
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

struct MSG_FROM_VEMRA {
  int msgType;        // 0: system-disk error
  char reverse[256];  // byte 0: the node's redundancy state (0: redundant)
};
static_assert(sizeof(MSG_FROM_VEMRA) == 260, "vemra message size");

struct PENDING_MSG {
  int fd;
  MSG_FROM_VEMRA *userData;
};

#define ROOT_MSG_QUE_SLOTS 128
#define ROOT_MAX_REBOOTS 6
#define ROOT_CTL_SOCK_NAME "root_for_vemra"
#define ROOT_CTL_SOCK_BUF 4096

struct PENDING_MSG_QUE {
  pthread_mutex_t pendingMsgQueLock;
  pthread_cond_t cond;
  int headOffset;
  int tailOffset;
  PENDING_MSG queueBuf[ROOT_MSG_QUE_SLOTS];
};

struct OM_EXEC_PARAMS_S {
  const char *cmd;
  const char *input;
  char *output;
  uint32_t outSize;
  int32_t scriptRet;   // out: exit code
  uint32_t timeout;    // seconds; 0 waits without limit
  pid_t childPid;      // out
  char *const *argv;   // null: cmd runs through /bin/sh -c
};

extern PENDING_MSG_QUE *g_requestMsgQue;
extern int g_LcSockCtlFd;
extern int g_LcSockEpollFd;
extern struct sockaddr_un g_LcSockCtlSin;
// Full path of the vemra core executable (taken under the sandbox root when one is set).
extern const char *g_vemraProcessName;
extern const char *g_impiToolCmd;
extern const char *g_echoTrigCmd;

int CreateUnixDomainSocketForRoot();
int StartSocketService();
int StartMsgQueService();
int PutMsgToQue(int fd, MSG_FROM_VEMRA *msg);
int Root_ExecFullDuplex(OM_EXEC_PARAMS_S *params);

// Receives one datagram from the control socket and queues it when its sender is the permitted one and
// it holds a whole MSG_FROM_VEMRA (a shorter one is dropped).
void RecvMsgFromSocket(int fd);
// The sender check: /proc/<pid>/exe is g_vemraProcessName and uid is root. 0 when permitted.
int CheckProcessIsPermit(pid_t pid, uid_t uid);
// Creates the queue; 0 or -1 (the queue service's first step).
int InitMsgQue();
// Takes the next message, waiting while the queue is empty; null on failure.
MSG_FROM_VEMRA *GetMsgFromQue();
// Handles one message as the queue service does; rebootCount counts reboots begun. Frees msg.
void HandleReceivedMsg(MSG_FROM_VEMRA *msg, int *rebootCount);
// Test seam: stops the receiving thread, frees the queue and everything in it, closes the socket.
void TEST_ResetVemraService();
