// sorrelin's reading of a root script's answer "result=<n>;value=<text>" on any text (the first byte
// gives the value buffer's size, 2 to 257): the answer is taken exactly when it begins with "result=", a
// decimal number as strtoll reads it, ";value=" and at least one character other than ";"; the value is
// then those characters up to the first ";", cut to the buffer and ended in it, and the result the
// number when it is an int and -1 otherwise (a wrapped 0 would read as success); a refused answer sets
// no result.
#include <ctype.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <climits>
#include <string>

#include "root_log.h"
#include "root_shell.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool Expected(const std::string &answer, size_t size, long long *number, std::string *value) {
  if (answer.compare(0, 7, "result=") != 0) return false;
  const char *p = answer.c_str() + 7;
  const char *q = p;
  while (isspace(static_cast<unsigned char>(*q))) ++q;
  if (*q == '+' || *q == '-') ++q;
  if (!isdigit(static_cast<unsigned char>(*q))) return false;
  char *end = nullptr;
  *number = strtoll(p, &end, 10);
  if (strncmp(end, ";value=", 7) != 0) return false;
  const char *v = end + 7;
  const size_t len = strcspn(v, ";");
  if (len == 0) return false;
  value->assign(v, len < size - 1 ? len : size - 1);
  return true;
}

}  // namespace

void ROOT_LogText(int, const char *format, ...) {
  char line[ROOT_LOG_LINE_LEN];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof(line), format, ap);
  va_end(ap);
}
void AlarmLog(int, const char *, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const size_t cap = 2 + data[0];
  // As the executor hands the output on: a NUL-ended text.
  std::string answer(reinterpret_cast<const char *>(data) + 1, size - 1);
  answer.resize(strnlen(answer.c_str(), answer.size()));
  std::string buf(cap, '\x5A');
  int result = INT_MIN + 7;
  const int fields = RootReadShellAnswer(answer.c_str(), buf.data(), cap, &result);
  check(memchr(buf.data(), '\0', cap) != nullptr);
  long long number = 0;
  std::string value;
  const bool taken = Expected(answer, cap, &number, &value);
  check((fields == 2) == taken);
  if (!taken) {
    check(result == INT_MIN + 7 && buf[0] == '\0');
    return 0;
  }
  check(value == buf.c_str());
  check(result == (number >= INT_MIN && number <= INT_MAX ? static_cast<int>(number) : -1));
  return 0;
}
