// Case conversion, trimming and integer to text.
#include "core/nrv_str_util.h"

#include <ctype.h>
#include <string.h>

#include "mem/nrv_mem_wrap.h"

namespace nrv_frm {

char *nrv_strlwr(char *s) {
  if (s == nullptr) return nullptr;
  for (char *p = s; *p != '\0'; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  return s;
}

char *nrv_strupr(char *s) {
  if (s == nullptr) return nullptr;
  for (char *p = s; *p != '\0'; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return s;
}

// Counts the leading white space, then shifts the rest down once. For "  ab" skip is 2 and rest is
// 3, the NUL included. The two ranges may overlap, hence a move and not a copy.
char *nrv_strltrim(char *s) {
  if (s == nullptr) return nullptr;
  size_t skip = 0;
  while (s[skip] != '\0' && isspace(static_cast<unsigned char>(s[skip]))) ++skip;
  if (skip != 0) {
    const size_t rest = strlen(s + skip) + 1;
    (void)nrv_memmove_s(s, rest + skip, s + skip, rest);
  }
  return s;
}

// Walks back from the end, so text made only of white space becomes empty.
char *nrv_strrtrim(char *s) {
  if (s == nullptr) return nullptr;
  size_t len = strlen(s);
  while (len > 0 && isspace(static_cast<unsigned char>(s[len - 1]))) --len;
  s[len] = '\0';
  return s;
}

// Trimming the right end first leaves fewer bytes for the left trim to move; a null string passes
// through both.
char *nrv_strtrim(char *s) { return nrv_strltrim(nrv_strrtrim(s)); }

char *nrv_itoa(int value, char *result, unsigned radix) {
  // Radix 1 would divide by one for ever; it is refused like radix 0.
  if (radix < 2) {
    result[0] = '\0';
    return nullptr;
  }
  char *p = result;
  unsigned magnitude = static_cast<unsigned>(value);
  if (value < 0) {
    *p++ = '-';
    // Negating as unsigned also works for the smallest int, whose positive value does not fit an
    // int.
    magnitude = 0u - magnitude;
  }
  char *first = p;
  // The body runs once even for 0, which gives "0".
  do {
    const unsigned digit = magnitude % radix;
    *p++ = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
    magnitude /= radix;
  } while (magnitude != 0);
  *p = '\0';
  // The digits were produced lowest first: 26 in radix 16 is stored as "a1" and turned into "1a".
  // first lies after the sign, so '-' keeps its place.
  for (char *last = p - 1; first < last; ++first, --last) {
    const char c = *first;
    *first = *last;
    *last = c;
  }
  return result;
}

}  // namespace nrv_frm

namespace nrv_frm {

unsigned long long nrv_dec_wrap(const char *s, size_t n) {
  size_t i = 0;
  while (i < n && s[i] != '\0' && isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  // Takes one sign at most, so "+-5" finds no digit and gives 0.
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  unsigned long long v = 0;
  for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10u + static_cast<unsigned>(s[i] - '0');
  // "-5" gives 2^64 - 5, whose low 32 bits read as a signed int are -5.
  return negative ? 0ull - v : v;
}

}  // namespace nrv_frm
