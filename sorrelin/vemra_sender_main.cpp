// Test peer: sends datagrams to the control socket as the vemra core would, with its credentials,
// then stays alive until its standard input closes so that the receiver can look at it.
//   sorrelin_vemra_sender COUNT MSGTYPE REDUNDANCY
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "vemra_service.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s COUNT MSGTYPE REDUNDANCY\n", argv[0]);
    return 2;
  }
  int count = atoi(argv[1]);
  MSG_FROM_VEMRA msg = {};
  msg.msgType = atoi(argv[2]);
  msg.reverse[0] = (char)atoi(argv[3]);
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
  struct sockaddr_un to = {};
  to.sun_family = AF_UNIX;
  memcpy(to.sun_path + 1, ROOT_CTL_SOCK_NAME, strlen(ROOT_CTL_SOCK_NAME));
  int sent = 0;
  for (int i = 0; i < count; ++i) {
    if (sendto(fd, &msg, sizeof(msg), 0, reinterpret_cast<struct sockaddr *>(&to), sizeof(to)) == sizeof(msg)) ++sent;
  }
  printf("%d\n", sent);
  fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return sent == count ? 0 : 1;
}
