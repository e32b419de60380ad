// The generator table of the sequence module.
#include <mutex>

#include "cm_seq.h"

struct cm_seq_generator_s;

namespace {

std::mutex seq_alloc_lock;
cm_seq_generator_s *g_cm_seq_instance[CM_SEQ_MAX_GENERATORS];

}  // namespace

s32 cm_seq_module_init(void) {
  std::lock_guard<std::mutex> g(seq_alloc_lock);
  for (cm_seq_generator_s *&slot : g_cm_seq_instance) slot = nullptr;
  return 0;
}

// Generators still in the table are not freed: their users may still hold handles.
void cm_seq_module_exit(void) {}

u32 cm_seq_open_count(void) {
  std::lock_guard<std::mutex> g(seq_alloc_lock);
  u32 n = 0;
  for (const cm_seq_generator_s *slot : g_cm_seq_instance) n += slot != nullptr ? 1 : 0;
  return n;
}
