// What the CM codec targets share: an LV memory table big enough for any view, registered once, and
// the count of its blocks handed out (every decode must give back all it took).
#pragma once

#include <stdint.h>

#include "common/cm_mem.h"

namespace cm_fuzz {

inline CM_UMM_MEM_INFO_S *lv_table() {
  static CM_UMM_MEM_INFO_S table[] = {
      {0, 0, "lv_64", cm_mem_type_public, 64 + 8, 64, 1u << 20, 0, 0, false, {}},
      {0, 1, "lv_1k", cm_mem_type_public, 1024 + 8, 16, 1u << 16, 0, 0, false, {}},
      {0, 2, "lv_64k", cm_mem_type_public, 65536 + 8, 4, 1u << 10, 0, 0, false, {}},
      {0, 3, "lv_1m", cm_mem_type_public, (1u << 20) + 8, 1, 64, 0, 0, false, {}},
  };
  static const bool registered = cm_init_lv_mem_info(table, 4) == 0;
  return registered ? table : nullptr;
}

inline int64_t lv_live() {
  CM_UMM_MEM_INFO_S *t = lv_table();
  int64_t n = 0;
  for (int i = 0; i < 4; ++i) n += tvax_atomic64_read(&t[i].stat.burst);
  return n;
}

}  // namespace cm_fuzz
