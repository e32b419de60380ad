#include "shm_wrap_log.h"

#include <stdarg.h>
#include <stdio.h>

#include <atomic>

#include "shm_log.h"
#include "shm_mem_class.h"

namespace {

void default_writer(const char *text, int) { fprintf(stderr, "[p_shm_log]%s \n", text); }

std::atomic<p_shm_log_writer_t> g_p_shm_log_printer{default_writer};

}  // namespace

void p_shm_trace_print(const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  if (n < 0 || n >= static_cast<int>(sizeof(buf))) return;
  g_p_shm_log_printer.load(std::memory_order_acquire)(buf, n);
}

void p_shm_set_client_log_writer(p_shm_log_writer_t writer) {
  if (writer != nullptr) g_p_shm_log_printer.store(writer, std::memory_order_release);
  const shm_mem_class_t *cls = p_shm_get_fixed_mem_class();
  for (int i = 0; i < SHM_FIXED_CLASS_NUM; ++i) {
    P_SHM_LOG("now fixed shm mem class: shm mem[%d], num[%d], index:%d", cls[i].size, cls[i].num, i);
  }
}

void p_shm_set_log_writer(p_shm_log_writer_t writer) { shm_set_log_writer(writer); }
