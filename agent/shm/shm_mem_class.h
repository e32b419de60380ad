// The fixed block classes a master gives its segments, the five size bands (steps) that choose their
// block counts for an instance size, and the configuration text that replaces classes and counts.
// Process-wide tables, changed only from the start-up thread.
#pragma once

#include <stdint.h>

#include "shm_layout.h"

inline constexpr int SHM_FIXED_CLASS_NUM = 8;
inline constexpr int SHM_STEP_NUM = 5;
inline constexpr uint64_t SHM_MAX_REAL_SIZE = 0xF9C00000ull;
inline constexpr uint32_t SHM_DEFAULT_INS_SIZE = 0x19000000;  // 400 MiB: step 0 only

struct shm_mem_step_array {
  uint32_t shm_step_size;
  uint32_t shm_unit_num[SHM_FIXED_CLASS_NUM];
};

shm_mem_class_t *p_shm_get_fixed_mem_class(void);
// Number of fixed classes whose num is above 0.
int p_shm_get_fixed_mem_class_count(void);
shm_mem_class_t *p_shm_get_variable_mem_class(void);
// 0 and the step's real size (Σ class size × the step's count); -1 for a NULL output or step >= 5.
int p_shm_get_real_size(uint32_t step, uint64_t *real_size);
// Copies the counts of the step that serves mem_size into the fixed classes. 0 and *step, or -1.
int p_shm_set_mem_class(uint32_t mem_size, uint32_t *step);
// Does nothing; the step already travels in the key index.
int p_set_fix_class_mem_step(uint32_t shm_key_index);
// Parses the whole configuration text ("[step@]size:count,... / ..."). 0 or -1; parts parsed before a
// failure keep their effect.
int p_shm_analysis_conf(const char *text);
int p_shm_analysis_step_conf(const char *part);
int p_shm_check_conf_str(const char *text);
int p_shm_check_conf(const char *part);
int p_shm_set_mem_array(uint32_t step, int size, int num, uint32_t index);
int p_shm_check_mem_size(void);

// Test-only: the built-in tables again.
void p_shm_mem_class_test_reset(void);
