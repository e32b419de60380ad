// What the decoders link against outside their own sources. Log lines, the system log's too, are
// formatted (so a bad format argument still shows under the sanitizers) and dropped; the TLS transport is
// never reached from a plain connection. No dispatch tables: the command traits stay the ordinary ones.
#include <stdarg.h>
#include <stdio.h>

#include "config/oru_sys_val.h"
#include "core/agent_dispatch.h"
#include "core/agent_tls.h"
#include "utility/oru_log.h"

agent_sys_val g_agent_sys_val;
norvane_agent_log_t norvane_agent_logger;  // level 0: every dump is formatted

namespace {
void FormatAndDrop(const char *format, va_list ap) {
  char line[ORU_LOG_LINE_MAX];
  vsnprintf(line, sizeof(line), format, ap);
}
}  // namespace

void oru_log(int level, const char *format, ...) {
  (void)level;
  va_list ap;
  va_start(ap, format);
  FormatAndDrop(format, ap);
  va_end(ap);
}

void oru_syslog(int priority, const char *format, ...) {
  (void)priority;
  va_list ap;
  va_start(ap, format);
  FormatAndDrop(format, ap);
  va_end(ap);
}

void oru_hex_log(int level, const char *file, int line, const char *function_name, void *mem, int mem_len) {
  (void)level;
  (void)file;
  (void)line;
  (void)function_name;
  // Read every byte, as the dump would, so an overrun shows here.
  unsigned sum = 0;
  for (int i = 0; i < mem_len; ++i) sum += static_cast<const unsigned char *>(mem)[i];
  asm volatile("" : : "r"(sum));
}

uint32_t openssl_read(SSL *, void *, uint32_t) { __builtin_trap(); }
uint32_t openssl_write(SSL *, void *, uint32_t) { __builtin_trap(); }

bool nrv_dispatch_has_row(uint16_t) { return false; }
