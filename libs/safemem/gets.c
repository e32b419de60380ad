// Bounded line input from standard input.
#include <stdio.h>

#include "safemem.h"

char *gets_s(char *buffer, size_t numberOfElements) {
  if (buffer == NULL || numberOfElements == 0 || numberOfElements > SAFEMEM_MAX_SIZE) return NULL;
  size_t n = 0;
  int c;
  while ((c = getchar()) != EOF && c != '\n') {
    if (n + 1 >= numberOfElements) {
      // Too long: discard the rest of the line so the next call starts on the next one.
      while ((c = getchar()) != EOF && c != '\n') {
      }
      buffer[0] = '\0';
      return NULL;
    }
    buffer[n++] = (char)c;
  }
  if ((c == EOF && n == 0) || ferror(stdin)) {
    buffer[0] = '\0';
    return NULL;
  }
  buffer[n] = '\0';
  return buffer;
}
