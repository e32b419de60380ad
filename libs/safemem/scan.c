// Bounds-checked scanning. Each conversion is handed to the C library one at a time, with "%n" to learn
// how far it read, so that the buffer sizes given after %s, %c and %[ can be enforced before writing.
#include "safemem.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

enum { MINI_MAX = 300 };

// Looks past white space without moving the caller's position.
static int input_ended(const char *s) {
  while (isspace((unsigned char)*s)) s++;
  return *s == '\0';
}

// Walks format and input side by side, with f and s marking how far each is read. Arguments come
// from ap in format order, so each conversion must fetch exactly its own: a pointer, plus a size
// for %s, %c and %[, and nothing when suppressed. The caller ends ap.
int vsscanf_s(const char *buffer, const char *format, va_list ap) {
  if (buffer == NULL || format == NULL) return -1;
  const char *s = buffer;
  const char *f = format;
  int assigned = 0;
  int converted = 0;  // conversions attempted so far; decides between -1 and a count at input end
#define END_OF_INPUT() return converted == 0 ? -1 : assigned
  while (*f != '\0') {
    if (isspace((unsigned char)*f)) {
      while (isspace((unsigned char)*f)) f++;
      while (isspace((unsigned char)*s)) s++;
      continue;
    }
    if (*f != '%' || f[1] == '%') {
      // As in scanf, "%%" passes over white space before it matches a percent sign.
      if (*f == '%') {
        f++;
        while (isspace((unsigned char)*s)) s++;
      }
      if (*s == '\0') END_OF_INPUT();
      if (*s != *f) return assigned;
      s++;
      f++;
      continue;
    }
    f++;
    int suppress = 0;
    if (*f == '*') {
      suppress = 1;
      f++;
    }
    size_t width = 0;
    while (isdigit((unsigned char)*f)) width = width * 10 + (size_t)(*f++ - '0');
    char len[3] = {0};
    size_t nl = 0;
    while (strchr("hljztLq", *f) != NULL && *f != '\0' && nl < 2) len[nl++] = *f++;
    char conv = *f;
    if (conv == '\0') return assigned;
    f++;
    char set[MINI_MAX / 2] = {0};
    if (conv == '[') {
      const char *start = f;
      if (*f == '^') f++;
      // A "]" right after "[" or "[^" belongs to the set and does not close it.
      if (*f == ']') f++;
      while (*f != '\0' && *f != ']') f++;
      // set has 150 bytes, so up to 147 characters of set text are taken, which leaves room for
      // "]" and the NUL. A longer or unclosed set ends the scan.
      if (*f != ']' || (size_t)(f - start) + 2 >= sizeof(set)) return assigned;
      memcpy(set, start, (size_t)(f - start) + 1);  // the set text and its closing ']'
      f++;
    }
    if (conv == 'n') {
      if (!suppress) *va_arg(ap, int *) = (int)(s - buffer);
      continue;
    }
    converted++;
    if (conv != 'c' && conv != '[' && input_ended(s)) END_OF_INPUT();
    if (conv == 'c' && *s == '\0') END_OF_INPUT();

    char mini[MINI_MAX];
    int consumed = -1;
    if (conv == 's' || conv == '[' || conv == 'c') {
      char *dest = NULL;
      size_t size = 0;
      if (!suppress) {
        dest = va_arg(ap, char *);
        size = va_arg(ap, size_t);
        if (dest == NULL || size == 0) return assigned;
      }
      // Skipped here so that the measured length covers the word alone.
      if (conv == 's')
        while (isspace((unsigned char)*s)) s++;
      // Measure first: how much would this conversion take?
      int before = -1;
      char wtxt[24] = "";
      if (width > 0) snprintf(wtxt, sizeof wtxt, "%zu", width);
      if (conv == 'c') {
        size_t want = width > 0 ? width : 1;
        if (strnlen(s, want) < want) END_OF_INPUT();
        if (!suppress) {
          if (want > size) {
            dest[0] = '\0';
            return assigned;
          }
          // %c stores no NUL, so want may equal size.
          memcpy(dest, s, want);
          assigned++;
        }
        s += want;
        continue;
      }
      // For "%15[^;]" this builds "%n%*15[^;]%n": the star makes sscanf store no text, and
      // consumed stays -1 unless the conversion matched.
      snprintf(mini, sizeof mini, "%%n%%*%s%s%s%%n", wtxt, conv == 's' ? "s" : "[", conv == 's' ? "" : set);
      int r = sscanf(s, mini, &before, &consumed);
      (void)r;
      if (consumed < 0) return assigned;  // matching failure
      size_t took = (size_t)consumed;
      if (!suppress) {
        // took leaves out the NUL: "abcd" into 4 bytes gives 4 >= 4 and is refused before anything
        // is copied.
        if (took >= size) {
          dest[0] = '\0';
          return assigned;
        }
        memcpy(dest, s, took);
        dest[took] = '\0';
        assigned++;
      }
      s += took;
      continue;
    }
    void *ptr = suppress ? NULL : va_arg(ap, void *);
    if (width > 0)
      snprintf(mini, sizeof mini, "%%%s%zu%s%c%%n", suppress ? "*" : "", width, len, conv);
    else
      snprintf(mini, sizeof mini, "%%%s%s%c%%n", suppress ? "*" : "", len, conv);
    // "%n" stands behind the conversion, so consumed stays -1 when the input does not match. len
    // is passed on, so ptr must point to the type it names.
    int r = suppress ? sscanf(s, mini, &consumed) : sscanf(s, mini, ptr, &consumed);
    if (r == EOF) END_OF_INPUT();
    if (consumed < 0) return assigned;
    if (!suppress) assigned++;
    s += consumed;
  }
#undef END_OF_INPUT
  return assigned;
}

int sscanf_s(const char *buffer, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vsscanf_s(buffer, format, ap);
  va_end(ap);
  return n;
}
