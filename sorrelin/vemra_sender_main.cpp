// Test peer: sends datagrams to the control socket as the vemra core would, with its credentials,
// then stays alive until its standard input closes so that the receiver can look at it.
//   sorrelin_vemra_sender COUNT MSGTYPE REDUNDANCY [BYTES]
// BYTES (default: the whole message) sends only the message's first BYTES bytes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "vemra_service.h"

int main(int argc, char **argv) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: %s COUNT MSGTYPE REDUNDANCY [BYTES]\n", argv[0]);
    return 2;
  }
  size_t bytes = sizeof(MSG_FROM_VEMRA);
  if (argc == 5) {
    long b = atol(argv[4]);
    if (b < 0 || (size_t)b > bytes) {
      fprintf(stderr, "BYTES must be 0 to %zu\n", bytes);
      return 2;
    }
    bytes = (size_t)b;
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
    if (sendto(fd, &msg, bytes, 0, reinterpret_cast<struct sockaddr *>(&to), sizeof(to)) == (ssize_t)bytes) ++sent;
  }
  printf("%d\n", sent);
  fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return sent == count ? 0 : 1;
}
