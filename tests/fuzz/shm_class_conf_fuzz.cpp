// The shared-memory class text of the agent's configuration (conf/agent_shm.cfg, written by hand and by
// the product's tools). Beyond the sanitizers: a text that parses leaves a class table within the
// segment limit, and every class size and count non-negative.
#include <stdint.h>

#include <string>

#include "shm/shm_mem_class.h"
#include "shm/shm_wrap_log.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void quiet(const char *, int) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = (p_shm_set_client_log_writer(quiet), true);
  (void)once;
  p_shm_mem_class_test_reset();
  std::string text(reinterpret_cast<const char *>(data), size);
  if (p_shm_analysis_conf(text.c_str()) != 0) return 0;
  check(p_shm_check_mem_size() == 0);
  for (int i = 0; i < SHM_FIXED_CLASS_NUM; ++i) {
    check(p_shm_get_fixed_mem_class()[i].size >= 0 && p_shm_get_fixed_mem_class()[i].num >= 0);
  }
  uint32_t step = 0;
  if (p_shm_set_mem_class(static_cast<uint32_t>(size) << 20, &step) == 0) check(step < SHM_STEP_NUM);
  return 0;
}
