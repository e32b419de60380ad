// In-place string helpers of the framework. Each returns its first argument, or null for a null string;
// characters are read as unsigned (so bytes above 127 are never taken for negative values).
#pragma once

#include <stddef.h>

namespace nrv_frm {

char *nrv_strlwr(char *s);
char *nrv_strupr(char *s);
// Remove leading, trailing or both kinds of white space (isspace); the left trim moves the rest of the
// text, its NUL included, to the start.
char *nrv_strltrim(char *s);
char *nrv_strrtrim(char *s);
char *nrv_strtrim(char *s);
// Writes value in radix 2..36 (digits '0'-'9', then 'a'...; a larger radix runs past 'z'), a negative
// value with a leading '-' (the smallest int too). Radix 0 or 1: result becomes the empty text and the
// answer is null. result must hold the text and its NUL.
char *nrv_itoa(int value, char *result, unsigned radix);

}  // namespace nrv_frm

namespace nrv_frm {

// The C library's decimal conversion (atoi, atoll) over at most n characters of s, without its undefined
// cases: leading white space, one optional sign, then digits up to the first other character or n; no
// digits give 0. A value beyond 64 bits wraps modulo 2^64; the callers keep the low part they need.
unsigned long long nrv_dec_wrap(const char *s, size_t n);

}  // namespace nrv_frm
