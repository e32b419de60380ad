// Bounds-checked formatting.
#include "safemem.h"

#include <stdio.h>

int vsnprintf_s(char *dest, size_t destMax, size_t count, const char *format, va_list ap) {
  // Nothing is written on this path, since dest is null or its stated size cannot be relied on.
  if (dest == NULL || destMax == 0 || destMax > SAFEMEM_MAX_SIZE) return -1;
  if (format == NULL) {
    dest[0] = '\0';
    return -1;
  }
  // A count below the buffer is a requested cut: the cut text stays, and the cut is reported.
  size_t limit = count < destMax ? count + 1 : destMax;
  va_list copy;
  // vsnprintf uses up the list it is given, so it gets a copy, and the caller still ends its own
  // ap.
  va_copy(copy, ap);
  int n = vsnprintf(dest, limit, format, copy);
  va_end(copy);
  if (n < 0) {
    dest[0] = '\0';
    return -1;
  }
  // vsnprintf returns the full length wanted: "abcdef" with destMax 8 and count 3 gives limit 4
  // and n 6, so "abc" stays and -1 is returned.
  if ((size_t)n >= limit) {
    if (count >= destMax) dest[0] = '\0';
    return -1;
  }
  return n;
}

int snprintf_s(char *dest, size_t destMax, size_t count, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf_s(dest, destMax, count, format, ap);
  va_end(ap);
  return n;
}

int vsprintf_s(char *dest, size_t destMax, const char *format, va_list ap) {
  // With destMax as count, a cut empties dest.
  return vsnprintf_s(dest, destMax, destMax, format, ap);
}

int sprintf_s(char *dest, size_t destMax, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf_s(dest, destMax, destMax, format, ap);
  va_end(ap);
  return n;
}
