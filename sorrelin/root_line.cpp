#include "root_line.h"

bool RootReadLine(FILE *fp, char *buf, size_t size) {
  size_t kept = 0;
  bool any = false;
  int c;
  while ((c = getc(fp)) != EOF) {
    any = true;
    if (kept + 1 < size) buf[kept++] = (char)c;
    if (c == '\n') break;
  }
  buf[kept] = '\0';
  return any;
}
