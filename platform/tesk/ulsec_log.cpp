// The component's log line: "(UTC) date time message\r\n", handed to the host's writeLog.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "ulsec.h"

namespace {

constexpr size_t kUlsecLineBuf = 512;
constexpr size_t kMaxText = 509;  // characters; room for "\r\n" and the terminator

}  // namespace

void UlsecLog(const char *file, int line, int level, const char *format, ...) {
  UlsecSysTime now{};
  if (!UlsecGetUtcDateTime(&now)) return;
  char text[kUlsecLineBuf];
  int head = snprintf(text, sizeof(text), "(UTC) %04u-%02u-%02u %02u:%02u:%02u ", now.teskYear, now.teskMonth,
                      now.teskDate, now.teskHour, now.teskMinute, now.teskSecond);
  if (head < 0 || static_cast<size_t>(head) > kMaxText) return;
  va_list ap;
  va_start(ap, format);
  int body = vsnprintf(text + head, kUlsecLineBuf - 2 - static_cast<size_t>(head), format, ap);
  va_end(ap);
  if (body < 0 || static_cast<size_t>(head) + static_cast<size_t>(body) > kMaxText) return;
  size_t len = static_cast<size_t>(head + body);
  if (len > 0 && text[len - 1] == '\n') --len;
  if (len > 0 && text[len - 1] == '\r') --len;
  text[len++] = '\r';
  text[len++] = '\n';
  text[len] = '\0';
  const char *base = file == nullptr ? "" : file;
  if (const char *bs = strrchr(base, '\\'); bs != nullptr) {
    base = bs + 1;
  } else if (const char *sl = strrchr(base, '/'); sl != nullptr) {
    base = sl + 1;
  }
  UlsecWriteLog(level, "ULSEC_CBB", base, line, text);
}
