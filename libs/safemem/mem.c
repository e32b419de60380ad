// Bounds-checked memory and string copies.
#include "safemem.h"

#include <string.h>

// Both ranges are half-open, so neighbours do not overlap: 4 bytes at 100 and 4 at 104 fail the
// second test, 104 < 104. Callers pass lengths of at least 1.
static int overlaps(const void *a, size_t alen, const void *b, size_t blen) {
  const char *pa = (const char *)a;
  const char *pb = (const char *)b;
  return pa < pb + blen && pb < pa + alen;
}

/* The argument checks of memcpy_s and memmove_s: EOK, or the error with dest cleared where it can be. */
static errno_t check_copy(void *dest, size_t destMax, const void *src, size_t count) {
  if (dest == NULL || destMax == 0 || destMax > SAFEMEM_MAX_SIZE) return SAFEMEM_EINVAL;
  if (src == NULL) {
    memset(dest, 0, destMax);
    return SAFEMEM_EINVAL;
  }
  if (count > destMax) {
    memset(dest, 0, destMax);
    return SAFEMEM_ERANGE;
  }
  return EOK;
}

errno_t memcpy_s(void *dest, size_t destMax, const void *src, size_t count) {
  errno_t rc = check_copy(dest, destMax, src, count);
  if (rc != EOK) return rc;
  // Copying a buffer onto itself succeeds; without this early return the overlap test would refuse
  // it and clear the data.
  if (count == 0 || dest == src) return EOK;
  if (overlaps(dest, count, src, count)) {
    memset(dest, 0, destMax);
    return SAFEMEM_EOVERLAP;
  }
  memcpy(dest, src, count);
  return EOK;
}

errno_t memmove_s(void *dest, size_t destMax, const void *src, size_t count) {
  errno_t rc = check_copy(dest, destMax, src, count);
  if (rc != EOK) return rc;
  // No overlap test is needed, as memmove copies overlapping ranges correctly.
  if (count != 0) memmove(dest, src, count);
  return EOK;
}

errno_t memset_s(void *dest, size_t destMax, int c, size_t count) {
  if (dest == NULL || destMax == 0 || destMax > SAFEMEM_MAX_SIZE) return SAFEMEM_EINVAL;
  if (count > destMax) {
    // Unlike the copies, which zero dest on this error, this fills the whole buffer with c.
    memset(dest, c, destMax);
    return SAFEMEM_ERANGE;
  }
  memset(dest, c, count);
  return EOK;
}

errno_t strncpy_s(char *dest, size_t destMax, const char *src, size_t count) {
  if (dest == NULL || destMax == 0 || destMax > SAFEMEM_MAX_SIZE) return SAFEMEM_EINVAL;
  if (src == NULL) {
    dest[0] = '\0';
    return SAFEMEM_EINVAL;
  }
  size_t n = strnlen(src, count);
  // One byte must remain for the NUL: with destMax 8, seven characters fit and eight are refused.
  if (n >= destMax) {
    dest[0] = '\0';
    return SAFEMEM_ERANGE;
  }
  if (overlaps(dest, n + 1, src, n + 1)) {
    dest[0] = '\0';
    return SAFEMEM_EOVERLAP;
  }
  memcpy(dest, src, n);
  dest[n] = '\0';
  return EOK;
}

errno_t strcpy_s(char *dest, size_t destMax, const char *src) {
  // destMax may not exceed this count, so a source long enough to be cut by it fails the fit test
  // instead.
  return strncpy_s(dest, destMax, src, SAFEMEM_MAX_SIZE);
}

errno_t strncat_s(char *dest, size_t destMax, const char *src, size_t count) {
  if (dest == NULL || destMax == 0 || destMax > SAFEMEM_MAX_SIZE) return SAFEMEM_EINVAL;
  size_t have = strnlen(dest, destMax);
  // have == destMax means dest holds no NUL within its size, so there is no end to append at.
  if (src == NULL || have == destMax) {
    dest[0] = '\0';
    return SAFEMEM_EINVAL;
  }
  size_t n = strnlen(src, count);
  // The text already in dest is lost too: "abc" plus "defgh" in 8 bytes gives 3 + 5 >= 8 and
  // leaves dest empty.
  if (have + n >= destMax) {
    dest[0] = '\0';
    return SAFEMEM_ERANGE;
  }
  // The range starts at dest, not at the append point, so appending a string to itself is refused.
  if (overlaps(dest, have + n + 1, src, n + 1)) {
    dest[0] = '\0';
    return SAFEMEM_EOVERLAP;
  }
  memcpy(dest + have, src, n);
  dest[have + n] = '\0';
  return EOK;
}

errno_t strcat_s(char *dest, size_t destMax, const char *src) {
  return strncat_s(dest, destMax, src, SAFEMEM_MAX_SIZE);
}

char *strtok_s(char *strToken, const char *strDelimit, char **context) {
  if (context == NULL || strDelimit == NULL) return NULL;
  char *s = strToken != NULL ? strToken : *context;
  if (s == NULL) return NULL;
  s += strspn(s, strDelimit);
  if (*s == '\0') {
    *context = s;
    return NULL;
  }
  char *end = s + strcspn(s, strDelimit);
  // Cuts the token in place and steps past the delimiter; at the end of the text, end stays on the
  // NUL and the next call finds no token. "a,,b" split at "," gives "a", then "b".
  if (*end != '\0') *end++ = '\0';
  *context = end;
  return s;
}
