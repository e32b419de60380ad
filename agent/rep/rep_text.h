// Text copies into the fixed character fields of the component requests and answers.
#pragma once

#include <stddef.h>
#include <stdio.h>

namespace rep_text {

// Copies src (none taken as empty) into the field, cut to fit and always NUL-terminated.
template <size_t N>
inline void copy_text(char (&dst)[N], const char *src) {
  snprintf(dst, N, "%s", src != nullptr ? src : "");
}

}  // namespace rep_text
