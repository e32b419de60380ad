// The framework's string and memory wrappers, in three kinds:
//  - checked wrappers over the bounds-checked safemem calls (nrv_memcpy_s ...): they consult the
//    writable-range check for [dst, dst + dst_max), make the call with their arguments unchanged and
//    return 0 or the safemem error code negated (so never a positive value);
//  - their inner twins (nrv_inner_memcpy_s ...): the same call without the check, for the code the check
//    itself may rely on (log buffer, alarm and task records, a fresh unit's zero-fill);
//  - plain wrappers with the C library's signatures (nrv_strncpy, nrv_malloc ...).
// None of them logs: the caller decides what a failure means. No state; any thread.
#pragma once

#include <stddef.h>

#include "utility/nrv_types.h"

namespace nrv_frm {

// The writable-range check in front of every checked wrapper: true for every range.
nrv_bool nrv_mem_is_writable(char *start_addr, char *end_addr);
// What an unwritable range would lead to; nothing (never reached while the check passes all ranges).
void nrv_mem_unwritable_proc(char *start_addr, char *end_addr, char *func_name);

int nrv_strncpy_s(char *dst, size_t dst_max, const char *src, size_t count);
int nrv_strncat_s(char *dst, size_t dst_max, const char *src, size_t count);
int nrv_memcpy_s(void *dst, size_t dst_max, const void *src, size_t count);
int nrv_memmove_s(void *dst, size_t dst_max, const void *src, size_t count);
int nrv_memset_s(void *dst, size_t dst_max, int c, size_t count);
// Whatever gets_s answers: the line read from standard input, or null.
char *nrv_gets_s(char *buffer, size_t buffer_len);

int nrv_inner_strncpy_s(char *dst, size_t dst_max, const char *src, size_t count);
int nrv_inner_strncat_s(char *dst, size_t dst_max, const char *src, size_t count);
int nrv_inner_memcpy_s(void *dst, size_t dst_max, const void *src, size_t count);
int nrv_inner_memmove_s(void *dst, size_t dst_max, const void *src, size_t count);
int nrv_inner_memset_s(void *dst, size_t dst_max, int c, size_t count);
char *nrv_inner_gets_s(char *buffer, size_t buffer_len);

// At most count characters and a NUL: dst must hold count + 1 bytes. Returns dst.
char *nrv_strncpy(char *dst, const char *src, size_t count);
// count is the size of the whole destination; at most count - 1 characters are appended, and nothing is
// written past count bytes (a text that does not fit leaves dst empty, as safemem does). Returns dst.
char *nrv_strncat(char *dst, const char *src, size_t count);
// Return s / dst whatever the safemem call answered.
void *nrv_memset(void *s, int c, size_t n);
void *nrv_memmove(void *dst, const void *src, size_t n);
// dst when the copy was made, null when it was refused (e.g. a null source).
void *nrv_memcpy(void *dst, const void *src, size_t n);
void nrv_free(void *p);  // null is ignored
void *nrv_malloc(size_t size);
void *nrv_calloc(size_t n, size_t size);  // null for size 0
// -1 for size 0 (nothing allocated, *p untouched); otherwise posix_memalign's result.
int nrv_posix_memalign(void **p, size_t alignment, size_t size);

int nrv_strcmp(const char *s1, const char *s2);
int nrv_strncmp(const char *s1, const char *s2, size_t n);
char *nrv_strchr(const char *s, int c);
char *nrv_strrchr(const char *s, int c);
char *nrv_strstr(const char *haystack, const char *needle);
size_t nrv_strlen(const char *s);
size_t nrv_strnlen(const char *s, size_t maxlen);
int nrv_memcmp(const void *s1, const void *s2, size_t n);
void *nrv_memchr(const void *s, int c, size_t n);

}  // namespace nrv_frm
