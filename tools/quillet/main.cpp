// quillet: per-pool sums of the newest iSCSI volume statistics block on standard input.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "quillet.h"

int main() {
  time_t now = time(nullptr);
  if (now == (time_t)-1) {
    int e = errno;
    fprintf(stderr, "Failed to get current timestamp: %d - %s.\r\n", e, strerror(e));
    return -1;
  }
  QuilletFilter(stdin, stdout, stderr, now);
  return 0;
}
