#include "bbox_print.h"

#include <errno.h>

#include <cstdint>

#include "bbox_lib.h"
#include "bbox_syscall_support.h"

char g_acBBoxLog[BBOX_LOG_SIZE];

namespace {

char *g_pcCurWriteLogPos = g_acBBoxLog;
size_t g_iLastLogLen = BBOX_LOG_SIZE;
int g_isLogInitialed = 0;
int g_iLogScreen = 0;
int g_enLogLevel = PRINT_LOG;
int g_enScreenLogLeven = PRINT_TIP;

struct LogSinkContext {
  int fd;  // echo descriptor, or -1
};

int bbox_SnprintCallback(char c, void *context, size_t *count, size_t size) {
  char *buf = static_cast<char *>(context);
  if (size >= 1 && *count < size - 1) {
    buf[*count] = c;
    ++*count;
    return 0;
  }
  if (size >= 1) buf[*count] = '\0';
  return 1;
}

int bbox_PrintCallback(char c, void *context, size_t *count, size_t) {
  auto *ctx = static_cast<LogSinkContext *>(context);
  if (c == '\0') return 0;
  if (ctx->fd >= 0) sys_write(ctx->fd, &c, 1);
  if (g_iLastLogLen >= 2) {
    *g_pcCurWriteLogPos++ = c;
    --g_iLastLogLen;
    ++*count;
    return 0;
  }
  *g_pcCurWriteLogPos = '\0';
  return ctx->fd >= 0 ? 0 : 1;
}

// Digits least significant first, handed over in reverse.
int emit_number(BBOX_PRINT_SINK sink, void *ctx, size_t *count, size_t size, uint64_t v, unsigned base,
                bool negative) {
  char digits[24];
  int n = 0;
  do {
    unsigned d = static_cast<unsigned>(v % base);
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    v /= base;
  } while (v != 0);
  if (negative && sink('-', ctx, count, size) != 0) return 1;
  while (n > 0) {
    if (sink(digits[--n], ctx, count, size) != 0) return 1;
  }
  return 0;
}

int bbox_SyslogCallback(char c, void *context, size_t *count, size_t size) {
  return bbox_SnprintCallback(c, context, count, size);
}

}  // namespace

size_t bbox_vsnprintf(BBOX_PRINT_SINK sink, void *context, size_t size, const char *fmt, va_list ap) {
  size_t count = 0;
  for (const char *p = fmt; *p != '\0'; ++p) {
    if (*p != '%') {
      if (sink(*p, context, &count, size) != 0) return count;
      continue;
    }
    ++p;
    int longs = 0;
    bool z = false;
    while (*p == 'l' || *p == 'z') {
      if (*p == 'l') ++longs;
      else z = true;
      ++p;
    }
    if (*p == '\0') break;
    int stop = 0;
    switch (*p) {
      case 'c':
        stop = sink(static_cast<char>(va_arg(ap, int)), context, &count, size);
        break;
      case 'd': {
        int64_t v = (longs > 0 || z) ? va_arg(ap, int64_t) : va_arg(ap, int);
        uint64_t mag = v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        stop = emit_number(sink, context, &count, size, mag, 10, v < 0);
        break;
      }
      case 'u': {
        uint64_t v = (longs > 0 || z) ? va_arg(ap, uint64_t) : va_arg(ap, unsigned);
        stop = emit_number(sink, context, &count, size, v, 10, false);
        break;
      }
      case 'x': {
        uint64_t v = longs > 0 ? va_arg(ap, uint64_t) : va_arg(ap, unsigned);
        stop = emit_number(sink, context, &count, size, v, 16, false);
        break;
      }
      case 'p': {
        auto v = reinterpret_cast<uintptr_t>(va_arg(ap, void *));
        stop = emit_number(sink, context, &count, size, v, 16, false);
        break;
      }
      case 's': {
        const char *s = va_arg(ap, const char *);
        if (s == nullptr) s = "<NULL>";
        for (; *s != '\0' && stop == 0; ++s) stop = sink(*s, context, &count, size);
        break;
      }
      default:
        stop = sink(*p, context, &count, size);
        break;
    }
    if (stop != 0) return count;
  }
  sink('\0', context, &count, size);
  return count;
}

namespace {

// Stores what fits and counts every character, so that the caller learns whether the text was whole.
int bbox_WholeCallback(char c, void *context, size_t *count, size_t size) {
  char *buf = static_cast<char *>(context);
  if (c == '\0') {
    buf[*count < size ? *count : size - 1] = '\0';
    return 0;
  }
  if (*count < size - 1) buf[*count] = c;
  ++*count;
  return 0;
}

}  // namespace

bool bbox_snprintf_whole(char *buf, size_t size, const char *fmt, ...) {
  if (buf == nullptr || size < 1) return false;
  va_list ap;
  va_start(ap, fmt);
  size_t n = bbox_vsnprintf(bbox_WholeCallback, buf, size, fmt, ap);
  va_end(ap);
  if (n < size) return true;
  buf[0] = '\0';
  return false;
}

size_t bbox_snprintf(char *buf, size_t size, const char *fmt, ...) {
  if (buf == nullptr || size < 1) return 0;
  va_list ap;
  va_start(ap, fmt);
  size_t n = bbox_vsnprintf(bbox_SnprintCallback, buf, size, fmt, ap);
  va_end(ap);
  return n;
}

void bbox_initlog(int iLogScreen) {
  if (g_isLogInitialed) return;
  g_isLogInitialed = 1;
  bbox_memset(g_acBBoxLog, 0, sizeof(g_acBBoxLog));
  g_pcCurWriteLogPos = g_acBBoxLog;
  g_iLastLogLen = BBOX_LOG_SIZE;
  g_iLogScreen = iLogScreen != 0 ? 1 : 0;
}

void bbox_print(EN_PRINT_TYPE level, const char *fmt, ...) {
  if (level < g_enLogLevel) return;
  LogSinkContext ctx{(g_iLogScreen != 0 && level >= g_enScreenLogLeven) ? 1 : -1};
  va_list ap;
  va_start(ap, fmt);
  int saved = errno;  // callers log errno right after the failing call and may read it again
  bbox_vsnprintf(bbox_PrintCallback, &ctx, BBOX_LOG_SIZE, fmt, ap);
  errno = saved;
  va_end(ap);
}

void bbox_printf(const char *fmt, ...) {
  LogSinkContext ctx{1};
  va_list ap;
  va_start(ap, fmt);
  int saved = errno;
  bbox_vsnprintf(bbox_PrintCallback, &ctx, BBOX_LOG_SIZE, fmt, ap);
  errno = saved;
  va_end(ap);
}

int bbox_set_log_level(int level) {
  if (level < PRINT_DBG || level > PRINT_ERR) return -1;
  g_enLogLevel = level;
  return 0;
}

int bbox_set_screen_log_level(int level) {
  if (level < PRINT_DBG || level > PRINT_ERR) return -1;
  g_enScreenLogLeven = level;
  return 0;
}

size_t bbox_log_length() { return static_cast<size_t>(g_pcCurWriteLogPos - g_acBBoxLog); }

void bbox_TEST_forget_log() { g_isLogInitialed = 0; }

void bbox_syslog(const char *fmt, ...) {
  char line[512];
  size_t n = bbox_snprintf(line, sizeof(line), "<11>bbox[%d]: ", sys_getpid());
  if (n > 0) --n;  // drop the counted NUL
  va_list ap;
  va_start(ap, fmt);
  int saved = errno;
  bbox_vsnprintf(bbox_SyslogCallback, line + n, sizeof(line) - n, fmt, ap);
  va_end(ap);
  int fd = sys_socket(1 /* AF_UNIX */, 2 /* SOCK_DGRAM */ | 02000000 /* SOCK_CLOEXEC */, 0);
  if (fd >= 0) {
    struct {
      uint16_t family;
      char path[108];
    } addr{1, "/dev/log"};
    sys_sendto(fd, line, bbox_strlen(line), 0x4000 /* MSG_NOSIGNAL */, &addr, sizeof(addr));
    sys_close(fd);
  }
  errno = saved;
}
