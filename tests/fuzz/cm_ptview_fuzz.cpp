// The partition view's decoder of pushed views and query answers: bytes that unpack merge into a view
// that holds a prior entry, whose re-encoding decodes again to the same domains; bytes that do not
// unpack leave the view unchanged; no LV memory is kept after either.
#include <stdint.h>
#include <stdlib.h>

#include "client/cm_client_mem.h"
#include "client/cm_mdptview.h"
#include "common/cm_mem.h"

using torvo::cm::common::cm_address;
using torvo::cm::common::cm_md_info_s;
using torvo::cm::common::cm_ptview;

namespace {

int64_t lv_live() {
  int64_t n = 0;
  for (const CM_UMM_MEM_INFO_S &e : s_cm_client_lv_mem_info) n += tvax_atomic64_read(&e.stat.burst);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = cm_client_init_mem(1) == 0;
  if (!ready || size > UINT32_MAX) return 0;
  const int64_t before = lv_live();
  {
    cm_ptview view;
    view.add_md_item(cm_md_info_s("kept", 2, 1, cm_address(1, 1, "10.0.0.1")));
    const u32 len = static_cast<u32>(size);
    if (view.decode_obj(reinterpret_cast<const char *>(data), len) != 0) {
      if (view.get_version() != 0 || view.get_all_mds().size() != 1) abort();
    } else {
      char *bin = nullptr;
      u32 bin_len = 0;
      if (view.encode_obj(&bin, &bin_len) != 0) abort();
      cm_ptview again;
      const u32 again_len = bin_len;
      if (again.decode_obj(bin, again_len) != 0) abort();
      cm_mem_free_lv(bin);
      if (again.get_version() != view.get_version() || again.get_all_mds().size() != view.get_all_mds().size()) {
        abort();
      }
    }
  }
  if (lv_live() != before) abort();
  return 0;
}
