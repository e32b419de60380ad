// The wrappers over safemem and the C library.
#include "mem/nrv_mem_wrap.h"

#include <stdlib.h>
#include <string.h>

#include "safemem/safemem.h"

namespace nrv_frm {

namespace {

// The check every checked wrapper and every plain wrapper with a range passes through.
void check_range(void *start, size_t len, const char *func) {
  // Only reports: the result is not handed back, so the wrapped call goes ahead whatever the check
  // answered. The range is half open, s + len being the first byte after it.
  char *s = static_cast<char *>(start);
  if (!nrv_mem_is_writable(s, s + len)) nrv_mem_unwritable_proc(s, s + len, const_cast<char *>(func));
}

}  // namespace

nrv_bool nrv_mem_is_writable(char *, char *) { return 1; }
void nrv_mem_unwritable_proc(char *, char *, char *) {}

int nrv_inner_strncpy_s(char *dst, size_t dst_max, const char *src, size_t count) {
  // Negating keeps 0 as 0 and turns a positive error code such as 34 into -34, so a caller may
  // test for != 0 or < 0 alike. The inner wrappers for copying, appending and filling follow this
  // rule, and the checked ones pass the result on.
  return -strncpy_s(dst, dst_max, src, count);
}
int nrv_inner_strncat_s(char *dst, size_t dst_max, const char *src, size_t count) {
  return -strncat_s(dst, dst_max, src, count);
}
int nrv_inner_memcpy_s(void *dst, size_t dst_max, const void *src, size_t count) {
  return -memcpy_s(dst, dst_max, src, count);
}
int nrv_inner_memmove_s(void *dst, size_t dst_max, const void *src, size_t count) {
  return -memmove_s(dst, dst_max, src, count);
}
int nrv_inner_memset_s(void *dst, size_t dst_max, int c, size_t count) { return -memset_s(dst, dst_max, c, count); }
// gets_s answers with a pointer, not an error code, so there is nothing to negate.
char *nrv_inner_gets_s(char *buffer, size_t buffer_len) { return gets_s(buffer, buffer_len); }

int nrv_strncpy_s(char *dst, size_t dst_max, const char *src, size_t count) {
  // The range is the whole capacity, not count, because a refused call may also write to dst, for
  // instance to empty it. __func__ has to be taken here: inside check_range it would name the
  // helper instead of the wrapper.
  check_range(dst, dst_max, __func__);
  return nrv_inner_strncpy_s(dst, dst_max, src, count);
}
int nrv_strncat_s(char *dst, size_t dst_max, const char *src, size_t count) {
  check_range(dst, dst_max, __func__);
  return nrv_inner_strncat_s(dst, dst_max, src, count);
}
int nrv_memcpy_s(void *dst, size_t dst_max, const void *src, size_t count) {
  check_range(dst, dst_max, __func__);
  return nrv_inner_memcpy_s(dst, dst_max, src, count);
}
int nrv_memmove_s(void *dst, size_t dst_max, const void *src, size_t count) {
  check_range(dst, dst_max, __func__);
  return nrv_inner_memmove_s(dst, dst_max, src, count);
}
int nrv_memset_s(void *dst, size_t dst_max, int c, size_t count) {
  check_range(dst, dst_max, __func__);
  return nrv_inner_memset_s(dst, dst_max, c, count);
}
char *nrv_gets_s(char *buffer, size_t buffer_len) {
  check_range(buffer, buffer_len, __func__);
  return nrv_inner_gets_s(buffer, buffer_len);
}

// Passing count + 1 as the capacity leaves room for the NUL, so a longer source is cut rather than
// refused: "abcdefghij" with count 5 gives "abcde" in 6 bytes. Unlike the C library's strncpy, the
// copy then ends in a NUL.
char *nrv_strncpy(char *dst, const char *src, size_t count) {
  check_range(dst, count, __func__);
  (void)strncpy_s(dst, count + 1, src, count);
  return dst;
}

char *nrv_strncat(char *dst, const char *src, size_t count) {
  // Only the range is computed from dst's length; a null dst is left to strncat_s to refuse.
  check_range(dst, (dst != nullptr ? strlen(dst) : 0) + count + 1, __func__);
  (void)strncat_s(dst, count, src, count - 1);
  return dst;
}

void *nrv_memset(void *s, int c, size_t n) {
  check_range(s, n, __func__);
  (void)memset_s(s, n, c, n);
  return s;
}

void *nrv_memcpy(void *dst, const void *src, size_t n) {
  check_range(dst, n, __func__);
  // The capacity handed over is n itself, so the call cannot notice that dst is too small; the
  // caller must guarantee n bytes there.
  return memcpy_s(dst, n, src, n) == EOK ? dst : nullptr;
}

void *nrv_memmove(void *dst, const void *src, size_t n) {
  check_range(dst, n, __func__);
  (void)memmove_s(dst, n, src, n);
  return dst;
}

void nrv_free(void *p) {
  // Leaves before the check, so a null pointer is never presented to it as a range.
  if (p == nullptr) return;
  // The block's size is not known here, so only its first byte is checked.
  check_range(p, 1, __func__);
  free(p);
}

void *nrv_malloc(size_t size) { return malloc(size); }

// Only a zero size is caught here; n == 0 still goes to calloc, whose answer may be null or a
// pointer to be freed.
void *nrv_calloc(size_t n, size_t size) { return size == 0 ? nullptr : calloc(n, size); }

int nrv_posix_memalign(void **p, size_t alignment, size_t size) {
  // posix_memalign reports failure as a positive error number, so callers must test for != 0, not
  // < 0, to catch both kinds.
  if (size == 0) return -1;
  return posix_memalign(p, alignment, size);
}

int nrv_strcmp(const char *s1, const char *s2) { return strcmp(s1, s2); }
int nrv_strncmp(const char *s1, const char *s2, size_t n) { return strncmp(s1, s2, n); }
char *nrv_strchr(const char *s, int c) { return const_cast<char *>(strchr(s, c)); }
char *nrv_strrchr(const char *s, int c) { return const_cast<char *>(strrchr(s, c)); }
char *nrv_strstr(const char *haystack, const char *needle) { return const_cast<char *>(strstr(haystack, needle)); }
size_t nrv_strlen(const char *s) { return strlen(s); }
size_t nrv_strnlen(const char *s, size_t maxlen) { return strnlen(s, maxlen); }
int nrv_memcmp(const void *s1, const void *s2, size_t n) { return memcmp(s1, s2, n); }
void *nrv_memchr(const void *s, int c, size_t n) { return const_cast<void *>(memchr(s, c, n)); }

}  // namespace nrv_frm
