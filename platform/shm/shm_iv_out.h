// One line to a standard stream, flushed: the ivshmem client and the device set-up print there, not
// through the library printer.
#ifndef PLATFORM_SHM_SHM_IV_OUT_H
#define PLATFORM_SHM_SHM_IV_OUT_H

#include <stdarg.h>
#include <stdio.h>

__attribute__((format(printf, 2, 3))) inline void iv_out(FILE *stream, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stream, fmt, ap);
  va_end(ap);
  fputc('\n', stream);
  fflush(stream);
}

#endif
