// Bounds-checked string and memory functions.
//
// Every function checks its destination size before it writes. On failure the result is non-zero (the
// errno-style codes below; the formatting functions give -1), and the destination, when it can be
// written at all, is emptied: a string destination gets a NUL in its first byte, a memory destination
// is zero-filled. Truncation is a failure, never a silently shortened result.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int errno_t;

#define EOK 0
#define SAFEMEM_EINVAL 22        // null pointer or zero size
#define SAFEMEM_ERANGE 34        // size over the limit, or source does not fit
#define SAFEMEM_EOVERLAP 54      // source and destination overlap
#define SAFEMEM_MAX_SIZE 0x7fffffffUL

errno_t memcpy_s(void *dest, size_t destMax, const void *src, size_t count);
errno_t memmove_s(void *dest, size_t destMax, const void *src, size_t count);
errno_t memset_s(void *dest, size_t destMax, int c, size_t count);
errno_t strcpy_s(char *dest, size_t destMax, const char *src);
errno_t strncpy_s(char *dest, size_t destMax, const char *src, size_t count);
errno_t strcat_s(char *dest, size_t destMax, const char *src);
errno_t strncat_s(char *dest, size_t destMax, const char *src, size_t count);
char *strtok_s(char *strToken, const char *strDelimit, char **context);
// Reads one line of standard input into buffer (the line feed dropped). NULL, with buffer emptied when
// it can be, for a null buffer or size 0, at end of input before any character, on a read error, and
// for a line that does not fit (the rest of that line is read and discarded).
char *gets_s(char *buffer, size_t numberOfElements);

// Formatting: the number of characters written (without the NUL), or -1 on any failure or truncation.
// snprintf_s with count < destMax - 1 writes at most count characters and reports -1 when it cut.
int sprintf_s(char *dest, size_t destMax, const char *format, ...) __attribute__((format(printf, 3, 4)));
int vsprintf_s(char *dest, size_t destMax, const char *format, va_list ap);
int snprintf_s(char *dest, size_t destMax, size_t count, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int vsnprintf_s(char *dest, size_t destMax, size_t count, const char *format, va_list ap);

// Scanning: like sscanf, but every %s, %c and %[ conversion takes its buffer's size (size_t) after the
// pointer. A text that does not fit is a matching failure and leaves that buffer empty. Result: the
// number of fields assigned, or -1 when the input ended before the first conversion.
int sscanf_s(const char *buffer, const char *format, ...);
int vsscanf_s(const char *buffer, const char *format, va_list ap);

#ifdef __cplusplus
}
#endif
