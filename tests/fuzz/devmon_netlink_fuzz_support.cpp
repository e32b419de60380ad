// What the netlink walk and the bond answer reader reach: the link and address handlers (a name must
// arrive NUL-terminated within 16 bytes) and the sub-health log (formatted, then dropped).
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <cstdlib>

#include "utility/oru_sub_health_log.h"

void oru_sub_health_log(int, const char *format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof(buf), format, ap);
  va_end(ap);
}
void handle_link_msg(const char *name, int) {
  if (strnlen(name, 16) >= 16) abort();
}
void handle_addr_msg(const char *name) {
  if (strnlen(name, 16) >= 16) abort();
}
