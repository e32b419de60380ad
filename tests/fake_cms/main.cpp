// nrv_fake_cms [--mid N] [--sub N] [--ls N] [--port N]: a fake CM server with an empty answer table;
// prints "port=P eid=0xE" and records what reaches it until SIGTERM or SIGINT, then prints how many
// blocks and adapter requests came.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fake_cms/fake_cm_server.h"

int main(int argc, char **argv) {
  nrv_test::FakeCmsOptions o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const unsigned long v = strtoul(argv[i + 1], nullptr, 0);
    if (strcmp(argv[i], "--mid") == 0) o.mid = static_cast<uint32_t>(v);
    else if (strcmp(argv[i], "--sub") == 0) o.sub_mid = static_cast<uint32_t>(v);
    else if (strcmp(argv[i], "--ls") == 0) o.ls_id = static_cast<uint32_t>(v);
    else if (strcmp(argv[i], "--port") == 0) o.port = static_cast<uint16_t>(v);
    else {
      fprintf(stderr, "usage: nrv_fake_cms [--mid N] [--sub N] [--ls N] [--port N]\n");
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  nrv_test::FakeCmServer fake;
  if (!fake.Start(o)) {
    fprintf(stderr, "nrv_fake_cms: cannot start\n");
    return 1;
  }
  printf("port=%u eid=0x%llx\n", fake.port(), static_cast<unsigned long long>(fake.eid()));
  fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  printf("blocks=%zu requests=%zu\n", fake.endpoint().Blocks().size(), fake.Requests().size());
  fake.Stop();
  return 0;
}
